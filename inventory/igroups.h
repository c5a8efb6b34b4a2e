// Initiator-group internals shared with the LUN queries, the cache build and
// the ports: record copies, map entries and the cluster-mode listings.
#pragma once

#include "wbemuldari/cache_entries.h"
#include "wbemuldari/igroups.h"

extern "C" {

// A map entry with copies of both texts; NULL when either is NULL or memory
// runs out.
MappedLunInfo *createMappedLunInfo(const char *path, int32_t lunId, const char *groupName);
MappedLunInfo *copyMappedLunInfo(const MappedLunInfo *entry);
void freeMappedLunInfo(MappedLunInfo *entry);
void freeMappedLunList(WSIList *entries);

// A deep copy (texts, initiators and mapped entries); NULL when memory runs out.
IGroupInfo *copyIGroup(const IGroupInfo *group);

// One cluster-mode "initiator-group-info" record as a group (mapped list
// NULL), or NULL with the status set.
IGroupInfo *getIGroupInfoCModeResults(Element *record, ULDARStatus *status);
// One "lun-map-info" record as a map entry, or NULL with the status set.
MappedLunInfo *getMappedLUNInfoCModeResults(Element *record, ULDARStatus *status);

// The cluster-mode groups (mapped lists NULL) and map entries for the cache
// build: new lists, or NULL with "Unable to retrieve root volume" when the
// lists have no root volume name yet. After a failed page the list holds what
// was read and the status is set.
WSIList *getIGroupInfoVREXCMode(FilerDeviceLists *lists, ULDARStatus *status, Filer *filer,
                                const char *nameFilter);
WSIList *getMappedLUNInfoVREXCMode(FilerDeviceLists *lists, ULDARStatus *status, Filer *filer);

}  // extern "C"

namespace inventory {

// The cluster-mode listings without the device-list check: append to out
// (the records collected so far stay there when a failure is set).
void listIGroupsCMode(Filer *filer, const char *nameFilter, WSIList *out, ULDARStatus *status);
void listLunMapsCMode(Filer *filer, WSIList *out, ULDARStatus *status);

// True when the group passes every condition of the filter (NULL: all).
bool igroupPassesFilter(const IGroupInfo *group, const IGroupFilter *filter);

}  // namespace inventory
