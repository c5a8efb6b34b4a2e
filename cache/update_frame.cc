// The shared steps of the cache updates: posting, the 7-Mode re-reads and
// refreshing one node from them.
#include "cache/update_frame.h"

#include <strings.h>

#include "wbemuldari/aggregates.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/pool.h"
#include "wbemuldari/volumes.h"
#include "invoke/vrexinfo.h"

namespace cacheupd {

void postFailure(const ULDARStatus *status) {
    if (checkStatus(status) && status && status->message) postWarningMessage(kSource, status->message);
}

void rereadFailed(const Filer *filer, ULDARStatus *status) {
    ULDARStatus own{1, nullptr};
    if (filer) FilerCache_invalidateEntry(filer, &own);
    clearULDARStatus(&own);
    postFailure(status);
}

Bundle::Bundle(Filer *filer, ULDARStatus *status)
    : info(newFilerVREXInfo(filer, filer->serverInfo, 1, nullptr, status)) {}

Bundle::~Bundle() { freeFilerVREXInfo(info); }

namespace {

// Runs one list API asked for one object (named by paramTag in the request,
// by nameTag in the reply) into the bundle.
bool readOne(Bundle &bundle, const char *api, const char *paramTag, const char *wanted, const char *nameTag,
             const char *elementTag, const char *arrayTag, int verbose, VREXResult *result, ULDARStatus *status) {
    if (!bundle.info) return false;
    TreePtr request(createVerboseAPI(wanted, paramTag, api, verbose, status));
    if (!request) return false;
    runAPI(request.get(), bundle.info->server, wanted, nameTag, elementTag, arrayTag, result, status);
    return !checkStatus(status);
}

// The first record of a reader's new list, taken out of it, or null; the
// list and what else it held are freed.
template <class Record, class FreeList>
Record *takeFirst(WSIList *found, FreeList freeList) {
    WSIList *first = WSIList_getFirst(found);
    auto *r = first ? static_cast<Record *>(WSIList_getElement(first)) : nullptr;
    if (r) WSIList_remove(found, r);
    freeList(found);
    return r;
}

}  // namespace

bool readAggregate(Bundle &bundle, const char *aggregate, ULDARStatus *status) {
    return readOne(bundle, "aggr-list-info", "aggregate", aggregate, "name", "aggr-info", "aggregates", 1,
                   bundle.info ? &bundle.info->aggregates : nullptr, status);
}

bool readVolumeBundle(Bundle &bundle, const char *volume, ULDARStatus *status) {
    if (!bundle.info) return false;
    // The listing marks the root volume by this name; a system that will not
    // name it only leaves the mark off.
    ULDARStatus own{1, nullptr};
    wsifree(bundle.info->rootVolumeName);
    bundle.info->rootVolumeName = getRootVolumeNameVREX(bundle.info->server, &own);
    clearULDARStatus(&own);
    if (!readOne(bundle, "volume-list-info", "volume", volume, "name", "volume-info", "volumes", 0, &bundle.info->volumes,
                 status))
        return false;
    const char *aggregate = getStringElement(bundle.info->volumes.element, "containing-aggregate");
    return readAggregate(bundle, aggregate ? aggregate : volume, status);
}

bool readLuns(Bundle &bundle, const char *path, ULDARStatus *status) {
    if (!bundle.info ||
        !readOne(bundle, "lun-list-info", "path", path, "path", "lun-info", "luns", 0, &bundle.info->luns, status) ||
        !readOne(bundle, "lun-stats-list-info", "path", path, "path", "lun-stats-info", "lun-stats", 0,
                 &bundle.info->lunStats, status))
        return false;
    bundle.info->lunBulk = VREXBlast_LUNData(bundle.info->filer, bundle.info->luns.reply, 1, nullptr, status);
    return !checkStatus(status);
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
    if (fs) WSIList_remove(found, fs);
    WSIList_free(found, [](void *f) { freeLocalFSInfo(static_cast<LocalFSInfo *>(f)); });
    if (checkStatus(status)) return freeLocalFSInfo(fs);
    if (!fs) return setULDARStatus(status, 0, "Device Proccessor: Failed to locate directory while updating cache");
    if (!addCompleteDeviceNode(fs, fs->absolutePath, DEVICE_KIND_LOCAL_FS, volumeNode, &entry->deviceLists, status))
        freeLocalFSInfo(fs);
}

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
