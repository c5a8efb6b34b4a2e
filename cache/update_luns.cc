// Cache updates that re-read LUNs, initiator groups, directories, shares and
// quotas from the storage system and place them in the tree.
#include <string.h>

#include "cache/tree_levels.h"
#include "cache/update_frame.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/igroups.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/shares.h"
#include "wbemuldari/strutil.h"
#include "wbemuldari/volumes.h"

namespace {

using namespace cacheupd;

// Brings cached LUNs, initiator groups, directories, shares and quotas back in line with the
// storage system by reading them again. In 7-Mode a LUN or group is read first, without the lock,
// and the result is applied under it; cluster mode, directories, shares and quotas call their
// reader or level builder with the lock held. Adding or modifying a LUN also refreshes the volume
// above it, and in 7-Mode the aggregate. Updates of a share or quota delete the old node and then
// add it again.
constexpr char kNoVolumeName[] = "Device Proccessor: Could not retrieve Volume name from Lun path";

bool clustered(const Filer *filer) { return filer->filerType != 0; }

// The volume part of a LUN path, or null with the update's own text.
TextPtr volumeOfPath(const char *path, ULDARStatus *status) {
    // A null path leaves own.message null and so ends in the kNoVolumeName branch, like a path
    // without a volume part. The private status must stay uncleared until its message has been
    // compared.
    ULDARStatus own = {1, nullptr};
    TextPtr volume(path ? getVolumeNameFromLUNPath(path, &own) : nullptr, wsifree);
    // A path without a volume part gets the update's own text; a lack of
    // memory keeps its own, so that the caller can tell the two apart.
    if (!volume && own.message && strcmp(own.message, "Insufficient memory") == 0)
        setULDARStatusMemory(status);
    else if (!volume)
        setULDARStatus(status, 0, kNoVolumeName);
    clearULDARStatus(&own);
    return volume;
}

// Places the cluster-mode LUN under its volume node as the build does,
// replacing the node of the same path when there is one.
void placeClusterLun(Filer *filer, CachedFilerEntry *e, const char *path, ULDARStatus *status) {
    // The builder adds a node, so the old one has to go first or the path would be in the tree
    // twice. If the build then fails, the LUN stays absent until the entry, now due, is rebuilt.
    if (DeviceNode *old = findNode(e, DEVICE_KIND_LUN, path)) removeNode(old);
    buildLUNLevelCMode(filer, &e->deviceLists, path, status);
}

// Re-reads the LUN's aggregate, volume and LUN nodes, in that order.
void refreshLunAndVolume(Bundle &bundle, DeviceNode *lun, ULDARStatus *status) {
    // Parents come first because refreshNode reads a volume within its parent node and a LUN
    // within its volume, and should find those up to date. A LUN without a parent passes null
    // twice, which refreshNode ignores, and is refreshed alone.
    DeviceNode *volume = lun->parent;
    refreshNode(bundle, DEVICE_KIND_AGGREGATE, volume ? volume->parent : nullptr, status);
    if (!checkStatus(status)) refreshNode(bundle, DEVICE_KIND_VOLUME, volume, status);
    if (!checkStatus(status)) refreshNode(bundle, DEVICE_KIND_LUN, lun, status);
}

// Cluster mode re-reads the volume first, then the LUN; `placeLun` false
// only refreshes the volume.
void clusterLunChange(Filer *filer, const char *path, const char *volumeName, bool placeLun, bool mustExist,
                      ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *volume = findNode(e, DEVICE_KIND_VOLUME, volumeName);
        if (!volume) return setULDARStatus(st, 0, "Device Proccessor: Volume not found in the cache");
        // Checked before the volume is read again, so a LUN that is not cached fails with the tree
        // unchanged.
        if (mustExist && !findNode(e, DEVICE_KIND_LUN, path))
            return setULDARStatus(st, 0, "Device Proccessor: LUN not found in the cache");
        buildVolumeCacheCMode(filer, filer->serverInfo, &e->deviceLists, 1, volume, st);
        if (!checkStatus(st) && placeLun) placeClusterLun(filer, e, path, st);
    });
}

}  // namespace

