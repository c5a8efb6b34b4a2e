// Disk internals: record copies and filters for the cached getter, and the
// spare planning on a given list of disks, so that the cached exports only
// take the disks and the system model out of the cache.
#pragma once

#include "wbemuldari/disks.h"

namespace inventory {

// A deep copy; NULL when memory runs out.
DiskInfo *copyDisk(const DiskInfo *disk);

bool diskPasses(const DiskInfo *disk, const char *nameFilter, const char **include,
                const char **exclude);

// The per-group disk limit for a system model (NULL: no system information).
int raidGroupLimit(const char *model, bool hasAtaSpare, uint16_t raidType);
// Whether some disk of the list is a spare of disk type exactly "ATA".
bool hasAtaSpare(WSIList *disks);

// The eligible pools of the spare disks in disks (a list of DiskInfo in
// cache order) for a system whose groups hold at most maxPerGroup disks.
void buildEligiblePools(WSIList *disks, int maxPerGroup, uint16_t raidType, int mirrored,
                        uint64_t exactSize, int reserve, int *limitOut, WSIList *pools,
                        ULDARStatus *status);
// The disk names for a group holding more than requested, from the last pool
// that can serve; NULL with the status set when none can.
WSIList *chooseDisks(WSIList *pools, uint64_t requested, uint64_t *capacity, ULDARStatus *status);

}  // namespace inventory
