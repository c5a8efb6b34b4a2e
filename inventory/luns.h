// LUN internals shared with the cache build and updates: record copies, the
// cluster-mode record reader and listing, and the volume facts of a record.
#pragma once

#include "wbemuldari/element.h"
#include "wbemuldari/luns.h"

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

}  // namespace inventory