extern "C" {

WBEMULDARI_API void FilerCache_addLUN(Filer *filer, const char *path, ULDARStatus *status) {
    if (!filer) return;
    TextPtr volume = volumeOfPath(path, status);
    if (!volume) return postFailure(status);
    if (clustered(filer)) return clusterLunChange(filer, path, volume.get(), true, false, status);
    Bundle bundle(filer, status);
    if (!readLunBundle(bundle, path, false, status)) return rereadFailed(filer, status);
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *volumeNode = findNode(e, DEVICE_KIND_VOLUME, volume.get());
        if (!volumeNode) return setULDARStatus(st, 0, "Device Proccessor: Failed to find LUN volume");
        // Adding a LUN that is already cached refreshes its node instead of making a second one.
        // If that fails the old node stays, whereas a new one is removed below.
        if (DeviceNode *old = findNode(e, DEVICE_KIND_LUN, path)) return refreshLunAndVolume(bundle, old, st);
        DeviceNode *lun = addNamedDeviceNode(path, DEVICE_KIND_LUN, volumeNode, &e->deviceLists, st);
        if (!lun) return;
        refreshLunAndVolume(bundle, lun, st);
        // A node that may hold only its name must not be left behind when the refresh failed. It
        // had to exist before, because refreshNode takes path and parent from it.
        if (checkStatus(st)) removeNode(lun);
    });
}

WBEMULDARI_API void FilerCache_modifyLUN(Filer *filer, const char *path, ULDARStatus *status) {
    if (!filer) return;
    TextPtr volume = volumeOfPath(path, status);
    // 7-Mode uses the volume name only as a check of the path; the volume it refreshes is the LUN
    // node's parent.
    if (!volume) return postFailure(status);
    if (clustered(filer)) return clusterLunChange(filer, path, volume.get(), true, true, status);
    Bundle bundle(filer, status);
    if (!readLunBundle(bundle, path, false, status)) return rereadFailed(filer, status);
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *lun = findNode(e, DEVICE_KIND_LUN, path);
        if (!lun) return setULDARStatus(st, 0, "Device Proccessor: LUN not found");
        refreshLunAndVolume(bundle, lun, st);
    });
}

WBEMULDARI_API void FilerCache_updateLUNMappingState(Filer *filer, const char *path, ULDARStatus *status) {
    if (!filer) return;
    if (clustered(filer)) {
        TextPtr volume = volumeOfPath(path, status);
        if (!volume) return postFailure(status);
        applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
            DeviceNode *lun = findNode(e, DEVICE_KIND_LUN, path);
            if (!lun) return setULDARStatus(st, 0, "Device Proccessor: LUN not found in the cache");
            placeClusterLun(filer, e, path, st);
        });
        return;
    }
    Bundle bundle(filer, status);
    // Only the LUN node is refreshed here, so the bundle without the volume replies is enough.
    if (!readLunBundle(bundle, path, true, status)) return rereadFailed(filer, status);
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *lun = findNode(e, DEVICE_KIND_LUN, path);
        if (!lun) return setULDARStatus(st, 0, "Device Proccessor: LUN not found");
        refreshNode(bundle, DEVICE_KIND_LUN, lun, st);
    });
}

