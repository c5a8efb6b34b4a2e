// The 7-Mode reply bundle record: creation, hand-over of the root volume
// name, release.
#include "invoke/vrexinfo.h"

#include <wbemuldari/blast.h>

FilerVREXInfo *newFilerVREXInfo(Filer *filer, ServerInfo *server, uint16_t threadCount,
                                VREXContinueCheck continueCheck, ULDARStatus *status) {
    // The zero fill lets freeFilerVREXInfo release a bundle that was only partly filled, or not at
    // all.
    auto *info = static_cast<FilerVREXInfo *>(wsicalloc(1, sizeof(FilerVREXInfo)));
    if (!info) {
        _setULDARStatus(status, 0, "VREX Device Processor: Insufficient memory",
                        "newFilerVREXInfo", __FILE__, __LINE__);
        return nullptr;
    }
    // Borrowed, like server: freeFilerVREXInfo frees neither.
    info->filer = filer;
    info->server = server;
    info->threadCount = threadCount;
    info->continueCheck = continueCheck;
    return info;
}

void freeFilerVREXInfo(FilerVREXInfo *info) {
    if (!info) return;
    wsifree(info->rootVolumeName);
    // Each reply the record keeps must be listed here; one added to the record but not to this
    // array would leak.
    VREXResult *kept[] = {&info->disks, &info->aggregates, &info->volumes,
                          &info->reserveInstances, &info->luns, &info->lunStats,
                          &info->igroups};
    for (VREXResult *r : kept) clearVREXResult(r);
    VREXBlast_free(info->volumeBulk);
    VREXBlast_free(info->lunBulk);
    VREXBlast_free(info->igroupBulk);
    VREXBlast_free(info->reserveBulk);
    wsifree(info);
}

char *takeRootVolumeName(FilerVREXInfo *info) {
    if (!info) return nullptr;
    char *name = info->rootVolumeName;
    // Without this, freeFilerVREXInfo would free the name a second time after the caller had.
    info->rootVolumeName = nullptr;
    return name;
}
