// The shared steps of the cache updates: posting, the 7-Mode re-reads and
// refreshing one node from them.
#include "cache/update_frame.h"

#include <strings.h>

#include "wbemuldari/aggregates.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/volumes.h"
#include "invoke/bundles.h"
#include "invoke/vrexinfo.h"

namespace cacheupd {

// Carries the steps that the cache updates have in common. In 7-Mode an update fills a Bundle
// through one of the read functions before it locks anything, then calls refreshNode on nodes of
// the locked tree to swap in records parsed from that bundle. A failed read goes to rereadFailed
// instead, which marks the entry due and posts the error. addDirectoryNode does its own read and
// needs a volume node whose record is present.
void postFailure(const ULDARStatus *status) {
    if (checkStatus(status) && status && status->message) postWarningMessage(kSource, status->message);
}

void rereadFailed(const Filer *filer, ULDARStatus *status) {
    ULDARStatus own{1, nullptr};
    if (filer) FilerCache_invalidateEntry(filer, &own);
    clearULDARStatus(&own);
    postFailure(status);
}

Bundle::~Bundle() { freeFilerVREXInfo(info); }

namespace {

// The first record of a reader's new list, taken out of it, or null; the
// list and what else it held are freed.
template <class Record, class FreeList>
Record *takeFirst(WSIList *found, FreeList freeList) {
    // The record must leave the list before the list is freed, because freeList frees the records
    // still in it; records after the first go that way.
    WSIList *first = WSIList_getFirst(found);
    auto *r = first ? static_cast<Record *>(WSIList_getElement(first)) : nullptr;
    if (r) WSIList_remove(found, r);
    freeList(found);
    return r;
}

// Frees an earlier result first, so one Bundle can be read into repeatedly. A result made
// alongside a failed status stays in the bundle for its destructor, yet the caller gets false.
bool load(Bundle &bundle, FilerVREXInfoConstructor make, const char *name, ULDARStatus *status) {
    freeFilerVREXInfo(bundle.info);
    bundle.info = make(bundle.filer, bundle.filer->serverInfo, name, status);
    return bundle.info && !checkStatus(status);
}

}  // namespace

bool readAggregate(Bundle &bundle, const char *aggregate, ULDARStatus *status, bool withDisks) {
    return load(bundle, withDisks ? newFilerVREXInfoForAggregateAndDisks : newFilerVREXInfoForAggregate, aggregate,
                status);
}

bool readVolumeBundle(Bundle &bundle, const char *volume, ULDARStatus *status) {
    return load(bundle, newFilerVREXInfoForVolume, volume, status);
}

bool readLunBundle(Bundle &bundle, const char *path, bool lunOnly, ULDARStatus *status) {
    return load(bundle, lunOnly ? newFilerVREXInfoForLun : newFilerVREXInfoForLunAndVolume, path, status);
}

void addDirectoryNode(Filer *filer, CachedFilerEntry *entry, DeviceNode *volumeNode, const char *directory,
                      const char *path, ULDARStatus *status) {
    auto *volume = recordOf<VolumeInfo>(volumeNode, DEVICE_KIND_VOLUME);
    if (!volume || !path) return;
    WSIList *found = getLocalFSInfoVREX(filer, volume, directory, status);
    LocalFSInfo *fs = nullptr;
    for (WSIList *p = WSIList_getFirst(found); p && !fs; p = WSIList_getNext(p)) {
        auto *candidate = static_cast<LocalFSInfo *>(WSIList_getElement(p));
        if (candidate->absolutePath && strcasecmp(candidate->absolutePath, path) == 0) fs = candidate;
    }
    // Taking the match out first lets the free below drop only the other entries; from here fs is
    // ours until a node takes it.
    if (fs) WSIList_remove(found, fs);
    WSIList_free(found, [](void *f) { freeLocalFSInfo(static_cast<LocalFSInfo *>(f)); });
    if (checkStatus(status)) return freeLocalFSInfo(fs);
    if (!fs) return setULDARStatus(status, 0, "Device Proccessor: Failed to locate directory while updating cache");
    if (!addCompleteDeviceNode(fs, fs->absolutePath, DEVICE_KIND_LOCAL_FS, volumeNode, &entry->deviceLists, status))
        freeLocalFSInfo(fs);
}

// Takes name and parent from the node, so a new node must be linked under its parent before this
// is called. A null node or an empty bundle is skipped without touching the status, so callers can
// pass on a missing parent. When no new record was found, the node keeps its old one.
void refreshNode(Bundle &bundle, int kind, DeviceNode *node, ULDARStatus *status) {
    if (!node || !node->name || !bundle.info) return;
    if (kind == DEVICE_KIND_AGGREGATE) {
        AggregateInfo *a = getAggregateInfoVREX(bundle.info->aggregates.reply, node->name, node->members, status);
        if (!a) {
            if (!checkStatus(status))
                setULDARStatus(status, 0, "Device Proccessor: Failed to locate aggregate while updating cache");
            return;
        }
        setDeviceNodeRecord(node, kind, a->name, a);
    } else if (kind == DEVICE_KIND_VOLUME) {
        WSIList *found = WSIList_new();
        if (!found) return setULDARStatusMemory(status);
        getVolumeInfoVREX(bundle.info, node->name, node->parent, found, status);
        VolumeInfo *v = takeFirst<VolumeInfo>(found, freeVolumeInfo);
        // Stores the volume only when the status is good too. Otherwise it is freed and the
        // reader's own error stays; the "does not exist" text is set only if there was none.
        if (v && !checkStatus(status)) return setDeviceNodeRecord(node, kind, v->name, v);
        freeVolume(v);
        if (!checkStatus(status))
            setULDARStatus(status, 0, "Device Proccessor: Requested Volume does not exist in VREX result");
    } else if (kind == DEVICE_KIND_LUN) {
        WSIList *found = WSIList_new();
        if (!found) return setULDARStatusMemory(status);
        getLunInfoVREX(bundle.info, node->name, node->parent, found, status);
        LunInfo *l = takeFirst<LunInfo>(found, freeLunInfo);
        if (l && !checkStatus(status)) return setDeviceNodeRecord(node, kind, l->path, l);
        freeLun(l);
        if (!checkStatus(status))
            setULDARStatus(status, 0, "Device Proccessor: Requested LUN does not exist in VREX result");
    } else {
        setULDARStatus(status, 0, "Device Proccessor: Attempt to updated unsupported device type");
    }
}

}  // namespace cacheupd
