// Filling the 7-Mode reply bundle. Every step runs only while the status
// reports no failure; a constructor whose status failed frees what it built,
// so a caller never sees half a bundle.
#include "invoke/bundles.h"

#include <wbemuldari/element.h>
#include <wbemuldari/luns.h>
#include <wbemuldari/perf.h>
#include <wbemuldari/pool.h>
#include <wbemuldari/system.h>
#include <wbemuldari/volumes.h>

#include "dispatch/pool.h"
#include "invoke/vrexinfo.h"

namespace {

// Fetches the list replies of a 7-Mode system and gathers them in one FilerVREXInfo. The load
// functions each add a part, chiefly through fetch, which sends one list request; bulk runs then
// query details per object, working from a list fetched earlier. The constructors create a bundle,
// run one or more loaders in order and return it, or free it and return null on failure. The
// shared status links the steps: once it has failed, the loaders still to come do nothing.
int alwaysGoOn(ULDARStatus *) { return 1; }

// Covers a bundle that could not be created as well as an earlier failure, which lets callers
// chain loaders without a test between them.
bool goOn(const ULDARStatus *status, const FilerVREXInfo *info) {
    return info && checkStatus(status) == 0;
}

// One list API into one kept result.
void fetch(ULDARStatus *status, FilerVREXInfo *info, const char *name, const char *requestTag,
           const char *api, int verbose, const char *nameTag, const char *elementTag,
           const char *arrayTag, VREXResult *into) {
    if (!goOn(status, info)) return;
    Element *request = createVerboseAPI(name, requestTag, api, verbose, status);
    if (!request) return;
    runAPI(request, info->server, name, nameTag, elementTag, arrayTag, into, status);
    // The request is freed whether or not the call succeeded; the reply is kept in the bundle's
    // own result.
    freeElement(request);
}

// A bundle for one update: its one fetch sequence, then null when it failed.
FilerVREXInfo *single(Filer *filer, ServerInfo *server, ULDARStatus *status,
                      void (*fill)(ULDARStatus *, const char *, FilerVREXInfo *),
                      const char *name) {
    FilerVREXInfo *info = newFilerVREXInfo(filer, server, 1, alwaysGoOn, status);
    // The bundle is not tested for null here because the loaders do that themselves. The single
    // status check below then covers both creation and loading.
    if (fill) fill(status, name, info);
    if (checkStatus(status)) {
        freeFilerVREXInfo(info);
        return nullptr;
    }
    return info;
}

void loadAggregateAndAllDisks(ULDARStatus *status, const char *name, FilerVREXInfo *info) {
    loadVREXAggregates(status, name, info);
    // The name belongs to an aggregate, not to a disk, so null is passed here and every disk is
    // fetched.
    loadVREXDisks(status, nullptr, info);
}

}  // namespace

void loadVREXAggregates(ULDARStatus *status, const char *name, FilerVREXInfo *info) {
    // The member's address is taken only from a bundle that exists; for a null one, fetch returns
    // before it uses the target.
    fetch(status, info, name, "aggregate", "aggr-list-info", 1, "name", "aggr-info", "aggregates",
          info ? &info->aggregates : nullptr);
}

void loadVREXDisks(ULDARStatus *status, const char *name, FilerVREXInfo *info) {
    fetch(status, info, name, "disk", "disk-list-info", 0, "name", "disk-detail-info",
          "disk-details", info ? &info->disks : nullptr);
}

void loadVREXVolumes(ULDARStatus *status, const char *name, FilerVREXInfo *info) {
    if (!goOn(status, info)) return;
    // The name is kept in a local until the list and the bulk run have succeeded, so each failure
    // path below has to free it.
    char *root = getRootVolumeNameVREX(info->server, status);
    if (checkStatus(status)) {
        wsifree(root);
        return;
    }
    fetch(status, info, name, "volume", "volume-list-info", 0, "name", "volume-info", "volumes",
          &info->volumes);
    // The bulk run reads its volumes from the reply just fetched, so it has to come second and
    // only after a success.
    if (checkStatus(status) == 0) {
        info->volumeBulk = VREXBlast_volumeData(info->filer, info->volumes.reply, nullptr,
                                                info->threadCount, info->continueCheck, status);
    }
    if (checkStatus(status)) {
        wsifree(root);
        return;
    }
    // Any earlier name is freed before it is replaced, so loading volumes twice into one bundle
    // leaks nothing. From here on the bundle owns the new name.
    wsifree(info->rootVolumeName);
    info->rootVolumeName = root;
}

void loadVREXLuns(ULDARStatus *status, const char *path, FilerVREXInfo *info) {
    // This test is needed in addition to the one in fetch, because the addresses of the bundle's
    // members are formed in the calls below.
    if (!info) return;
    fetch(status, info, path, "path", "lun-list-info", 0, "path", "lun-info", "luns", &info->luns);
    fetch(status, info, path, "path", "lun-stats-list-info", 0, "path", "lun-stats-info",
          "lun-stats", &info->lunStats);
    // The list may already carry what the per-LUN calls would fetch.
    if (goOn(status, info) && !areRequiredLUNTagsPresent(info->luns.reply))
        info->lunBulk = VREXBlast_LUNData(info->filer, info->luns.reply, info->threadCount,
                                          info->continueCheck, status);
}

void loadVREXIGroups(ULDARStatus *status, const char *name, FilerVREXInfo *info) {
    if (!info) return;
    fetch(status, info, name, "initiator-group-name", "igroup-list-info", 0,
          "initiator-group-name", "initiator-group-info", "initiator-groups", &info->igroups);
    // Asking for one named group skips the mapping run, so that case needs no LUN list in the
    // bundle.
    if (!name && goOn(status, info))
        info->igroupBulk = VREXBlast_IGroupData(info->filer, info->luns.reply, info->threadCount,
                                                info->continueCheck, status);
}