WBEMULDARI_API void FilerCache_addIGroup(Filer *filer, const char *group, ULDARStatus *status) {
    if (!filer) return;
    if (clustered(filer)) {
        applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
            buildIGroupTreeCMode(filer, &e->deviceLists, group, st);
        });
        return;
    }
    VREXResult groups{};
    TreePtr request(createVerboseAPI(group, "initiator-group-name", "igroup-list-info", 0, status));
    if (request)
        runAPI(request.get(), filer->serverInfo, group, "initiator-group-name", "initiator-group-info",
               "initiator-groups", &groups, status);
    if (checkStatus(status)) {
        clearVREXResult(&groups);
        return rereadFailed(filer, status);
    }
    // The reply in groups has to outlive this call, because the group is parsed from it under the
    // lock; it is cleared afterwards, as on the early return above.
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *old = findNode(e, DEVICE_KIND_IGROUP, group);
        DeviceNode *node = old ? old : addNamedDeviceNode(group, DEVICE_KIND_IGROUP, nullptr, &e->deviceLists, st);
        if (!node) return;
        IGroupInfo *g = getIGroupInfoVREX(filer, groups.reply, nullptr, group, st);
        if (g && !checkStatus(st)) {
            setDeviceNodeRecord(node, DEVICE_KIND_IGROUP, g->name, g);
            return;
        }
        freeIGroup(g);
        if (!checkStatus(st)) setULDARStatus(st, 0, "Device Proccessor: Failed to locate igroup while updating cache");
        // Only a node made by this call is taken out; one that was cached before keeps its old
        // record.
        if (!old) removeNode(node);
    });
    clearVREXResult(&groups);
}

WBEMULDARI_API void FilerCache_addDir(Filer *filer, const char *volume, const char *directory,
                                      ULDARStatus *status) {
    if (!filer || !volume) return;
    TextPtr path(makeAbsolutePath(volume, directory), wsifree);
    if (!path) return;
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        char *volumePart = nullptr, *dirPart = nullptr;
        // The joined path is split again so that the names used for the lookup and the read come
        // from the same text that the directory is later matched by.
        decodeVolDirName(path.get(), &volumePart, &dirPart);
        TextPtr volumeName(volumePart, wsifree), dirName(dirPart, wsifree);
        DeviceNode *volumeNode = findNode(e, DEVICE_KIND_VOLUME, volumeName.get());
        // A volume not in the cache (or not read yet) changes nothing.
        if (!recordOf<VolumeInfo>(volumeNode, DEVICE_KIND_VOLUME)) return;
        addDirectoryNode(filer, e, volumeNode, dirName.get(), path.get(), st);
    });
}

WBEMULDARI_API void FilerCache_addShare(Filer *filer, const char *share, ShareInfo *description,
                                        ULDARStatus *status) {
    if (!filer) return;
    // The description names the share; one without a name takes the given one.
    if (description && !description->name && share) {
        description->name = wsistrdup(share);
        if (!description->name) return setULDARStatusMemory(status), postFailure(status);
    }
    // The description wins over the argument: share "a" with a description named "b" reads "b".
    // Without either name the builder is asked for all shares.
    const char *name = description && description->name ? description->name : share;
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        buildShareLevel(filer, &e->deviceLists, name, st);
    });
}

WBEMULDARI_API void FilerCache_updateShare(Filer *filer, const char *share, ShareInfo *description,
                                           ULDARStatus *) {
    // Both steps are best effort; a share that could not be read again comes
    // back with the next refresh.
    ULDARStatus own{1, nullptr};
    // Chooses the name as FilerCache_addShare does, so the share deleted is the one built again.
    // The private status is cleared before the second step because the builder does nothing on a
    // failed one. The caller's status is never touched; failures of either step are only posted.
    FilerCache_deleteShare(filer, description && description->name ? description->name : share, nullptr, &own);
    clearULDARStatus(&own);
    FilerCache_addShare(filer, share, description, &own);
    clearULDARStatus(&own);
}

WBEMULDARI_API void FilerCache_addQuota(Filer *filer, const char *path, ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        buildQuotaLevel(filer, &e->deviceLists, path, st);
    });
}

WBEMULDARI_API void FilerCache_modifyQuota(Filer *filer, const char *name, ULDARStatus *) {
    ULDARStatus own{1, nullptr};
    // Deleting first gives the old limit back to the cached volume before the quota is read again.
    // A failed delete is posted and cleared, so the add still runs.
    FilerCache_deleteQuota(filer, name, &own);
    clearULDARStatus(&own);
    FilerCache_addQuota(filer, name, &own);
    clearULDARStatus(&own);
}

}  // extern "C"
