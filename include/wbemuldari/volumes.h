/* Volumes: the volume and snapshot records, the listings that read them from a
 * storage system (7-Mode per aggregate, cluster mode through volume-get-iter),
 * the getters that copy them out of the device cache, and the record
 * operations (copy, free, hand over one text). */
#ifndef WBEMULDARI_VOLUMES_H
#define WBEMULDARI_VOLUMES_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/element.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/perf.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Declared in full by the cache and reply-bundle headers. The raw reserve
 * counters a volume holds inline are those of wbemuldari/perf.h. */
typedef struct FilerVREXInfo FilerVREXInfo;
typedef struct DeviceNode DeviceNode;

/* Volume type codes; also the type filters of the getters (3 = any type). */
#define VOLUME_TYPE_FLEXIBLE 1
#define VOLUME_TYPE_TRADITIONAL 2
#define VOLUME_TYPE_ANY 3

/* One snapshot. Every text is owned (wsistrdup). */
typedef struct SnapshotInfo {
    char *name;                             /* never NULL in a record handed out */
    uint64_t blockSize;                     /* always 1024: the unit of cumulativeTotal */
    int32_t accessTime;
    int32_t isBusy;
    int32_t cumulativePercentOfTotalBlocks;
    int32_t cumulativePercentOfUsedBlocks;
    int32_t percentOfTotalBlocks;
    int32_t percentOfUsedBlocks;
    uint64_t cumulativeTotal;               /* in blocks of blockSize bytes */
    char *dependency;                       /* never NULL in a record handed out */
    char *volumeName;                       /* never NULL in a record handed out */
    char *volumeProvenanceUuid;             /* may be NULL */
} SnapshotInfo;

/* One volume. Every text is owned (wsistrdup) and may be NULL where noted;
 * both lists are owned and present (perhaps empty) in every record handed out. */
typedef struct VolumeInfo {
    char *uuid;
    char *name;
    char *aggregateName;
    int32_t type;                /* 1 flexible, 2 traditional */
    int32_t isRoot;
    int32_t spaceReserveEnabled;
    char *spaceReserve;          /* NULL for a cluster-mode volume without space attributes */
    uint8_t isOnline;
    uint8_t isVaultlock;
    char *junctionPath;          /* NULL unless known (cluster mode, or after populateJunction) */
    int32_t clusterRole;         /* rw 0, ls 1, dp 2, dc 3, tmp 4 */
    char *state;
    char *raidStatus;
    uint64_t filesTotal;
    uint64_t sizeUsed;
    uint64_t sizeTotal;
    uint64_t sizeAvailable;
    uint8_t plexCount;
    int16_t parityCount;
    uint8_t snapshotReservePercent;
    char *mirrorStatus;          /* NULL for a cluster-mode volume without mirror attributes */
    uint8_t isUnrecoverable;
    RawVolumeReserveInfo rawReserve;
    WSIList *snapshots;          /* of SnapshotInfo */
    WSIList *plexNames;          /* of char * */
} VolumeInfo;

/* --- Listings (run while the device cache builds an entry) --------------- */

/* Appends to `out` one new VolumeInfo for every volume of the bundle's
 * "volume-list-info" reply that lies in the aggregate of node `aggregate` and
 * passes `nameFilter` (NULL = any, else compared without case). A missing
 * "volumes" child lists nothing and is no failure. Failures go to `status`;
 * what was appended before stays. Not safe on one `out` from several threads. */
WBEMULDARI_API void getVolumeInfoVREX(FilerVREXInfo *bundle, const char *nameFilter,
                                      DeviceNode *aggregate, WSIList *out,
                                      ULDARStatus *status);

/* Pages through "volume-get-iter" on `server` and appends one new VolumeInfo per
 * listed volume (virtual-server root volumes are left out). With `nameFilter`
 * only that volume is asked for. `filer` is not used and may be NULL. */
WBEMULDARI_API void getVolumeIterVREXCMode(Filer *filer, ServerInfo *server,
                                           const char *nameFilter, WSIList *out,
                                           ULDARStatus *status);

/* The root volume name from "volume-get-root-name": a new text the caller
 * frees with wsifree, or NULL with `status` set. */
