// The full build of one storage system's cache entry: its per-system data and
// its device tree, made off-line on a refresh thread into an entry that nobody
// else can see yet.
#pragma once

#include <wbemuldari/cache_entries.h>
#include <wbemuldari/vrexinfo.h>

// The per-system data, then the 7-Mode or the cluster-mode tree by the
// record's filerType. Fails only when the tree fails.
void buildFilerDevices(FilerSpecificData *data, ULDARStatus *status, ServerInfo *server,
                       Filer *filer, uint16_t workers, VREXContinueCheck continueCheck,
                       FilerDeviceLists *lists);
