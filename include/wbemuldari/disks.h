/* Disks of a 7-Mode storage system and the spare-disk planning that chooses
 * disks for a new RAID group. Cluster-mode systems have no disks in the
 * cache: their disk getters return nothing and their planning finds no spares. */
#ifndef WBEMULDARI_DISKS_H
#define WBEMULDARI_DISKS_H

#include <stdint.h>

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/server.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* One disk. A text the reply lacks holds "Empty", a number 0. Texts owned. */
typedef struct DiskInfo {
    char *name;
    char *raidState; /* "present", "spare", "pending", "reconstructing", "zeroing", "broken", "other" */
    uint64_t physicalBlocks;
    char *raidType;  /* "data", "parity", "dparity" */
    char *id;
    char *diskUid;
    char *brokenDetails;
    char *firmwareRevision;
    char *diskType;
    int32_t bytesPerSector;
    int32_t rpm;
    uint64_t physicalSpace;
    uint64_t usedSpace;
    int32_t isPrefailed;
    int32_t isReplacing;
    char *vendorId;
    char *serialNumber;
    char *diskModel;
} DiskInfo;

/* A candidate disk of the planning: its name (owned) and physical space. */
typedef struct SpareDisk {
    char *name;
    uint64_t size;
} SpareDisk;

/* Same-sized spare disks that can form one RAID group. */
typedef struct SpareDiskPool {
    uint16_t raidType;      /* parity disks per group: 1 (RAID 4) or 2 (RAID-DP) */
    int32_t dataDiskCount;  /* disks for data: diskCount (halved when mirrored) less raidType */
    int32_t mirrored;
    int32_t diskCount;
    uint64_t diskSize;
    WSIList *disks;         /* of SpareDisk */
} SpareDiskPool;

WBEMULDARI_API void freeDisk(DiskInfo *disk);
WBEMULDARI_API void freeDiskInfo(WSIList *disks);
WBEMULDARI_API void freeSpareDiskPools(WSIList *pools);

/* Appends one DiskInfo per disk of a "disk-list-info" reply whose name passes
 * nameFilter (NULL: all; without case), in reply order; stops at the first
 * failure with the status set (what was appended stays in out). */
WBEMULDARI_API void getDiskInfoVREX(Element *reply, const char *nameFilter, WSIList *out,
                                    ULDARStatus *status);

/* Appends copies of the cached disks that pass the name filter and whose raid
 * state (without case) is among include (NULL-terminated; NULL: all) and not
 * among exclude (NULL: none). Safe from several threads. */
WBEMULDARI_API void getDiskInfo(ULDARStatus *status, Filer *filer, const char *nameFilter,
                                const char **include, const char **exclude, WSIList *out);

/* Replaces the record's raid state by a copy of state. */
WBEMULDARI_API void changeDiskState(const char *state, DiskInfo *disk, ULDARStatus *status);

/* The most disks one RAID group of raidType (1 or 2) may hold on this system;
 * 7 when its system information is not available. Reports nothing. */
WBEMULDARI_API int getMaximumNumDisksPerRAID(Filer *filer, uint16_t raidType);

/* Fills pools (SpareDiskPool, ascending disk size) with the spare disks that
 * can form a group of raidType; exactSize 0 takes any size. Writes the group
 * limit less reserve into *limit when there is a spare disk. */
WBEMULDARI_API void sortSpareDisksIntoEligiblePools(Filer *filer, uint16_t raidType, int mirrored,
                                                    uint64_t exactSize, int reserve, int *limit,
                                                    WSIList *pools, ULDARStatus *status);

/* The names (a WSIList of texts; free with WSIList_free and wsifree) of the
 * disks for a RAID group holding more than capacity, from the pool of the
 * largest disks that can serve; *capacity gets the group's data capacity.
 * NULL with the status set when no pool can serve. */
WBEMULDARI_API WSIList *getSpareDisksBySize(Filer *filer, uint64_t requested, uint16_t raidType,
                                            int mirrored, uint64_t exactSize, int reserve,
                                            int *limit, uint64_t *capacity, ULDARStatus *status);

/* 1 when the system has a spare ("spare", "pending" or "reconstructing") disk,
 * else 0 (also on failure, with the status set). */
WBEMULDARI_API int getSparesVREX(ServerInfo *server, ULDARStatus *status);
/* Always 0; asks nothing. */
WBEMULDARI_API int getSparesVREXCMode(void);
/* The cached has-spares flag; 0 when the entry cannot be locked. */
WBEMULDARI_API int filerHasSpares(Filer *filer);

WBEMULDARI_END_DECLS

#endif
