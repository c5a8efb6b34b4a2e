// Cache updates of volumes, LUNs, aggregates and disks.
#include <strings.h>

#include <memory>
#include <optional>

#include "cache/update_frame.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/disks.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/strutil.h"
#include "wbemuldari/volumes.h"

namespace {

using namespace cacheupd;

using VolumePtr = std::unique_ptr<VolumeInfo, decltype(&freeVolume)>;

// Zero stands for 7-Mode, where a volume node hangs under its aggregate; other values mean cluster
// mode, whose volumes are added with no parent node.
bool clustered(const Filer *filer) { return filer->filerType != 0; }

// A cluster-mode volume read afresh, or null with the status set.
VolumePtr readClusterVolume(Filer *filer, const char *name, ULDARStatus *status) {
    // The deleter is a function pointer, so VolumePtr has no default constructor and even a null
    // one has to be given freeVolume.
    VolumePtr none(nullptr, freeVolume);
    WSIList *found = WSIList_new();
    if (!found) return setULDARStatusMemory(status), std::move(none);
    getVolumeIterVREXCMode(filer, filer->serverInfo, name, found, status);
    VolumeInfo *v = nullptr;
    // Not entered when the query has already failed, and left at the first match. Names are
    // compared without regard to case, so asking for "Vol1" finds "vol1"; records with no name are
    // passed over.
    for (WSIList *p = WSIList_getFirst(found); p && !checkStatus(status) && !v; p = WSIList_getNext(p)) {
        auto *candidate = static_cast<VolumeInfo *>(WSIList_getElement(p));
        if (candidate->name && strcasecmp(candidate->name, name) == 0) v = candidate;
    }
    // The match has to leave the list before the list is freed, or the record to be returned would
    // go with the others.
    if (v) WSIList_remove(found, v);
    freeVolumeInfo(found);
    // A query that succeeds without a match becomes a failure here, so callers can take null to
    // mean that the status already holds a message. An error from the query itself keeps its own
    // message.
    if (!v && !checkStatus(status))
        setULDARStatus(status, 0, "Device Proccessor: Requested Volume does not exist in VREX result");
    return VolumePtr(checkStatus(status) ? (freeVolume(v), nullptr) : v, freeVolume);
}

// Puts a fresh record into the node; the node takes it.
void replaceRecord(DeviceNode *node, int kind, VolumePtr &record) {
    // The record must not be null, as its name is read right after the release. The node is given
    // the record's own name rather than the caller's string, so it shows the spelling the storage
    // system uses.
    VolumeInfo *v = record.release();
    setDeviceNodeRecord(node, kind, v->name, v);
}

}  // namespace

