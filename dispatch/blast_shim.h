// The bulk-result record as the pool fills it, standing in until the shared
// record with its readers lands; the pool uses nothing else of it.
#pragma once
#include "wbemuldari/element.h"
#include "wbemuldari/list.h"
#include "wbemuldari/status.h"
extern "C" {
typedef struct VolumeInfo VolumeInfo;
typedef struct VREXBlastResult {
    char *name;
    VolumeInfo *volume;
    char serialNumber[80];
    int32_t flagOrPercent;
    uint64_t occupiedSize;
    Element *reply;
    WSIList *localFileSystems;
    WSIListFreeFunc freeFunc;
} VREXBlastResult;
inline void freeBlastResult(VREXBlastResult *r) {
    if (!r) return;
    wsifree(r->name);
    freeElement(r->reply);
    WSIList_free(r->localFileSystems, r->freeFunc);
    wsifree(r);
}
inline void freeBlastResults(WSIList *l) { WSIList_free(l, [](void *p) { freeBlastResult((VREXBlastResult *)p); }); }
inline VREXBlastResult *newBlastResult(const char *name) {
    auto *r = (VREXBlastResult *)wsicalloc(1, sizeof(VREXBlastResult));
    if (r && name) { r->name = wsistrdup(name); if (!r->name) { wsifree(r); return nullptr; } }
    return r;
}
}
