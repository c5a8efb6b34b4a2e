// What the volume listings of both families share inside the library.
#pragma once

#include "wbemuldari/volumes.h"

namespace inv {

// A zero-filled volume record with its two empty lists, or NULL.
VolumeInfo *newVolumeRecord();

// Appends v to out; when that fails, frees v and sets the memory failure
// naming `function`.
void appendVolume(WSIList *out, VolumeInfo *v, ULDARStatus *status, const char *function);

// Reads one cluster-mode "volume-attributes" record into out (a virtual
// server's root volume and a record without its id group add nothing).
void addOneVolumeCMode(ULDARStatus *status, Element *record, WSIList *out);

}  // namespace inv