extern "C" {

WBEMULDARI_API void FilerCache_addVolume(Filer *filer, const char *name, ULDARStatus *status) {
    if (!filer) return;
    // Both calls run, left to right: the status must hold its message before postFailure is handed
    // it.
    if (!name) return setULDARStatus(status, 0, "Device Proccessor: Volume not found"), postFailure(status);
    if (clustered(filer)) {
        // Cluster-mode volumes stand on their own in the tree: the record is
        // all there is to add.
        VolumePtr v = readClusterVolume(filer, name, status);
        if (!v) return rereadFailed(filer, status);
        // The read from the storage system is finished before the entry is taken. The lambda holds
        // v by reference, so if the record is not handed over, v still owns it and frees it on
        // return.
        applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
            // A node that already exists keeps its place in the tree and only gets the new record,
            // so no second node of that name appears.
            if (DeviceNode *old = findNode(e, DEVICE_KIND_VOLUME, name)) return replaceRecord(old, DEVICE_KIND_VOLUME, v);
            // Ownership passes only on success; releasing earlier would leak the record when the
            // node cannot be added.
            if (addCompleteDeviceNode(v.get(), v->name, DEVICE_KIND_VOLUME, nullptr, &e->deviceLists, st))
                v.release();
        });
        return;
    }
    Bundle bundle(filer, status);
    if (!readVolumeBundle(bundle, name, status)) return rereadFailed(filer, status);
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        // The caller names only the volume; its aggregate comes from what was just read. That
        // aggregate must already be in the cache, because the new node needs it as parent.
        const char *aggrName = bundle.info->aggregates.name;
        DeviceNode *aggregate = findNode(e, DEVICE_KIND_AGGREGATE, aggrName);
        if (!aggregate) return setULDARStatus(st, 0, "Device Proccessor: Volume Aggregate not found");
        if (findNode(e, DEVICE_KIND_VOLUME, name)) {
            // Already there (a refresh saw it first): refresh it instead.
            refreshNode(bundle, DEVICE_KIND_AGGREGATE, aggregate, st);
            if (!checkStatus(st)) refreshNode(bundle, DEVICE_KIND_VOLUME, findNode(e, DEVICE_KIND_VOLUME, name), st);
            return;
        }
        // The node is added by name first and filled from the bundle afterwards: the aggregate is
        // refreshed first, and the volume only if that worked.
        DeviceNode *node = addNamedDeviceNode(name, DEVICE_KIND_VOLUME, aggregate, &e->deviceLists, st);
        if (!node) return;
        refreshNode(bundle, DEVICE_KIND_AGGREGATE, aggregate, st);
        if (!checkStatus(st)) refreshNode(bundle, DEVICE_KIND_VOLUME, node, st);
        // Its root directory, read while the entry is held: the listing needs
        // the volume record just cached.
        TextPtr root(prependText("/vol/", name), wsifree);
        if (!root) setULDARStatusMemory(st);
        // Skipped if a refresh or the path allocation failed. For a volume "home" the directory
        // added is "/vol/home".
        if (!checkStatus(st)) addDirectoryNode(filer, e, node, nullptr, root.get(), st);
        // A failure in any step since the node was added takes it out again, so no half-filled
        // volume stays listed. The refresh of the aggregate is not undone.
        if (checkStatus(st)) removeNode(node);
    });
}

WBEMULDARI_API void FilerCache_modifyVolume(Filer *filer, const char *name, ULDARStatus *status) {
    if (!filer) return;
    if (clustered(filer)) {
        // A null name gives a null record without a status, which the next line turns into a
        // failure; a failed read has set its own message and keeps it.
        VolumePtr v = name ? readClusterVolume(filer, name, status) : VolumePtr(nullptr, freeVolume);
        if (!v && !checkStatus(status)) setULDARStatus(status, 0, "Device Proccessor: Volume not found in the cache");
        if (!v) return rereadFailed(filer, status);
        applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
            // Unlike the add, a missing node is a failure here and is not created; v then frees
            // the unused record.
            DeviceNode *node = findNode(e, DEVICE_KIND_VOLUME, name);
            if (!node) return setULDARStatus(st, 0, "Device Proccessor: Volume not found in the cache");
            replaceRecord(node, DEVICE_KIND_VOLUME, v);
        });
        return;
    }
    Bundle bundle(filer, status);
    if (!name) return setULDARStatus(status, 0, "Device Proccessor: Volume not found"), postFailure(status);
    if (!readVolumeBundle(bundle, name, status)) return rereadFailed(filer, status);
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *node = findNode(e, DEVICE_KIND_VOLUME, name);
        if (!node) return setULDARStatus(st, 0, "Device Proccessor: Volume not found");
        // The aggregate is refreshed along with the volume, since a change to one of its volumes
        // can alter its space. It is taken from the tree, not looked up by name.
        refreshNode(bundle, DEVICE_KIND_AGGREGATE, node->parent, st);
        if (!checkStatus(st)) refreshNode(bundle, DEVICE_KIND_VOLUME, node, st);
    });
}

