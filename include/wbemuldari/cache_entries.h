/* The device cache's entries: one per storage system, each holding the
 * system's per-system data and one device list per device kind, and the
 * access through which readers and updaters hold an entry. */
#ifndef WBEMULDARI_CACHE_ENTRIES_H
#define WBEMULDARI_CACHE_ENTRIES_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>
#include <wbemuldari/sysinfo_records.h>

WBEMULDARI_BEGIN_DECLS

/* Device kind codes. Codes 0 to 9 each have a list in FilerDeviceLists. */
#define DEVICE_KIND_DISK 0
#define DEVICE_KIND_RAID_GROUP 1
#define DEVICE_KIND_PLEX 2
#define DEVICE_KIND_AGGREGATE 3
#define DEVICE_KIND_VOLUME 4
#define DEVICE_KIND_LOCAL_FS 5
#define DEVICE_KIND_LUN 6
#define DEVICE_KIND_IGROUP 7
#define DEVICE_KIND_SHARE 8
#define DEVICE_KIND_QUOTA 9
#define DEVICE_KIND_COUNT 10
/* A level named by a layout that has no record yet. */
#define DEVICE_KIND_NAME_ONLY 11
/* A node removed from the tree; it stays in its list until the entry is freed. */
#define DEVICE_KIND_DELETED 12
/* No parent kind (top-level kinds). */
#define DEVICE_KIND_NONE (-1)

/* Frees one record of a device kind. */
typedef void (*DeviceRecordFree)(void *record);

/* The fixed description of a device kind. */
typedef struct DeviceKindDescriptor {
    int32_t kind;               /* 0 to 9 */
    const char *name;           /* "disk", "RAID group", ... */
    int32_t parentKind;         /* DEVICE_KIND_NONE for top-level kinds */
    int32_t hasMembers;         /* 1 when nodes of this kind keep a member list */
    int32_t appendedToParent;   /* 1 when a node joins its parent's member list */
    DeviceRecordFree freeRecord; /* set by the record's own family; NULL until then */
} DeviceKindDescriptor;

/* One device: a node of a kind list that also links into the device tree. */
typedef struct DeviceNode {
    const DeviceKindDescriptor *descriptor; /* kept while name-only; NULL when deleted */
    int32_t kind;                 /* 0 to 9, DEVICE_KIND_NAME_ONLY or DEVICE_KIND_DELETED */
    char *name;                   /* owned when name-only; else the record's own name */
    void *record;                 /* owned: the kind's record (DiskInfo, VolumeInfo, ...) */
    struct DeviceNode *parent;    /* borrowed; NULL for top-level kinds */
    WSIList *members;             /* DeviceNode pointers, not owned; NULL when none */
    uint8_t valid;                /* 1 while in use, 0 once deleted */
} DeviceNode;

/* The device lists of one storage system. Each kind list owns its nodes. */
typedef struct FilerDeviceLists {
    char *rootVolumeName;      /* owned */
    char *iscsiNodeName;       /* owned */
    int32_t iscsiNodeState;
    WSIList *devices[DEVICE_KIND_COUNT]; /* indexed by kind code */
} FilerDeviceLists;

/* Index of each group size in raidGroupSizes. */
#define RAID_SIZE_RAID0_MIN 0
#define RAID_SIZE_RAID0_DEFAULT 1
#define RAID_SIZE_RAID0_MAX 2
#define RAID_SIZE_RAID4_MIN 3
#define RAID_SIZE_RAID4_DEFAULT 4
#define RAID_SIZE_RAID4_MAX 5
#define RAID_SIZE_RAIDDP_MIN 6
#define RAID_SIZE_RAIDDP_DEFAULT 7
#define RAID_SIZE_RAIDDP_MAX 8

/* Per-system data of one storage system. Before the first build it holds the
 * initial values: version 7.3.0 (7-Mode) or 8.2.0 (cluster mode), clustered =
 * the record's filerType, empty system information and CF status, 200 volumes,
 * 1048 LUNs, RAID minimums 1, 2 and 3, everything else 0 or NULL. */
