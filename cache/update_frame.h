// The frame every cache update runs in: re-reads done before any lock, the
// change applied to the entry under the list lock, and an entry whose change
// failed marked due so that the monitor rebuilds it whole.
#pragma once

#include <memory>

#include "apiclient/kestro_elem.h"
#include "cache/device_nodes.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/vrexinfo.h"

namespace cacheupd {

using TreePtr = std::unique_ptr<Element, kestro::ElemDeleter>;
using TextPtr = std::unique_ptr<char, decltype(&wsifree)>;

constexpr char kSource[] = "Filer Cache: ";

// Posts an update's failure under the cache's source.
void postFailure(const ULDARStatus *status);

// After a re-read failed: the tree is left as it is, but it no longer
// matches the system, so the entry is marked due; the failure is posted.
void rereadFailed(const Filer *filer, ULDARStatus *status);

// Holds `change(entry, status)` under the entry's lock; a failed change marks
// the entry due. Failures (of the lock too) are posted. Nothing happens
// without a filer.
template <class Change>
void applyToEntry(const Filer *filer, ULDARStatus *status, Change change) {
    if (!filer) return;
    CachedFilerEntry *entry = FilerCache_lockEntry(filer, status);
    if (!entry) return postFailure(status);
    change(entry, status);
    if (checkStatus(status)) entry->lastRefresh = 0;
    FilerCache_releaseEntry();
    postFailure(status);
}

// The record of a valid node of that kind, or null.
template <class Record>
Record *recordOf(DeviceNode *node, int kind) {
    return node && node->valid && node->kind == kind ? static_cast<Record *>(node->record) : nullptr;
}

// The first valid node of the kind named `name` (without case), or null.
inline DeviceNode *findNode(CachedFilerEntry *entry, int kind, const char *name) {
    return name ? findDeviceNodeByName(name, FilerCache_getCurrentDevices(kind, entry)) : nullptr;
}

// Unlinks and deletes a node with everything below it.
inline void removeNode(DeviceNode *node) {
    unlinkDeviceNode(node);
    deleteDeviceNode(node);
}

// The 7-Mode replies one update reads (one of the update bundles), freed
// together; `info` stays null until a read made it.
struct Bundle {
    Filer *filer;
    FilerVREXInfo *info = nullptr;
    Bundle(Filer *f, ULDARStatus *) : filer(f) {}
    ~Bundle();
    Bundle(const Bundle &) = delete;
    Bundle &operator=(const Bundle &) = delete;
};

// The volume bundle of one volume (with its containing aggregate). False with
// the status set.
bool readVolumeBundle(Bundle &bundle, const char *volume, ULDARStatus *status);
// "aggr-list-info" for one aggregate (with every disk, when withDisks). False
// with the status set.
bool readAggregate(Bundle &bundle, const char *aggregate, ULDARStatus *status, bool withDisks = false);
// The LUN bundle of one LUN path: with its volume bundle, or (lunOnly) the
// LUN queries alone. False with the status set.
bool readLunBundle(Bundle &bundle, const char *path, bool lunOnly, ULDARStatus *status);

// Reads the local file system at `path` (directory `directory` of the
// volume node's volume, or the whole volume when null) and adds it under the
// volume node; "Device Proccessor: Failed to locate directory while updating
// cache" when the system lists none there.
void addDirectoryNode(Filer *filer, CachedFilerEntry *entry, DeviceNode *volumeNode, const char *directory,
                      const char *path, ULDARStatus *status);

// The node's record re-read from the bundle: an aggregate (kind 3) over its
// plexes, a volume (kind 4) within its parent aggregate, a LUN (kind 6)
// within its parent volume.
void refreshNode(Bundle &bundle, int kind, DeviceNode *node, ULDARStatus *status);

}  // namespace cacheupd
