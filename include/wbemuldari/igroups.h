/* Initiator groups with their initiators and mapped LUNs, the cached igroup
 * queries, and the small iSCSI operations (node name, node state, the LUN ID
 * of one mapping). */
#ifndef WBEMULDARI_IGROUPS_H
#define WBEMULDARI_IGROUPS_H

#include <stdint.h>

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/server.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* One LUN map entry: the LUN is seen by the group under lunId. */
typedef struct MappedLunInfo {
    char *path;      /* owned; the LUN path */
    int32_t lunId;   /* -1 when the reply gives none */
    char *groupName; /* owned */
} MappedLunInfo;

/* One initiator group; texts and lists owned by the record. */
typedef struct IGroupInfo {
    char *name;
    char *elementName; /* the display name (7-Mode registry), else the name */
    char *osType;
    char *groupType;
    char *uuid;          /* cluster mode only; NULL on 7-Mode */
    int32_t aluaEnabled;
    WSIList *initiators; /* of char *, in reply order */
    WSIList *mappedLuns; /* of MappedLunInfo *; NULL until the cache attaches them (cluster mode) */
} IGroupInfo;

/* Query record of getIGroupInfo / findIGroupInfo; a NULL member sets no condition. */
typedef struct IGroupFilter {
    const char *mappedLunPath; /* some mapped entry has exactly this path */
    const char *name;          /* equal without case; the query stops at the first match */
    const char *uuid;          /* equal without case, when the group has a uuid */
    const char *initiator;     /* some initiator equals it exactly */
    const char *groupType;     /* equal without case, or the group's type is "mixed" */
    const char *osType;        /* equal without case, or the group's OS type is "default" */
} IGroupFilter;

/* Frees one record (NULL is ignored) / a list of records and the list. */
WBEMULDARI_API void freeIGroup(IGroupInfo *group);
WBEMULDARI_API void freeIGroupInfo(WSIList *groups);

/* 1 when filter is NULL, equals osType without case, or osType is "default". */
WBEMULDARI_API int passesOSFilter(const char *filter, const char *osType);

/* Stores value as the filter's uuid on a cluster-mode system (filer->filerType
 * 1), else as its name. The filter borrows value. A NULL filter or filer is
 * ignored. */
WBEMULDARI_API void populateGroupNameOrUUIDFilter(const Filer *filer, IGroupFilter *filter,
                                                  const char *value);

/* The 7-Mode group named nameFilter, built from the "igroup-list-info" reply
 * and the per-LUN "lun-map-list-info" results of a bulk run (a WSIList of
 * VREXBlastResult, may be NULL). A new record (freeIGroup), or NULL with the
 * status set. Reads only its arguments and the system; not for one filer
 * record from several threads at once. */
WBEMULDARI_API IGroupInfo *getIGroupInfoVREX(Filer *filer, Element *igroups, WSIList *igroupBulk,
                                             const char *nameFilter, ULDARStatus *status);

/* New list of copies of the cached groups that pass filter (may be NULL) and
 * have at least one initiator; free with freeIGroupInfo. NULL when a failure
 * is set. Safe from several threads (holds the cache entry while copying). */
WBEMULDARI_API WSIList *getIGroupInfo(Filer *filer, const IGroupFilter *filter,
                                      ULDARStatus *status);
/* The first group getIGroupInfo gives (freeIGroup), or NULL. */
WBEMULDARI_API IGroupInfo *findIGroupInfo(Filer *filer, const IGroupFilter *filter,
                                          ULDARStatus *status);
/* A copy of the name of the cached group with this uuid (wsifree), or NULL with
 * "<displayText> : SPC not present in the cache." set. */
WBEMULDARI_API char *getIGroupNameFromUUID(Filer *filer, const char *uuid,
                                           const char *displayText, ULDARStatus *status);

/* The system's iSCSI node name (wsifree), or NULL. A system without the
 * iSCSI service (errno 13008 or 15661) gives NULL with the status clear. */
WBEMULDARI_API char *getISCSINodeNameVREX(ULDARStatus *status, ServerInfo *server);
/* The iSCSI node state: 10 service not available, 5 an interface enabled,
 * 0 no interface list, 1 otherwise (also when the request fails). */
WBEMULDARI_API int getNodeState(ULDARStatus *status, Filer *filer);
/* The LUN ID under which lunPath is mapped to groupName, or -1 (also when
 * either is NULL, when there is no such mapping, or on failure). */
WBEMULDARI_API int findLunIDVREX(Filer *filer, const char *lunPath, const char *groupName,
                                 ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