typedef struct FilerSpecificData {
    char *versionText;             /* owned */
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t thirdVersion;
    int32_t clustered;
    int32_t hasSpares;
    ULDARSysInfo *sysInfo;         /* owned */
    char *fcpNodeName;             /* owned */
    int32_t fcpStatus;
    int32_t iscsiStatus;
    CIFSServerInfo *cifsServerInfo; /* owned */
    int32_t nfsStatus;
    CFStatus *cfStatus;            /* owned */
    int16_t fileSystemStatus;
    WSIList *fcTargetPorts;        /* owned list of FC target port records */
    WSIList *iscsiEndpoints;       /* owned list of iSCSI endpoint records */
    WSIList *ipInterfaces;         /* owned list of IP interface records */
    int32_t maxVolumes;
    int32_t maxLuns;
    int32_t raidGroupSizes[9];     /* RAID 0, RAID 4, RAID-DP: minimum, default, maximum */
} FilerSpecificData;

/* One storage system's entry in the cache. */
typedef struct CachedFilerEntry {
    Filer *filer;                  /* owned copy, with its own connection handle */
    int32_t cached;                /* built from the storage system */
    int32_t refreshInProgress;
    int32_t refreshed;             /* came from a successful background refresh */
    FilerSpecificData specificData;
    FilerDeviceLists deviceLists;
    int64_t buildStart;            /* seconds since 1970 */
    int64_t buildEnd;
    int64_t lastRefresh;           /* 0: never */
} CachedFilerEntry;

/* Takes the cache's list lock and returns the entry of this storage system
 * (systemId compared without case), creating an unbuilt one at the front of
 * the list when there is none. On success the lock stays held by the calling
 * thread until FilerCache_releaseEntry; the same thread may lock again (each
 * lock needs its release). NULL on failure, with the status set, the failure
 * posted as a warning and the lock not held ("Filer Cache: Filer cache is not
 * running" before the cache is started). The entry stays owned by the cache and
 * is valid only until the release. filer must not be NULL. */
WBEMULDARI_API CachedFilerEntry *FilerCache_lockEntry(const Filer *filer, ULDARStatus *status);
/* Releases one hold of the list lock taken by FilerCache_lockEntry on this thread. */
WBEMULDARI_API void FilerCache_releaseEntry(void);
/* The entry's list of the given kind (0 to 9), owned by the entry and valid
 * until the release; NULL for another kind or a NULL entry. */
WBEMULDARI_API WSIList *FilerCache_getCurrentDevices(int kind, CachedFilerEntry *entry);
/* The entry's per-system data, valid until the release; NULL for a NULL entry. */
WBEMULDARI_API FilerSpecificData *FilerCache_getFilerSpecificData(CachedFilerEntry *entry);

/* 1 for a name-only node, after posting the warning "One or more nodes not
 * populated correctly." with the prefix as source when *warned is still 0
 * (it is then set to 1); 0 for any other node. warned may be NULL (then the
 * warning is posted every time); prefix may be NULL. */
WBEMULDARI_API int checkNodeIsString(const DeviceNode *node, int *warned, const char *prefix);

/* Starts the cache: an empty entry list that FilerCache_lockEntry can reach,
 * the refresh period from CACHE_REFRESH_SEC, and the monitor thread that
 * refreshes every entry in the background. Starting a running cache keeps its
 * entries and its monitor. Failures are posted as warnings. Not to be called
 * concurrently with stopFilerCache. */
WBEMULDARI_API void startFilerCache(void);
/* Stops the cache: stops the monitor (FilerCache_shutdownVREXUpdating), then
 * frees every entry and the list; later locks fail with "Filer Cache: Filer
 * cache is not running". Waits for holders of the lock and for refreshes still
 * at work, which discard what they build (a refresh in a call to a storage
 * system that does not answer ends at the call's time-out). */
WBEMULDARI_API void stopFilerCache(void);

WBEMULDARI_END_DECLS

#endif
