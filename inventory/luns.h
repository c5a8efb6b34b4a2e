// LUN internals shared with the cache build and updates: record copies, the
// cluster-mode record reader and listing, and the volume facts of a record.
#pragma once

#include <memory>

#include "wbemuldari/element.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/vrexinfo.h"

extern "C" {

// A deep copy (a NULL backing snapshot stays NULL); NULL when memory runs out.
LunInfo *copyLun(const LunInfo *lun);
// One "lun-info" record of "lun-get-iter"; NULL with the status set.
LunInfo *getLunInfoCModeResults(Element *record, ULDARStatus *status);

}  // extern "C"

namespace inventory {

// Sets the reserve percentage, root flag and copies of the volume's state and
// RAID status; false when memory runs out.
bool takeVolumeFacts(LunInfo *lun, const VolumeInfo *volume);

// Every condition of the filter but the group, and the volume online.
bool lunPassesFilter(const LunInfo *lun, const VolumeInfo *volume, const LunFilter *filter);

// The cluster-mode listing without the device-list check: appends to out.
void listLunsCMode(Filer *filer, const char *pathFilter, WSIList *out, ULDARStatus *status);

// Lookups made once over a 7-Mode bundle's LUN listing, its per-LUN results
// and its block sizes, so that a full build placing every LUN of every volume
// costs the same per LUN whatever their number: asking the listing afresh for
// each volume, and the results for each LUN, grows with the square of the
// LUNs. The bundle must outlive it and stay unchanged meanwhile.
struct SevenLunIndex;
struct SevenLunIndexFree {
    void operator()(SevenLunIndex *index) const;
};
using SevenLunIndexPtr = std::unique_ptr<SevenLunIndex, SevenLunIndexFree>;
// Null when memory runs out (then getLunInfoVREX does the same work alone).
SevenLunIndexPtr newSevenLunIndex(FilerVREXInfo *bundle);
// What getLunInfoVREX appends without a path filter, in the same order and
// with the same failures, through the index.
void getLunInfoVREXIndexed(FilerVREXInfo *bundle, const SevenLunIndex &index, DeviceNode *volumeNode,
                           WSIList *out, ULDARStatus *status);

}  // namespace inventory
