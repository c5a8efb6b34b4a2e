// Filling the 7-Mode reply bundle: six fetchers, each filling one part of it,
// and the constructors that combine them for a full build or for one update.
#pragma once

#include <wbemuldari/vrexinfo.h>

// Each fetcher takes the wanted object's name (null for all) and does nothing
// when the bundle is null or the status has already failed.
void loadVREXAggregates(ULDARStatus *status, const char *name, FilerVREXInfo *info);
void loadVREXDisks(ULDARStatus *status, const char *name, FilerVREXInfo *info);
// The root volume's name, the volume list and the per-volume bulk run.
void loadVREXVolumes(ULDARStatus *status, const char *name, FilerVREXInfo *info);
// The LUN list and LUN statistics, and the per-LUN bulk run when the list
// lacks the per-LUN details.
void loadVREXLuns(ULDARStatus *status, const char *path, FilerVREXInfo *info);
// The initiator groups and, when all were asked for, the per-LUN mapping run
// (over the LUN list, which must have been fetched before).
void loadVREXIGroups(ULDARStatus *status, const char *name, FilerVREXInfo *info);
// The volume reserve: one call per volume on a 7-Mode 8.2 system, else the
// performance query.
void loadVREXVolumeReserve(ULDARStatus *status, const char *name, FilerVREXInfo *info);
// The named volume, its containing aggregate and its reserve.
void loadVREXVolumeWithAggregate(ULDARStatus *status, const char *name, FilerVREXInfo *info);

// The whole bundle of a 7-Mode system for its full build: aggregates, disks,
// volumes, volume reserve, LUNs, initiator groups. Null after freeing what it
// built when the status reports failure at the end.
FilerVREXInfo *newFilerVREXInfoAll(VREXContinueCheck continueCheck, uint16_t threadCount,
                                   Filer *filer, ServerInfo *server, ULDARStatus *status);

// The bundles of one update, built with one worker and a check that always
// goes on; all share this signature so that an update can be handed one.
typedef FilerVREXInfo *(*FilerVREXInfoConstructor)(Filer *filer, ServerInfo *server,
                                                  const char *name, ULDARStatus *status);
FilerVREXInfo *newFilerVREXInfoForAggregate(Filer *filer, ServerInfo *server, const char *name,
                                            ULDARStatus *status);
FilerVREXInfo *newFilerVREXInfoForAggregateAndDisks(Filer *filer, ServerInfo *server,
                                                    const char *name, ULDARStatus *status);
FilerVREXInfo *newFilerVREXInfoForDisks(Filer *filer, ServerInfo *server, const char *name,
                                        ULDARStatus *status);
FilerVREXInfo *newFilerVREXInfoForVolume(Filer *filer, ServerInfo *server, const char *name,
                                         ULDARStatus *status);
FilerVREXInfo *newFilerVREXInfoForLun(Filer *filer, ServerInfo *server, const char *path,
                                      ULDARStatus *status);
FilerVREXInfo *newFilerVREXInfoForLunAndVolume(Filer *filer, ServerInfo *server,
                                               const char *path, ULDARStatus *status);
FilerVREXInfo *newFilerVREXInfoForIGroup(Filer *filer, ServerInfo *server, const char *name,
                                         ULDARStatus *status);