WBEMULDARI_API void FilerCache_deleteVolume(Filer *filer, const char *name, ULDARStatus *status) {
    if (!filer) return;
    // 7-Mode: the aggregate got the volume's space back. Which aggregate is
    // known only from the cache, so it is looked up first and read unlocked.
    TextPtr aggrName(nullptr, wsifree);
    if (!clustered(filer)) {
        // This first visit changes nothing in the cache. The name is copied because it is used
        // after the visit ends. A volume the cache does not know ends the call here, before
        // anything is asked of the storage system.
        applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
            DeviceNode *node = findNode(e, DEVICE_KIND_VOLUME, name);
            if (!node) return setULDARStatus(st, 0, "Device Proccessor: Volume not found");
            if (node->parent && node->parent->name) aggrName.reset(wsistrdup(node->parent->name));
        });
        if (checkStatus(status)) return;
    }
    // Stays empty in cluster mode, or when no aggregate name was found; the volume is then removed
    // without any reading.
    std::optional<Bundle> bundle;
    if (aggrName) bundle.emplace(filer, status);
    bool reread = bundle && readAggregate(*bundle, aggrName.get(), status);
    // A failed read returns ahead of the removal below, so that removal is not reached.
    if (bundle && !reread) return rereadFailed(filer, status);
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        // Looked up again, because the entry was let go between the two visits and the node seen
        // in the first may have been replaced or removed.
        DeviceNode *node = findNode(e, DEVICE_KIND_VOLUME, name);
        if (!node) return setULDARStatus(st, 0, "Device Proccessor: Volume not found");
        // Fetched before the removal, after which the volume's node should no longer be read.
        DeviceNode *aggregate = node->parent;
        removeNode(node);
        if (reread) refreshNode(*bundle, DEVICE_KIND_AGGREGATE, aggregate, st);
    });
}

WBEMULDARI_API void FilerCache_onlineVolume(Filer *filer, const char *name, int online, ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        // A null record stands for a missing node as well, so the one test below covers both.
        auto *v = recordOf<VolumeInfo>(findNode(e, DEVICE_KIND_VOLUME, name), DEVICE_KIND_VOLUME);
        if (!v) return setULDARStatus(st, 0, "Device Proccessor: Volume not found");
        v->isOnline = online ? 1 : 0;
    });
}

WBEMULDARI_API void FilerCache_deleteLUN(Filer *filer, const char *path, ULDARStatus *status) {
    if (!filer) return;
    TextPtr volume(getVolumeNameFromLUNPath(path, status), wsifree);
    if (!volume) {
        setULDARStatus(status, 0, "Device Proccessor: Could not retrieve Volume name from Lun path");
        return postFailure(status);
    }
    // The volume's free space changed with the LUN gone: read it again first.
    Bundle bundle(filer, status);
    // One of two reads takes place: cluster mode fills fresh, 7-Mode fills the bundle. Later a
    // non-null fresh tells the lambda which one it was.
    VolumePtr fresh(nullptr, freeVolume);
    if (clustered(filer) ? !(fresh = readClusterVolume(filer, volume.get(), status))
                         : !readVolumeBundle(bundle, volume.get(), status))
        return rereadFailed(filer, status);
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *lun = findNode(e, DEVICE_KIND_LUN, path);
        if (!lun) return setULDARStatus(st, 0, "Device Proccessor: LUN not found");
        // The parent node is preferred while it is still valid; otherwise the volume is searched
        // by the name taken from the path. This has to come before the removal, as it reads the
        // LUN's node.
        DeviceNode *volumeNode = lun->parent && lun->parent->valid ? lun->parent
                                                                   : findNode(e, DEVICE_KIND_VOLUME, volume.get());
        removeNode(lun);
        // The LUN is already gone from the cache at this point and stays gone, even though the
        // call reports a failure.
        if (!volumeNode) return setULDARStatus(st, 0, "Device Proccessor: Volume not found in the cache");
        if (fresh) return replaceRecord(volumeNode, DEVICE_KIND_VOLUME, fresh);
        refreshNode(bundle, DEVICE_KIND_AGGREGATE, volumeNode->parent, st);
        if (!checkStatus(st)) refreshNode(bundle, DEVICE_KIND_VOLUME, volumeNode, st);
    });
}

WBEMULDARI_API void FilerCache_onlineLUN(Filer *filer, const char *path, int value, ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        auto *lun = recordOf<LunInfo>(findNode(e, DEVICE_KIND_LUN, path), DEVICE_KIND_LUN);
        if (!lun) return setULDARStatus(st, 0, "Device Proccessor: LUN not found");
        // Stored as given, whereas the volume and aggregate versions reduce the value to 0 or 1.
        lun->isOnline = value;
    });
}

