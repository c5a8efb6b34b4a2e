/* Paging through the get-iter APIs of cluster-mode systems, and the builders
 * of get-iter requests. An iterator and its request belong to one thread.
 *
 *     Element *request = createElement("volume-get-iter");
 *     ... desired attributes, a query ...
 *     CModeVREXIter *it = newCModeVREXIter(server, request, 1000, &status);
 *     Element *rec;
 *     while ((rec = getNextCModeVREXIter(it, &status)) != NULL) {
 *         if (checkResultStatus(it->reply) != 1) {   rec is the failed reply
 *             setErrorULDARI(&status, it->reply, server);
 *             break;
 *         }
 *         ... read rec ...
 *     }
 *     freeCModeVREXIter(it);
 *     freeElement(request);
 * and then checkStatus(&status). */
#ifndef WBEMULDARI_CMODE_ITER_H
#define WBEMULDARI_CMODE_ITER_H

#include <stdint.h>

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>
#include <wbemuldari/server.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

typedef struct CModeVREXIter {
    ServerInfo *server;      /* borrowed */
    char *nextTag;           /* owned: next-tag of the last passing page */
    int32_t started;         /* 0 until the first page was asked for */
    Element *request;        /* borrowed: gains "max-records" and "tag" */
    Element *reply;          /* owned: the last page's reply */
    ElementIterator *items;  /* owned: position in the last passing page */
} CModeVREXIter;

/* A new iterator over the pages of request (borrowed: it gains
 * "max-records" = pageSize, and "tag" on later pages), freed with
 * freeCModeVREXIter before the request is freed. NULL for a NULL request or a
 * pageSize below 1 (status untouched), or when memory runs out (status
 * failed). Nothing is sent yet. */
WBEMULDARI_API CModeVREXIter *newCModeVREXIter(ServerInfo *server, Element *request,
                                               int pageSize, ULDARStatus *status);
/* The next record, borrowed from the current page and valid until the next
 * call or freeCModeVREXIter; NULL at the end, for a NULL iterator and when
 * status has failed. When a page fails, its failed reply (iter->reply) is
 * returned instead: test checkResultStatus(iter->reply) and stop. A page
 * whose next-tag repeats the tag it was asked with fails status. Blocks when
 * it fetches a page, as invokeServerElement does. */
WBEMULDARI_API Element *getNextCModeVREXIter(CModeVREXIter *iter, ULDARStatus *status);
/* Frees the iterator with its page and tag, not the request; NULL is ignored. */
WBEMULDARI_API void freeCModeVREXIter(CModeVREXIter *iter);

/* Request builders; failures go to status and leave the request without
 * the part that failed.
 * A new request apiName (freed with freeElement) with "tag" = *tag when tag
 * points to a text and "max-records" when pageSize > 0; NULL for a NULL
 * apiName or on failure. The tag is consumed: *tag is freed (wsifree) and set
 * to NULL in every case. */
WBEMULDARI_API Element *createCModeGetIterElement(const char *apiName, char **tag, int pageSize,
                                                  ULDARStatus *status);
/* Adds desired-attributes/<typeName>/<name>... for the NULL-terminated names;
 * a "_hasChild" entry puts one child of that name into the element before
 * it. Nothing for a NULL argument. */
WBEMULDARI_API void addDesiredAttributes(Element *request, const char *typeName,
                                         const char **names, ULDARStatus *status);
/* Adds query/<typeName> and returns that body (owned by the request) for the
 * caller's filter fields; NULL for a NULL argument or on failure. */
WBEMULDARI_API Element *addAndReturnQueryBody(Element *request, const char *typeName,
                                              ULDARStatus *status);
/* Adds <groupName> holding one empty element per NULL-terminated name;
 * returns request in every case. */
WBEMULDARI_API Element *addVolumeAttributes(Element *request, const char *groupName,
                                            const char **names, ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
