/* Volume mirror relationships and virtual storage units (vunits) of a 7-Mode
 * storage system. Each query opens a connection of its own from the Filer's
 * fields and closes it before it returns; it blocks as invokeServerElement
 * does (one API call). Safe from several threads, each with its own output
 * list. The records own their texts; the lists own their records. */
#ifndef WBEMULDARI_MIRRORS_H
#define WBEMULDARI_MIRRORS_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* One mirror relationship. The four texts are always set. */
typedef struct ReplicorInfo {
    char *sourceLocation;      /* "system:/vol/volume/rest" or "system:volume" */
    char *destinationLocation;
    char *state;
    char *status;
    int32_t mirrorTimestamp;   /* 0 when the system gives none */
} ReplicorInfo;

/* The host's log, by which a query reports what the system refused without
 * failing the caller. logMessage(context, severity, messageId, text, string)
 * gets severity 1 (error), a NULL messageId and string, and the text, valid
 * only during the call; it may be called from any thread that queries. */
typedef void (*ULDARLogMessageFunc)(void *context, int severity, const char *messageId,
                                    const char *text, const void *string);
typedef struct ULDARBroker {
    void *context;                  /* handed back to logMessage */
    ULDARLogMessageFunc logMessage; /* may be NULL: nothing is logged */
} ULDARBroker;

/* Appends one new ReplicorInfo per relationship of the system ("replicor-get-
 * status") to list. A reply the system refused is logged through broker (which
 * may be NULL) and leaves status clear; local failures go to status, and a
 * relationship lacking one of its four texts fails it and is not listed.
 * Free what was added with freeReplicorInfo (the list) or freeReplicor. */
WBEMULDARI_API void getReplicorInfo(const ULDARBroker *broker, ULDARStatus *status, Filer *filer,
                                    WSIList *list);
/* Splits a mirror location in place (it is written into) and points the
 * out-parameters into it: "sys:/vol/vol1/qt1" gives sys, vol1 and qt1 (rest is
 * NULL when nothing follows the volume); "sys:vol1" gives sys and vol1 and
 * leaves *rest alone. Failures go to status. Any out-parameter may be NULL. */
WBEMULDARI_API void decodeLocationName(ULDARStatus *status, char *location, char **systemName,
                                       char **volumeName, char **rest);
/* Frees one record (NULL is ignored); freeReplicorInfo a list of them with the list. */
WBEMULDARI_API void freeReplicor(ReplicorInfo *replicor);
WBEMULDARI_API void freeReplicorInfo(WSIList *list);

/* The most storage paths and network addresses a VUnitInfo holds. */
#define VUNIT_MAX_ENTRIES 25

typedef struct VUnitStorageUnit {
    char *isEtc;
    char *path;
    char *status;
} VUnitStorageUnit;

typedef struct VUnitNetwork {
    char *ipAddress;
    char *interfaceName;
} VUnitNetwork;

/* One vunit. Any text may be NULL (the system gave none). Entries past the
 * counts are zero. */
typedef struct VUnitInfo {
    char *name;
    char *ipspace;
    char *uuid;
    VUnitStorageUnit storageUnits[VUNIT_MAX_ENTRIES];
    int32_t storageUnitCount;
    VUnitNetwork networks[VUNIT_MAX_ENTRIES];
    int32_t networkCount;
} VUnitInfo;

/* Appends one new VUnitInfo per vunit of the system ("vunit-list-info"), or
 * only the one named name (NULL: all), to list; failures, the system's
 * included, go to status. Free with freeVUnitInfo (the list) or freeVUnit. */
WBEMULDARI_API void getVUnitInfo(ULDARStatus *status, Filer *filer, const char *name, WSIList *list);
/* Frees one record with every entry (NULL is ignored); freeVUnitInfo a list
 * of them with the list. */
WBEMULDARI_API void freeVUnit(VUnitInfo *vunit);
WBEMULDARI_API void freeVUnitInfo(WSIList *list);

WBEMULDARI_END_DECLS

#endif