WBEMULDARI_API void FilerCache_addAggregate(Filer *filer, const char *name, ULDARStatus *status) {
    if (!filer) return;
    Bundle bundle(filer, status);
    if (!readAggregate(bundle, name, status, true)) return rereadFailed(filer, status);
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *node = findNode(e, DEVICE_KIND_AGGREGATE, name);
        // Remembers whether this call made the node. If the refresh fails, only a node made here
        // is removed; one that was there before stays.
        bool added = !node;
        if (added && !(node = addNamedDeviceNode(name, DEVICE_KIND_AGGREGATE, nullptr, &e->deviceLists, st)))
            return;
        refreshNode(bundle, DEVICE_KIND_AGGREGATE, node, st);
        if (added && checkStatus(st)) removeNode(node);
    });
}

WBEMULDARI_API void FilerCache_modifyAggregate(Filer *filer, const char *name, ULDARStatus *status) {
    if (!filer) return;
    Bundle bundle(filer, status);
    if (!readAggregate(bundle, name, status, true)) return rereadFailed(filer, status);
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *node = findNode(e, DEVICE_KIND_AGGREGATE, name);
        if (!node) return setULDARStatus(st, 0, "Device Proccessor: Aggregate not found");
        refreshNode(bundle, DEVICE_KIND_AGGREGATE, node, st);
    });
}

WBEMULDARI_API void FilerCache_deleteAggregate(Filer *filer, const char *name, ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *aggregate = findNode(e, DEVICE_KIND_AGGREGATE, name);
        if (!aggregate) return setULDARStatus(st, 0, "Device Proccessor: Aggregate not found");
        // Its disks go with its RAID groups: the next refresh lists them again
        // wherever they now are (as spares, mostly).
        WSIList *volumes = FilerCache_getCurrentDevices(DEVICE_KIND_VOLUME, e);
        // Volumes are matched by their parent pointer, not by name, and go before the aggregate
        // they point to.
        for (WSIList *p = firstValidNode(volumes); p; p = nextValidNode(p)) {
            auto *v = static_cast<DeviceNode *>(WSIList_getElement(p));
            if (v->parent == aggregate) removeNode(v);
        }
        removeNode(aggregate);
    });
}

WBEMULDARI_API void FilerCache_onlineAggregate(Filer *filer, const char *name, int value, ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        auto *a = recordOf<AggregateInfo>(findNode(e, DEVICE_KIND_AGGREGATE, name), DEVICE_KIND_AGGREGATE);
        if (!a) return setULDARStatus(st, 0, "Device Proccessor: Aggregate not found");
        a->isOnline = value ? 1 : 0;
    });
}

WBEMULDARI_API void FilerCache_renameAggregate(Filer *filer, const char *oldName, const char *newName,
                                               ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *node = findNode(e, DEVICE_KIND_AGGREGATE, oldName);
        auto *a = recordOf<AggregateInfo>(node, DEVICE_KIND_AGGREGATE);
        if (!a) return setULDARStatus(st, 0, "Device Proccessor: Aggregate not found");
        // The copy is made before the old name is freed, so running out of memory leaves the
        // aggregate under its old name. A null new name ends the same way.
        char *copy = newName ? wsistrdup(newName) : nullptr;
        if (!copy) return setULDARStatus(st, 0, "Device Proccessor: Insufficient memory");
        wsifree(a->name);
        a->name = copy;
        // Record and node share the one string. Both must be set, or the node could go on pointing
        // at the name just freed.
        node->name = copy;
    });
}

WBEMULDARI_API void FilerCache_changeDiskState(Filer *filer, const char *disk, const char *raidState,
                                               ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        auto *d = recordOf<DiskInfo>(findNode(e, DEVICE_KIND_DISK, disk), DEVICE_KIND_DISK);
        if (!d) return setULDARStatus(st, 0, "Device Proccessor: Disk not found");
        // This calls the function that works on a disk record, not the exported one it stands in;
        // the record is changed in place and nothing is read from the storage system.
        changeDiskState(raidState, d, st);
    });
}

}  // extern "C"
