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

// Collects every field of the per-system data into a fresh block, frees the
// old block's contents and puts the fresh one in its place. One failed query
// never stops the others, and nothing here fails the build.
void buildFilerSpecificData(ULDARStatus *status, ServerInfo *server, Filer *filer,
                            FilerSpecificData *data);
// The 7-Mode tree from the reply bundle; fails only when the bundle fails, and
// then the device lists are freed.
void buildDeviceTree(ULDARStatus *status, Filer *filer, ServerInfo *server, uint16_t workers,
                     VREXContinueCheck continueCheck, FilerDeviceLists *lists);
// The cluster-mode tree from the get-iter queries; any failure after the
// iSCSI node name fails it.
void buildDeviceTreeCMode(ULDARStatus *status, ServerInfo *server, Filer *filer,
                          VREXContinueCheck continueCheck, FilerDeviceLists *lists);
