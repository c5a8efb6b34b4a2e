// The levels of the device tree, each added by one builder that the full
// build and the cache updates share. Every builder does nothing when the
// status has already failed, and leaves what it added when it fails part-way.
#pragma once

#include <wbemuldari/cache_entries.h>
#include <wbemuldari/vrexinfo.h>

// 7-Mode: name-only aggregate, plex, RAID-group and disk nodes from the
// layout of an "aggregates" element of the aggregate reply.
void addAggregateTree(Element *aggregates, FilerDeviceLists *lists, ULDARStatus *status);
// 7-Mode: the records of every disk, RAID group, plex and aggregate.
void addAggregateDevices(FilerVREXInfo *info, FilerDeviceLists *lists, ULDARStatus *status);
// 7-Mode: volume nodes below each aggregate, LUN nodes below each volume.
void buildVolumeLevel(FilerVREXInfo *info, FilerDeviceLists *lists, ULDARStatus *status);
void buildLUNLevel(FilerVREXInfo *info, FilerDeviceLists *lists, ULDARStatus *status);
// 7-Mode: initiator-group nodes from the igroup reply, then their records.
void addIGroupTree(FilerVREXInfo *info, FilerDeviceLists *lists, ULDARStatus *status);
void addIGroupDevices(FilerVREXInfo *info, FilerDeviceLists *lists, ULDARStatus *status);

// Cluster mode: volume nodes without parent; with replace set, the record of
// the volume named by the node instead goes into that node.
void buildVolumeCacheCMode(Filer *filer, ServerInfo *server, FilerDeviceLists *lists, int replace,
                           DeviceNode *node, ULDARStatus *status);
// Cluster mode: each volume's snapshots into its VolumeInfo.
void buildSnapshotLevelCMode(Filer *filer, FilerDeviceLists *lists, ULDARStatus *status);
// Both: local-file-system nodes below each volume, read with `workers`
// workers that give up when continueCheck (may be null) says so.
void buildLocalFSLevel(Filer *filer, FilerDeviceLists *lists, int workers,
                       VREXContinueCheck continueCheck, ULDARStatus *status);
// Both: share nodes below their local file systems (all, or the one shareName).
void buildShareLevel(Filer *filer, FilerDeviceLists *lists, const char *shareName,
                     ULDARStatus *status);
// Cluster mode and quota updates: quota nodes below their volumes (all, or of
// the one volume path).
void buildQuotaLevel(Filer *filer, FilerDeviceLists *lists, const char *volumePath,
                     ULDARStatus *status);
// Cluster mode: LUN nodes below their volumes (all, or the one path).
void buildLUNLevelCMode(Filer *filer, FilerDeviceLists *lists, const char *path,
                        ULDARStatus *status);
// Cluster mode: initiator-group nodes with their mapped LUNs (all, or one group).
void buildIGroupTreeCMode(Filer *filer, FilerDeviceLists *lists, const char *groupName,
                          ULDARStatus *status);
