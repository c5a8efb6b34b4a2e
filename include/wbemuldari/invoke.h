/* Library start, connection handles, API invocation with retries, reply
 * judging and failure texts, and the shared request and reply helpers. */
#ifndef WBEMULDARI_INVOKE_H
#define WBEMULDARI_INVOKE_H

#include <stddef.h>

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>
#include <wbemuldari/list.h>
#include <wbemuldari/server.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* One kept reply of a list API; zero-fill before first use. */
typedef struct VREXResult {
    Element *reply;      /* owned: the whole reply, NULL while empty */
    Element *array;      /* borrowed: the list element when no name was asked for */
    Element *element;    /* borrowed: the first element when a name was asked for */
    const char *name;    /* borrowed: that element's name */
} VREXResult;

/* The library lock; made at load, destroyed at unload. */
WBEMULDARI_API void *wbemuldari_initialize(void);
WBEMULDARI_API void wbemuldari_terminate(void);
/* Starts the API client once; 1 when it is ready, 0 with a text in the buffer. */
WBEMULDARI_API int startULDARI(char *message, int size);

WBEMULDARI_API ServerInfo *_createServerInfo(const char *host, const char *user,
                                             const char *password, int serverType,
                                             int transportType, int port, const char *file,
                                             int line);
#define createServerInfo(host, user, password, serverType, transportType, port) \
    _createServerInfo((host), (user), (password), (serverType), (transportType), (port), \
                      __FILE__, __LINE__)
WBEMULDARI_API void destroyServerInfo(ServerInfo *server);
WBEMULDARI_API const char *getIPFromKestroServerInfo(ServerInfo *server);

WBEMULDARI_API Element *_invokeServerElement(ServerInfo *server, Element *request,
                                             const char *file, int line);
#define invokeServerElement(server, request) \
    _invokeServerElement((server), (request), __FILE__, __LINE__)

WBEMULDARI_API int checkResultStatus(Element *reply);
WBEMULDARI_API int getResultErrorNum(Element *reply);
WBEMULDARI_API const char *getResultErrorString(Element *reply);
WBEMULDARI_API char *getErrorWithIP(Element *reply, ServerInfo *server);
WBEMULDARI_API void setErrorULDARI(ULDARStatus *status, Element *reply, ServerInfo *server);

WBEMULDARI_API Element *createVerboseAPI(const char *nameValue, const char *nameTag,
                                         const char *apiName, int verbose,
                                         ULDARStatus *status);
WBEMULDARI_API void runAPI(Element *request, ServerInfo *server, const char *wantedName,
                           const char *nameTag, const char *elementTag, const char *arrayTag,
                           VREXResult *result, ULDARStatus *status);
WBEMULDARI_API void clearVREXResult(VREXResult *result);
WBEMULDARI_API int processElements(Element *reply, const char **path, const char *leafTag,
                                   WSIList **list);
WBEMULDARI_API void freeProcessElements(WSIList *list);

WBEMULDARI_END_DECLS

#endif
