// The space figures derived from a volume's raw reserve counters.
#pragma once

#include <stdint.h>

#include <wbemuldari/perf.h>

// All unsigned 64-bit: differences wrap and divisions truncate, as the
// storage system's own accounting does.
struct SpaceFigures {
    uint64_t usable, dataSpace, snapshotUsed, snapshotSpill, overwriteHeld, consumed, available;
};

SpaceFigures deriveSpaceFigures(const RawVolumeReserveInfo &r);
