/* Paging through the get-iter APIs of cluster-mode systems, and the builders
 * of get-iter requests. */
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

WBEMULDARI_API CModeVREXIter *newCModeVREXIter(ServerInfo *server, Element *request,
                                               int pageSize, ULDARStatus *status);
WBEMULDARI_API Element *getNextCModeVREXIter(CModeVREXIter *iter, ULDARStatus *status);
WBEMULDARI_API void freeCModeVREXIter(CModeVREXIter *iter);

WBEMULDARI_API Element *createCModeGetIterElement(const char *apiName, char **tag, int pageSize,
                                                  ULDARStatus *status);
WBEMULDARI_API void addDesiredAttributes(Element *request, const char *typeName,
                                         const char **names, ULDARStatus *status);
WBEMULDARI_API Element *addAndReturnQueryBody(Element *request, const char *typeName,
                                              ULDARStatus *status);
WBEMULDARI_API Element *addVolumeAttributes(Element *request, const char *groupName,
                                            const char **names, ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
