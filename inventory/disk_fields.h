// The leading fields of a cached disk record, the ones the RAID-group roll-up
// reads. The disk record keeps these first, in this order; the roll-up reads
// them through this view until the disk family's own header is in the tree.
#pragma once

#include <stdint.h>

namespace inv {

struct DiskFields {
    char *name;
    char *raidState;
    uint64_t physicalBlocks;
    char *raidType;
};

}  // namespace inv
