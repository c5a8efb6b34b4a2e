// The shared steps of the cache updates: posting, the 7-Mode re-reads and
// refreshing one node from them.
#include "cache/update_frame.h"

#include "wbemuldari/aggregates.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/volumes.h"

namespace cacheupd {

void postFailure(const ULDARStatus *status) {
    if (checkStatus(status) && status && status->message) postWarningMessage(kSource, status->message);
}

void rereadFailed(const Filer *filer, ULDARStatus *status) {
    ULDARStatus own{1, nullptr};
    if (CachedFilerEntry *entry = filer ? FilerCache_lockEntry(filer, &own) : nullptr) {
        entry->lastRefresh = 0;
        FilerCache_releaseEntry();
    }
    clearULDARStatus(&own);
    postFailure(status);
}

Bundle::~Bundle() {
    clearVREXResult(&info.volumes);
    clearVREXResult(&info.aggregates);
    wsifree(info.rootVolumeName);
}

bool readAggregate(Bundle &bundle, const char *aggregate, ULDARStatus *status) {
    TreePtr request(createVerboseAPI(aggregate, "aggregate", "aggr-list-info", 1, status));
    if (!request) return false;
    runAPI(request.get(), bundle.info.server, aggregate, "name", "aggr-info", "aggregates",
           &bundle.info.aggregates, status);
    return !checkStatus(status);
}

bool readVolumeBundle(Bundle &bundle, const char *volume, ULDARStatus *status) {
    // The listing marks the root volume by this name; a system that will not
    // name it only leaves the mark off.
    ULDARStatus own{1, nullptr};
    bundle.info.rootVolumeName = getRootVolumeNameVREX(bundle.info.server, &own);
    clearULDARStatus(&own);
    TreePtr request(createVerboseAPI(volume, "volume", "volume-list-info", 0, status));
    if (!request) return false;
    runAPI(request.get(), bundle.info.server, volume, "name", "volume-info", "volumes", &bundle.info.volumes,
           status);
    if (checkStatus(status)) return false;
    const char *aggregate = getStringElement(bundle.info.volumes.element, "containing-aggregate");
    return readAggregate(bundle, aggregate ? aggregate : volume, status);
}

void refreshNode(Bundle &bundle, int kind, DeviceNode *node, ULDARStatus *status) {
    if (!node || !node->name) return;
    if (kind == DEVICE_KIND_AGGREGATE) {
        AggregateInfo *a = getAggregateInfoVREX(bundle.info.aggregates.reply, node->name, node->members, status);
        if (!a) {
            if (!checkStatus(status))
                setULDARStatus(status, 0, "Device Proccessor: Failed to locate aggregate while updating cache");
            return;
        }
        setDeviceNodeRecord(node, kind, a->name, a);
    } else if (kind == DEVICE_KIND_VOLUME) {
        WSIList *found = WSIList_new();
        if (!found) return setULDARStatusMemory(status);
        getVolumeInfoVREX(&bundle.info, node->name, node->parent, found, status);
        WSIList *first = WSIList_getFirst(found);
        auto *v = first ? static_cast<VolumeInfo *>(WSIList_getElement(first)) : nullptr;
        if (v && !checkStatus(status)) {
            WSIList_remove(found, v);
            setDeviceNodeRecord(node, kind, v->name, v);
        } else if (!checkStatus(status)) {
            setULDARStatus(status, 0, "Device Proccessor: Requested Volume does not exist in VREX result");
        }
        freeVolumeInfo(found);
    } else {
        setULDARStatus(status, 0, "Device Proccessor: Attempt to updated unsupported device type");
    }
}

}  // namespace cacheupd
