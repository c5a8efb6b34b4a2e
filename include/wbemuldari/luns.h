/* LUNs: the records read from the LUN listings of both families (each with a
 * few facts of its containing volume), and the cached LUN queries. */
#ifndef WBEMULDARI_LUNS_H
#define WBEMULDARI_LUNS_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>
#include <wbemuldari/volumes.h>

WBEMULDARI_BEGIN_DECLS

/* Declared in full by the cache header. */
typedef struct FilerDeviceLists FilerDeviceLists;

/* One LUN; texts owned by the record. */
typedef struct LunInfo {
    char *path;            /* /vol/volume-name/lun-name */
    char *serialNumber;
    char *uuid;
    int32_t isMapped;
    int32_t isOnline;
    int32_t isReadOnly;
    uint64_t size;         /* bytes */
    uint64_t sizeUsed;     /* bytes */
    uint64_t blockSize;    /* bytes per block */
    char *backingSnapshot; /* /vol/v/.snapshot/s/...; NULL unless the LUN is a clone */
    int32_t spaceReservationEnabled;
    int32_t inRootVolume;
    int32_t reservePercent; /* 50 with space reservation, else the volume's snapshot reserve */
    char *volumeState;
    char *volumeRaidStatus;
    int16_t parityCount;
    int16_t plexCount;
} LunInfo;

/* Query of getLunInfo / findLunInfo; a NULL text or a zero flag sets no condition. */
typedef struct LunFilter {
    const char *path;          /* exactly */
    const char *volumeName;    /* the containing volume's name, exactly */
    const char *volumeUuid;    /* the containing volume's uuid, exactly */
    const char *serialNumber;  /* exactly */
    const char *uuid;          /* without case */
    const char *igroup;        /* mapped to this group: its name (7-Mode) or uuid (cluster mode) */
    int32_t mappedOnly;
    int32_t backedBySnapshotOnly;
    int32_t matchParityCount;
    int32_t parityCount;
    int32_t matchPlexCount;
    int32_t plexCount;
} LunFilter;

WBEMULDARI_API void freeLun(LunInfo *lun);
WBEMULDARI_API void freeLunInfo(WSIList *luns);

/* 1 when some record of luns has this path (without case), else 0. */
WBEMULDARI_API int isLUNNamePresent(WSIList *luns, const char *path);

/* The volume part of a LUN path ("/vol/vol1/lun0" gives "vol1"): a new text
 * (wsifree), or NULL with the status set. */
WBEMULDARI_API char *getVolumeNameFromLUNPath(const char *path, ULDARStatus *status);

/* Completes a cluster-mode LUN record from its volume. */
WBEMULDARI_API void addVolumeInfoToLUNCMode(const VolumeInfo *volume, LunInfo *lun,
                                            ULDARStatus *status);

/* Appends one LunInfo per LUN of the bundle's "lun-list-info" reply that lies
 * in the volume of volumeNode and passes pathFilter (NULL: all; without case).
 * Stops at the first failure with the status set. */
WBEMULDARI_API void getLunInfoVREX(FilerVREXInfo *bundle, const char *pathFilter,
                                   DeviceNode *volumeNode, WSIList *out, ULDARStatus *status);

/* Pages through "lun-get-iter" (only pathFilter's LUN when given): a new list
 * of records without their volume facts (freeLunInfo); with the status set it
 * holds what was read before the failure. NULL only when no list can be made. */
WBEMULDARI_API WSIList *getLunInfoVREXCMode(Filer *filer, const char *pathFilter,
                                            FilerDeviceLists *lists, ULDARStatus *status);

/* Copies of the cached LUNs on online volumes that pass filter (may be NULL):
 * a new list (freeLunInfo), possibly empty; NULL only when it cannot be made.
 * Safe from several threads (holds the cache entry while copying). */
WBEMULDARI_API WSIList *getLunInfo(ULDARStatus *status, Filer *filer, const LunFilter *filter);
/* The first LUN getLunInfo gives (freeLun), or NULL. */
WBEMULDARI_API LunInfo *findLunInfo(ULDARStatus *status, Filer *filer, const LunFilter *filter);

WBEMULDARI_END_DECLS

#endif
