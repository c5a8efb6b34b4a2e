// Per-system data of a cache entry: initial values, reset and release.
#include "cache/system_data.h"

#include <wbemuldari/sysinfo_records.h>

namespace {

// Indexed by the enum value, so its size must match the enumerators of SpecificDataList:
// FCTargetPorts is slot 0 and IPInterfaces slot 2.
WSIListFreeFunc gListFree[3] = {nullptr, nullptr, nullptr};

void freeList(WSIList **list, SpecificDataList which) {
    WSIList_free(*list, gListFree[static_cast<int>(which)]);
    *list = nullptr;
}

}  // namespace

void setSpecificDataListFree(SpecificDataList which, WSIListFreeFunc freeElement) {
    gListFree[static_cast<int>(which)] = freeElement;
}

void resetFilerSpecificData(FilerSpecificData *data, const Filer *filer) {
    if (!data) return;
    // The two strings are freed before the block is overwritten, since the assignment below drops
    // their pointers.
    wsifree(data->versionText);
    wsifree(data->fcpNodeName);
    const int32_t clustered = filer ? filer->filerType : 0;
    *data = FilerSpecificData{};
    // A filerType of 1 gives 8.2; a filerType of 0, or no filer, gives 7.3.
    data->majorVersion = clustered ? 8 : 7;
    data->minorVersion = clustered ? 2 : 3;
    data->clustered = clustered;
    data->maxVolumes = kDefaultMaxVolumes;
    data->maxLuns = kDefaultMaxLuns;
    // The smallest group of each type: one data disk, then one or two parity disks more.
    data->raidGroupSizes[RAID_SIZE_RAID0_MIN] = 1;
    data->raidGroupSizes[RAID_SIZE_RAID4_MIN] = 2;
    data->raidGroupSizes[RAID_SIZE_RAIDDP_MIN] = 3;
}

void initFilerSpecificData(FilerSpecificData *data, const Filer *filer, ULDARStatus *status) {
    if (!data) return;
    resetFilerSpecificData(data, filer);
    data->sysInfo = getULDARSysInfoEmpty(filer, status);
    if (data->sysInfo) data->cfStatus = getCFStatusEmpty(status);
    // The reset left cfStatus null, so this one test catches a failure of either call.
    if (!data->cfStatus) {
        freeULDARSysInfo(data->sysInfo);
        data->sysInfo = nullptr;
    }
}

void freeFilerSpecificData(FilerSpecificData *data, const Filer *filer) {
    if (!data) return;
    freeULDARSysInfo(data->sysInfo);
    freeCFStatus(data->cfStatus);
    freeList(&data->ipInterfaces, SpecificDataList::IPInterfaces);
    freeCIFSServerInfo(data->cifsServerInfo);
    freeList(&data->fcTargetPorts, SpecificDataList::FCTargetPorts);
    freeList(&data->iscsiEndpoints, SpecificDataList::ISCSIEndpoints);
    // Comes last, because it overwrites the record pointers without freeing them.
    resetFilerSpecificData(data, filer);
}
