// The per-system data block of a cache entry: its initial values and its
// release.
#pragma once

#include <wbemuldari/cache_entries.h>

// The three record lists of the block, by the family that owns their records.
enum class SpecificDataList { FCTargetPorts, ISCSIEndpoints, IPInterfaces };
// Sets how one element of a list is freed; the port family registers these
// once, at load, the way record families register with
// setDeviceKindRecordFree. A list whose free is not set leaks its elements.
void setSpecificDataListFree(SpecificDataList which, WSIListFreeFunc freeElement);

// The limits an entry holds until its system tells better.
constexpr int32_t kDefaultMaxVolumes = 200;
constexpr int32_t kDefaultMaxLuns = 1048;

// Frees the version text and the FCP node name and sets every field to its
// initial value; the record pointers are cleared, not freed.
void resetFilerSpecificData(FilerSpecificData *data, const Filer *filer);
// resetFilerSpecificData, then the empty system information and CF status.
// On failure the status is set and whatever was made is freed again.
void initFilerSpecificData(FilerSpecificData *data, const Filer *filer, ULDARStatus *status);
// Frees every record and list of the block, then resets it.
void freeFilerSpecificData(FilerSpecificData *data, const Filer *filer);