WBEMULDARI_API char *getRootVolumeNameVREX(ServerInfo *server, ULDARStatus *status);

/* --- Cached queries (hold the cache entry only while they copy) ---------- */

/* Appends to `out` a copy (free with freeVolume, or the list with
 * freeVolumeInfo) of every cached volume whose type equals `typeFilter` (3 = any)
 * and whose name, uuid and aggregate name pass their filters (NULL = any, else
 * compared without case). `ignored` has no meaning. Safe from several threads. */
WBEMULDARI_API void getVolumeInfo(ULDARStatus *status, Filer *filer, const char *uuidFilter,
                                  const char *nameFilter, const char *aggregateFilter,
                                  int typeFilter, int ignored, WSIList *out);

/* The first cached volume that matches, as a new copy the caller frees with
 * freeVolume; NULL when none matches (no failure) or with `status` set. */
WBEMULDARI_API VolumeInfo *findVolume(Filer *filer, const char *uuidFilter,
                                      const char *nameFilter, int typeFilter,
                                      ULDARStatus *status);

/* 1 when a cached volume with this uuid exists and its state is exactly
 * "online", else 0. */
WBEMULDARI_API int isVolumeOnline(Filer *filer, const char *uuidFilter, int typeFilter,
                                  ULDARStatus *status);

/* A copy of the cached root volume name (free with wsifree), or NULL. */
WBEMULDARI_API char *getRootVolumeName(ULDARStatus *status, Filer *filer);

/* 1 when some record of `volumes` is named `name` (without case), else 0.
 * Either argument may be NULL (then 0). */
WBEMULDARI_API int isVolumeNamePresent(WSIList *volumes, const char *name);

/* Mounts a volume that has no junction path at "/" + its name ("volume-mount")
 * and stores the path in the record; does nothing for data-protection (2) or
 * temporary (4) volumes or when an argument is NULL. A failed reply sets
 * `status`. Not safe on one record from several threads. */
WBEMULDARI_API void populateJunction(Filer *filer, ULDARStatus *status, VolumeInfo *volume);

/* --- Record operations ---------------------------------------------------- */

/* A deep copy (texts and both lists), or NULL when memory runs out or the
 * record is NULL. Free with freeVolume. */
WBEMULDARI_API VolumeInfo *copyVolumeInfo(const VolumeInfo *volume);
/* Frees the record, its texts and its two lists; NULL is ignored. */
WBEMULDARI_API void freeVolume(VolumeInfo *volume);
/* Frees a list of VolumeInfo and every record in it; NULL is ignored. */
WBEMULDARI_API void freeVolumeInfo(WSIList *volumes);

/* Hand one text over to the caller: return the field (free with wsifree) and
 * set it to NULL in the record, so that freeVolume no longer frees it. A NULL
 * record gives NULL. */
WBEMULDARI_API char *yankVolumeName(VolumeInfo *volume);
WBEMULDARI_API char *yankVolumeUUID(VolumeInfo *volume);
WBEMULDARI_API char *yankVolumeState(VolumeInfo *volume);
WBEMULDARI_API char *yankVolumeRAIDStatus(VolumeInfo *volume);

/* Appends to `out` one SnapshotInfo read from a snapshot element; the volume
 * name is `volumeName`, or the element's "volume" when that is NULL. A
 * snapshot without name, dependency or volume, or a status that already shows
 * a failure, appends nothing ("Insufficient memory" names addOneSnapshot). */
WBEMULDARI_API void addOneSnapshot(ULDARStatus *status, Element *snapshot,
                                   const char *volumeName, WSIList *out);

/* A copy (free with freeSnapshotInfo), or NULL when memory runs out. */
WBEMULDARI_API SnapshotInfo *copySnapshotInfo(const SnapshotInfo *snapshot);
/* Frees the record and its texts; NULL is ignored. */
WBEMULDARI_API void freeSnapshotInfo(SnapshotInfo *snapshot);
/* Frees a list of SnapshotInfo and every record in it; NULL is ignored. */
WBEMULDARI_API void freeSnapshotInfoList(WSIList *snapshots);

WBEMULDARI_END_DECLS

#endif
