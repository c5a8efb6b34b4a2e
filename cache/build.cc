// The full build of one storage system's cache entry: the per-system data,
// then the device tree of its family. It runs on a refresh thread and fills an
// entry that nobody else can see yet, so it takes no cache lock.
#include "cache/build.h"

#include <wbemuldari/disks.h>
#include <wbemuldari/element.h>
#include <wbemuldari/igroups.h>
#include <wbemuldari/ports.h>
#include <wbemuldari/system.h>
#include <wbemuldari/volumes.h>

#include "cache/device_nodes.h"
#include "cache/system_data.h"
#include "cache/tree_levels.h"
#include "invoke/bundles.h"
#include "invoke/vrexinfo.h"

namespace {

// Local file systems are always read with this many workers.
constexpr int kLocalFSWorkers = 10;

bool failed(const ULDARStatus *status) { return checkStatus(status) != 0; }

// One query of the per-system data: its failure never stops the others.
template <typename Fn>
void collect(Fn fn) {
    ULDARStatus st = {1, nullptr};
    fn(&st);
    clearULDARStatus(&st);
}

}  // namespace

void buildFilerSpecificData(ULDARStatus *status, ServerInfo *server, Filer *filer,
                            FilerSpecificData *data) {
    // Fields whose query failed keep their zero value in the fresh block.
    FilerSpecificData fresh = {};
    collect([&](ULDARStatus *st) {
        getSystemVersionVREX(filer, &fresh.versionText, &fresh.majorVersion, &fresh.minorVersion,
                             &fresh.thirdVersion, &fresh.clustered, st);
    });
    // The cluster form of each query follows what the system says it is,
    // not what its record says.
    const bool cluster = fresh.clustered != 0;
    collect([&](ULDARStatus *st) { fresh.sysInfo = getULDARSysInfoVREX(filer, st); });
    if (fresh.sysInfo) {
        // A release the limits table says nothing about keeps the limits an
        // unbuilt entry reports, not the fresh block's zeros: a limit of 0
        // tells the providers that not one volume or LUN fits the system.
        fresh.maxVolumes = kDefaultMaxVolumes;
        fresh.maxLuns = kDefaultMaxLuns;
        getVolLunLimits(fresh.sysInfo->systemModel, fresh.majorVersion, fresh.minorVersion,
                        filer->filerType, &fresh.maxVolumes, &fresh.maxLuns);
    }
    collect([&](ULDARStatus *st) { fresh.fcpNodeName = getFCPNodeNameVREX(server, st); });
    collect([&](ULDARStatus *st) { fresh.fcpStatus = getFCPStatusVREX(server, st); });
    collect([&](ULDARStatus *st) { fresh.iscsiStatus = getISCSIStatusVREX(server, st); });
    collect([&](ULDARStatus *st) {
        if (!cluster) {
            fresh.cifsServerInfo = getCIFSServerInfoVREX(server, st);
            return;
        }
        fresh.cifsServerInfo = getCIFSServerInfoVREXCMode(server, st);
        if (fresh.cifsServerInfo && !failed(st))
            getCIFSVersionsVREXCMode(server, st, fresh.cifsServerInfo);
    });
    collect([&](ULDARStatus *st) { fresh.nfsStatus = getNFSStatusVREX(server, st); });
    collect([&](ULDARStatus *st) {
        fresh.cfStatus = cluster ? getCFStatusVREXCMode() : getCFStatusVREX(server, st);
    });
    collect([&](ULDARStatus *st) {
        fresh.fileSystemStatus =
            int16_t(cluster ? getFileSystemStatusVREXCMode() : getFileSystemStatusVREX(server, st));
    });
    collect([&](ULDARStatus *st) {
        fresh.hasSpares = cluster ? getSparesVREXCMode() : getSparesVREX(server, st);
    });
    collect([&](ULDARStatus *st) { fresh.ipInterfaces = getIPInfoVREX(st, filer); });
    collect([&](ULDARStatus *st) {
        fresh.fcTargetPorts =
            cluster ? getFCPInterfaceInfoVREXCMode(filer, st) : getFCPInterfaceInfoVREX(filer, st);
    });
    collect([&](ULDARStatus *st) {
        fresh.iscsiEndpoints = cluster ? getISCSIInterfaceInfoVREXCMode(filer, st)
                                       : getISCSIInterfaceInfoVREX(filer, st);
    });
    collect([&](ULDARStatus *st) {
        if (cluster)
            getSystemRAIDConfigVREXCMode(server, &fresh);
        else
            getSystemRAIDConfigVREX(server, &fresh, st);
    });
    freeFilerSpecificData(data, filer);
    *data = fresh;
}

void buildDeviceTree(ULDARStatus *status, Filer *filer, ServerInfo *server, uint16_t workers,
                     VREXContinueCheck continueCheck, FilerDeviceLists *lists) {
    FilerVREXInfo *info = newFilerVREXInfoAll(continueCheck, workers, filer, server, status);
    if (!info) {
        freeFilerDeviceLists(lists);
        return;
    }
    // The groups, the iSCSI node name and its state are worth having but
    // never worth failing the tree for.
    addIGroupTree(info, lists, status);
    addIGroupDevices(info, lists, status);
    clearULDARStatus(status);
    wsifree(lists->iscsiNodeName);
    lists->iscsiNodeName = getISCSINodeNameVREX(status, server);
    clearULDARStatus(status);
    lists->iscsiNodeState = getNodeState(status, filer);
    clearULDARStatus(status);

    addAggregateTree(getChildElement(info->aggregates.reply, "aggregates"), lists, status);
    addAggregateDevices(info, lists, status);
    buildVolumeLevel(info, lists, status);
    buildLUNLevel(info, lists, status);
    wsifree(lists->rootVolumeName);
    lists->rootVolumeName = takeRootVolumeName(info);
    buildLocalFSLevel(filer, lists, kLocalFSWorkers, continueCheck, status);
    buildShareLevel(filer, lists, nullptr, status);
    // The entry keeps whatever levels were built.
    clearULDARStatus(status);
    freeFilerVREXInfo(info);
}

void buildDeviceTreeCMode(ULDARStatus *status, ServerInfo *server, Filer *filer,
                          VREXContinueCheck continueCheck, FilerDeviceLists *lists) {
    wsifree(lists->iscsiNodeName);
    lists->iscsiNodeName = getISCSINodeNameVREX(status, server);
    clearULDARStatus(status);
    wsifree(lists->rootVolumeName);
    lists->rootVolumeName = getRootVolumeNameVREX(server, status);
    buildVolumeCacheCMode(filer, server, lists, 0, nullptr, status);
    buildSnapshotLevelCMode(filer, lists, status);
    buildLocalFSLevel(filer, lists, kLocalFSWorkers, continueCheck, status);
    buildShareLevel(filer, lists, nullptr, status);
    buildQuotaLevel(filer, lists, nullptr, status);
    buildLUNLevelCMode(filer, lists, nullptr, status);
    buildIGroupTreeCMode(filer, lists, nullptr, status);
}

void buildFilerDevices(FilerSpecificData *data, ULDARStatus *status, ServerInfo *server,
                       Filer *filer, uint16_t workers, VREXContinueCheck continueCheck,
                       FilerDeviceLists *lists) {
    if (!data || !filer || !lists || failed(status)) return;
    buildFilerSpecificData(status, server, filer, data);
    if (filer->filerType == 1)
        buildDeviceTreeCMode(status, server, filer, continueCheck, lists);
    else
        buildDeviceTree(status, filer, server, workers, continueCheck, lists);
}
