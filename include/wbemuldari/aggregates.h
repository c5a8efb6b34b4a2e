/* Aggregates, plexes and RAID groups of 7-Mode systems: the records, their
 * builders (the aggregate from "aggr-list-info", plexes and RAID groups rolled
 * up from the records below them in the device tree), the getters that copy
 * them out of the device cache, and the record operations. */
#ifndef WBEMULDARI_AGGREGATES_H
#define WBEMULDARI_AGGREGATES_H

#include <stdint.h>

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Extent status codes (CIM ExtentStatus) and health codes the records hold. */
#define EXTENT_STATUS_OTHER 0
#define EXTENT_STATUS_UNKNOWN 1
#define EXTENT_STATUS_NONE 2
#define EXTENT_STATUS_BROKEN 3
#define EXTENT_STATUS_READYING 10
#define EXTENT_STATUS_REBUILD 11
#define EXTENT_STATUS_SPARE_IN_USE 13
#define EXTENT_STATUS_VERIFY_IN_PROGRESS 14
#define HEALTH_OK 5
#define HEALTH_DEGRADED 10

/* Aggregate type keys: 1 aggregate ("type" beginning with "a"), 2 otherwise;
 * 3 selects both in the getters. */
#define AGGREGATE_TYPE_AGGR 1
#define AGGREGATE_TYPE_TRADITIONAL 2
#define AGGREGATE_TYPE_ANY 3

/* One aggregate. Texts and the extent status list (of uint16_t cells) are owned. */
typedef struct AggregateInfo {
    char *name;
    char *uuid;
    uint8_t isRAID4;
    uint8_t isRAID0;
    uint8_t isRAIDDP;
    uint8_t isReconstructing;
    char *mirrorStatus;
    uint8_t isGrowing;
    uint8_t isInitializing;
    uint8_t isOnline;          /* the aggregate and all its plexes are online */
    uint64_t sizeUsed;
    uint64_t sizeTotal;
    uint64_t sizeAvailable;
    uint16_t diskCount;
    int32_t type;              /* AGGREGATE_TYPE_AGGR or AGGREGATE_TYPE_TRADITIONAL */
    char *state;
    WSIList *extentStatus;     /* distinct codes, in order of first appearance */
    uint16_t plexCount;
    uint16_t parityDiskCount;  /* over all plexes */
    uint16_t raidGroupsPerPlex;/* of the last plex */
    uint64_t totalBlocks;      /* over all plexes */
    uint64_t dataBlocks;       /* of the last plex */
    uint16_t healthCode;
} AggregateInfo;

/* One plex. The name, both lists (extent codes as uint16_t cells, RAID group
 * names as texts) are owned. */
typedef struct PlexInfo {
    char *name;
    WSIList *extentStatus;
    WSIList *raidGroupNames;
    uint16_t parityDiskCount;  /* the smallest among its RAID groups */
    uint16_t raidGroupCount;
    uint64_t totalBlocks;
    uint64_t dataBlocks;
    uint16_t healthCode;
} PlexInfo;

/* One RAID group; the name is owned. */
typedef struct RAIDInfo {
    char *name;
    uint16_t extentStatus;
    uint16_t parityDiskCount;
    uint16_t diskCount;
    uint64_t totalBlocks;
    uint64_t dataBlocks;
    uint16_t healthCode;
} RAIDInfo;

/* --- Builders (run while the device cache builds an entry; each touches only
 *     its arguments) ----------------------------------------------------- */

/* A new AggregateInfo (free with freeAggregate) for the first aggregate of the
 * "aggr-list-info" reply that passes `nameFilter` (NULL = any, else compared
 * without case), rolled up over `plexNodes` (the device nodes of its plexes);
 * NULL with `status` set on failure or when no aggregate passes. */
WBEMULDARI_API AggregateInfo *getAggregateInfoVREX(Element *reply, const char *nameFilter,
                                                   WSIList *plexNodes, ULDARStatus *status);
/* A new PlexInfo (free with freePlexInfo) rolled up over its RAID-group nodes;
 * NULL with `status` set when memory runs out. */
WBEMULDARI_API PlexInfo *getPlexInfoVREX(const char *name, WSIList *raidGroupNodes,
                                         ULDARStatus *status);
/* A new RAIDInfo (free with freeRAIDInfo) rolled up over its disk nodes; NULL
 * with `status` set when memory runs out. */
WBEMULDARI_API RAIDInfo *getRAIDInfoVREX(const char *name, WSIList *diskNodes,
                                         ULDARStatus *status);
/* Appends code to a list of uint16_t cells unless it is there: 1 when it is in
 * the list afterwards, 0 when memory ran out or the list is NULL. */
WBEMULDARI_API int addExtentStatusStateUnique(uint16_t code, WSIList *codes);

/* --- Cached getters (hold the cache entry only while they copy; safe from
 *     several threads) --------------------------------------------------- */

/* Appends to `out` a copy (free the list with freeAggregateInfo) of every
 * cached aggregate of type `typeKey` (3 = any) whose uuid and name pass their
 * filters (NULL = any, else compared without case). `unused` is not read. */
WBEMULDARI_API void getAggregateInfo(ULDARStatus *status, Filer *filer, const char *uuidFilter,
                                     const char *nameFilter, int typeKey, int unused,
                                     WSIList *out);
/* A copy (free with freeAggregate) of the one matching cached aggregate; NULL
 * without failure when none or more than one match. */
WBEMULDARI_API AggregateInfo *findAggregateInfo(ULDARStatus *status, Filer *filer,
                                                const char *uuidFilter, const char *nameFilter,
                                                int typeKey);
/* A copy of the first cached plex / RAID group whose name passes the filter;
 * NULL without failure when there is none. */
WBEMULDARI_API PlexInfo *getPlexInfo(ULDARStatus *status, Filer *filer, const char *nameFilter);
WBEMULDARI_API RAIDInfo *getRAIDInfo(ULDARStatus *status, Filer *filer, const char *nameFilter);

/* --- Records -------------------------------------------------------------- */

/* Frees one record and what it owns; NULL is ignored. */
WBEMULDARI_API void freeAggregate(AggregateInfo *aggregate);
/* Frees a list of AggregateInfo and every record in it; NULL is ignored. */
WBEMULDARI_API void freeAggregateInfo(WSIList *aggregates);
/* A new copy of the record's extent status list (free with WSIList_free and
 * wsifree), or NULL when memory runs out or there is none. */
WBEMULDARI_API WSIList *copyAggregateExtentStatus(const AggregateInfo *aggregate);
/* Hands the record's extent status list to the caller and leaves the record
 * without one; NULL for a NULL record. */
WBEMULDARI_API WSIList *yankAggregateExtentStatus(AggregateInfo *aggregate);
WBEMULDARI_API void freePlexInfo(PlexInfo *plex);
WBEMULDARI_API void freeRAIDInfo(RAIDInfo *raid);

WBEMULDARI_END_DECLS

#endif
