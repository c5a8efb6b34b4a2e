/* Library start, connection handles, API invocation with retries, reply
 * judging and failure texts, and the shared request and reply helpers.
 *
 * One call of an API, from C:
 *     Element *request = createElement("system-get-version");
 *     Element *reply = invokeServerElement(server, request);
 *     freeElement(request);
 *     if (checkResultStatus(reply) == 1)
 *         ... getStringElement(reply, "version") ...
 *     else
 *         setErrorULDARI(&status, reply, server);  (or getErrorWithIP)
 *     freeElement(reply);
 * Note the two senses: checkResultStatus gives 1 for a reply that passed,
 * checkStatus gives 1 for a status record that failed. */
#ifndef WBEMULDARI_INVOKE_H
#define WBEMULDARI_INVOKE_H

#include <stddef.h>

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>
#include <wbemuldari/list.h>
#include <wbemuldari/server.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* One kept reply of a list API; zero-fill before first use, empty it with
 * clearVREXResult. */
typedef struct VREXResult {
    Element *reply;      /* owned: the whole reply, NULL while empty */
    Element *array;      /* borrowed: the list element when no name was asked for */
    Element *element;    /* borrowed: the first element when a name was asked for */
    const char *name;    /* borrowed: that element's name */
} VREXResult;

/* The library lock. The library makes it as it is loaded and destroys it as
 * it is unloaded; a host does not call these. wbemuldari_initialize returns
 * the lock, NULL on failure; wbemuldari_terminate also shuts the API client
 * down. */
WBEMULDARI_API void *wbemuldari_initialize(void);
WBEMULDARI_API void wbemuldari_terminate(void);
/* Starts the API client; call it once, after setMessageFuncs and before the
 * first request. 1 when the client is ready (also on every later call), 0
 * with the reason in message (size bytes, always terminated; a NULL message
 * gives 0 while the client is not started). Safe from several threads: the
 * client starts once. */
WBEMULDARI_API int startULDARI(char *message, int size);

/* A new handle for one storage system, freed with destroyServerInfo; NULL
 * for a NULL host or when memory runs out. host is a name, an IPv4 or an IPv6
 * address (without brackets); user and password are copied and may be NULL
 * or "" (none). serverType is a KESTRO_SERVER_* and transportType a
 * KESTRO_TRANSPORT_* (server.h); a value the handle refuses leaves its
 * default (KESTRO_SERVER_FILER, HTTP). port 0 or less keeps the default: 80
 * over HTTP and HTTPS, none over the daemon socket.
 * The time-out of every later connect, read and write is read here from
 * ULDARI_TIMEOUT_SEC (default 120 seconds). Nothing is sent yet; no block.
 * Use the createServerInfo macro. Safe from several threads. */
WBEMULDARI_API ServerInfo *_createServerInfo(const char *host, const char *user,
                                             const char *password, int serverType,
                                             int transportType, int port, const char *file,
                                             int line);
#define createServerInfo(host, user, password, serverType, transportType, port) \
    _createServerInfo((host), (user), (password), (serverType), (transportType), (port), \
                      __FILE__, __LINE__)
/* Frees the handle (and wipes its password); NULL is ignored. Never free the
 * handle a Filer owns: freeFiler does that. */
WBEMULDARI_API void destroyServerInfo(ServerInfo *server);
/* The host the handle was opened with, borrowed from it; NULL for NULL. */
WBEMULDARI_API const char *getIPFromKestroServerInfo(ServerInfo *server);

/* Sends request (wrapped in the API's envelope) and returns the reply's
 * "results" element, a new tree the caller frees with freeElement. Every
 * failure, local or remote, is a reply too: judge it with checkResultStatus.
 * NULL only for a NULL server or request, or when memory runs out. The
 * request stays the caller's, unchanged.
 * Blocks: each attempt connects, writes and reads, each step limited by the
 * handle's time-out; a reply failing with errno 13001 or 13114 is retried up
 * to twice, each time after a pause of one second (so at most three attempts
 * and two pauses). Safe from several threads, each with its own handle; an
 * HTTP or HTTPS handle may serve several threads at once while nobody changes
 * it, a daemon-socket handle only one at a time. Use the invokeServerElement
 * macro. */
WBEMULDARI_API Element *_invokeServerElement(ServerInfo *server, Element *request,
                                             const char *file, int line);
#define invokeServerElement(server, request) \
    _invokeServerElement((server), (request), __FILE__, __LINE__)

/* Judging a reply; none of these blocks or changes the reply.
 * 1 when the reply's "status" is exactly "passed", else 0 (also for NULL). */
WBEMULDARI_API int checkResultStatus(Element *reply);
/* The reply's "errno": -1 when it has none, 0 for a NULL reply. The library's
 * own failures: 12 out of memory, 60 read timed out, 13001 the request could
 * not be built or the reply not parsed, 13002 login refused, 13011 transport
 * failure or a reply without results, 13055, 13057 and 13922 daemon-socket
 * failures, and the socket or TLS failure of an HTTP connection that could
 * not be opened (10061 refused, 10060 timed out, ...).
 * Any other number is the storage system's own. */
WBEMULDARI_API int getResultErrorNum(Element *reply);
/* The decoded failure reason, borrowed from the reply: NULL for a passed or a
 * NULL reply, "Unknown" when the reply gives none. */
WBEMULDARI_API const char *getResultErrorString(Element *reply);
/* The failure as one text naming the storage system ("<reason> - With storage
 * system <host>."), new, freed by the caller with wsifree; NULL when memory
 * runs out. reply and server may be NULL. */
WBEMULDARI_API char *getErrorWithIP(Element *reply, ServerInfo *server);
/* Fails status with "Filer return: " and the getErrorWithIP text. status is
 * always left failed, also when no text can be made. */
WBEMULDARI_API void setErrorULDARI(ULDARStatus *status, Element *reply, ServerInfo *server);

/* A new request named apiName, freed with freeElement; with nameValue not
 * NULL it holds <nameTag>nameValue</nameTag>, with verbose not 0
 * <verbose>true</verbose>. NULL when memory runs out (status then says
 * "Insufficient memory" or which parameter could not be added) or when
 * status has already failed. */
WBEMULDARI_API Element *createVerboseAPI(const char *nameValue, const char *nameTag,
                                         const char *apiName, int verbose,
                                         ULDARStatus *status);
/* Invokes request (which stays the caller's) and keeps the passing reply in
 * *result: with wantedName NULL, result->array is the reply's child arrayTag;
 * otherwise result->element is the first <elementTag> in it, whose <nameTag>
 * must equal wantedName regardless of case. Failures go to status, and then
 * *result is left as it was. Does nothing at all when arrayTag, request or
 * result is NULL. Blocks as invokeServerElement does. */
WBEMULDARI_API void runAPI(Element *request, ServerInfo *server, const char *wantedName,
                           const char *nameTag, const char *elementTag, const char *arrayTag,
                           VREXResult *result, ULDARStatus *status);
/* Frees the kept reply and zeroes the record; NULL is ignored. */
WBEMULDARI_API void clearVREXResult(VREXResult *result);
/* Collects the text of <leafTag> of every record found by following path, a
 * NULL-terminated list of tags, from reply: 1 with a new list of new texts in
 * *list (free it with freeProcessElements), or 0 with *list untouched. A
 * reply without the first tag gives an empty list. */
WBEMULDARI_API int processElements(Element *reply, const char **path, const char *leafTag,
                                   WSIList **list);
/* Frees a list from processElements and its texts; NULL is ignored. */
WBEMULDARI_API void freeProcessElements(WSIList *list);

WBEMULDARI_END_DECLS

#endif
