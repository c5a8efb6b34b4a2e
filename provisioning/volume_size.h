// The growth rule for a volume that holds a growing LUN.
#pragma once

#include <stdint.h>

// The size the volume must be given for a LUN to grow from lunSize to
// newLunSize bytes, or 0 when nine tenths of its free space cover the growth
// (with 6% over the growth, doubled, for the snapshots it will need).
// Sums that do not fit 64 bits saturate rather than wrap to a small size.
uint64_t grownVolumeSize(uint64_t lunSize, uint64_t newLunSize, uint64_t volumeAvailable,
                         uint64_t volumeTotal);