void loadVREXVolumeReserve(ULDARStatus *status, const char *name, FilerVREXInfo *info) {
    if (!goOn(status, info)) return;
    char *version = nullptr;
    int32_t major = 0, minor = 0, third = 0, clustered = 0;
    getSystemVersionVREX(info->filer, &version, &major, &minor, &third, &clustered, status);
    if (checkStatus(status) == 0) {
        // Just one of two results is filled: a non-clustered 8.2 gets reserveBulk, whereas 8.1 or
        // a clustered 8.2 gets reserveInstances. Readers have to be ready for either.
        if (major == 8 && minor == 2 && !clustered) {
            info->reserveBulk = VREXBlast_RAWVolumeReserveData(
                info->filer, info->volumes.reply, info->threadCount, info->continueCheck, status);
        } else if (Element *request = prepareRAWVolumeReserveInfoAPI(info->filer, name, status)) {
            // The request can exist although preparing it set a failure. It is not sent then, but
            // still freed below.
            if (checkStatus(status) == 0)
                runAPI(request, info->server, name, "name", "instance-data", "instances",
                       &info->reserveInstances, status);
            freeElement(request);
        }
    }
    // Freed on success and failure alike, since the version text may have been set before a later
    // step failed.
    wsifree(version);
}

void loadVREXVolumeWithAggregate(ULDARStatus *status, const char *name, FilerVREXInfo *info) {
    // Without a name nothing is loaded, and the status stays as it was. A null name therefore does
    // not mean all volumes here, as it does for loadVREXVolumes.
    if (!name || !goOn(status, info)) return;
    loadVREXVolumes(status, name, info);
    if (checkStatus(status)) return;
    // A traditional volume has no containing aggregate: its aggregate bears
    // the volume's own name.
    const char *aggregate = getStringElement(info->volumes.element, "containing-aggregate");
    // The volume list has to be loaded first, because it supplies the aggregate's name. A volume
    // "vol0" with no containing aggregate leads to a request for aggregate "vol0".
    loadVREXAggregates(status, aggregate ? aggregate : name, info);
    loadVREXVolumeReserve(status, name, info);
}

FilerVREXInfo *newFilerVREXInfoAll(VREXContinueCheck continueCheck, uint16_t threadCount,
                                   Filer *filer, ServerInfo *server, ULDARStatus *status) {
    FilerVREXInfo *info = newFilerVREXInfo(filer, server, threadCount, continueCheck, status);
    // The order matters: the reserve run reads the volume list and the
    // mapping run the LUN list.
    loadVREXAggregates(status, nullptr, info);
    loadVREXDisks(status, nullptr, info);
    loadVREXVolumes(status, nullptr, info);
    loadVREXVolumeReserve(status, nullptr, info);
    loadVREXLuns(status, nullptr, info);
    loadVREXIGroups(status, nullptr, info);
    // One check at the end is enough, because after the first failure the remaining loaders return
    // without doing anything.
    if (checkStatus(status)) {
        freeFilerVREXInfo(info);
        return nullptr;
    }
    return info;
}

FilerVREXInfo *newFilerVREXInfoForAggregate(Filer *filer, ServerInfo *server, const char *name,
                                            ULDARStatus *status) {
    return single(filer, server, status, loadVREXAggregates, name);
}

FilerVREXInfo *newFilerVREXInfoForAggregateAndDisks(Filer *filer, ServerInfo *server,
                                                    const char *name, ULDARStatus *status) {
    // The name selects the aggregate only; the disks of the whole system are fetched with it.
    return single(filer, server, status, loadAggregateAndAllDisks, name);
}

FilerVREXInfo *newFilerVREXInfoForDisks(Filer *filer, ServerInfo *server, const char *name,
                                        ULDARStatus *status) {
    return single(filer, server, status, loadVREXDisks, name);
}

FilerVREXInfo *newFilerVREXInfoForVolume(Filer *filer, ServerInfo *server, const char *name,
                                         ULDARStatus *status) {
    // The bundle also gets the volume's aggregate, which the volume listing needs to place the
    // volume.
    return single(filer, server, status, loadVREXVolumeWithAggregate, name);
}

FilerVREXInfo *newFilerVREXInfoForLun(Filer *filer, ServerInfo *server, const char *path,
                                      ULDARStatus *status) {
    return single(filer, server, status, loadVREXLuns, path);
}

FilerVREXInfo *newFilerVREXInfoForLunAndVolume(Filer *filer, ServerInfo *server,
                                               const char *path, ULDARStatus *status) {
    // The volume's name is derived from the LUN path before a bundle is made; if that fails,
    // nothing is fetched.
    char *volume = getVolumeNameFromLUNPath(path, status);
    FilerVREXInfo *info = nullptr;
    if (checkStatus(status) == 0) {
        info = newFilerVREXInfo(filer, server, 1, alwaysGoOn, status);
        loadVREXLuns(status, path, info);
        // The LUNs and the volume parts fill different members of the same bundle. If the path
        // gave no volume name, this call adds nothing and the bundle holds the LUN part alone.
        loadVREXVolumeWithAggregate(status, volume, info);
    }
    // The name is needed only for the request and the lookups, so it is freed before the outcome
    // is judged.
    wsifree(volume);
    if (checkStatus(status)) {
        freeFilerVREXInfo(info);
        return nullptr;
    }
    return info;
}

FilerVREXInfo *newFilerVREXInfoForIGroup(Filer *filer, ServerInfo *server, const char *name,
                                         ULDARStatus *status) {
    // With a name given, the bundle holds the group list only, without LUNs or mappings.
    return single(filer, server, status, loadVREXIGroups, name);
}
