// LUNs: the records of both families' listings, completed from their
// containing volumes, and the cached LUN queries.
#include "inventory/luns.h"

#include <string.h>
#include <strings.h>

#include "inventory/cmode_walk.h"
#include "inventory/readers.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

void failMemory(ULDARStatus *status, const char *function) {
    _setULDARStatusMemory(status, function, __FILE__, __LINE__);
}

// A byte count of the element, or dflt when it has none.
uint64_t countOr(Element *e, const char *name, uint64_t dflt) {
    return getStringElement(e, name) ? inv::childU64(e, name) : dflt;
}

LunInfo *newLun() { return static_cast<LunInfo *>(wsicalloc(1, sizeof(LunInfo))); }

}  // namespace

namespace inventory {

// The volume facts every LUN record carries.
bool takeVolumeFacts(LunInfo *lun, const VolumeInfo *v) {
    lun->reservePercent = lun->spaceReservationEnabled ? 50 : v->snapshotReservePercent;
    lun->inRootVolume = v->isRoot;
    wsifree(lun->volumeState);
    wsifree(lun->volumeRaidStatus);
    return inv::copyText(&lun->volumeState, v->state) &&
           inv::copyText(&lun->volumeRaidStatus, v->raidStatus);
}

bool lunPassesFilter(const LunInfo *lun, const VolumeInfo *volume, const LunFilter *f) {
    if (!volume->isOnline) return false;
    if (!f) return true;
    auto same = [](const char *want, const char *have) { return !want || (have && strcmp(want, have) == 0); };
    if (!same(f->path, lun->path) || !same(f->volumeName, volume->name) ||
        !same(f->volumeUuid, volume->uuid) || !same(f->serialNumber, lun->serialNumber))
        return false;
    if (f->uuid && !(lun->uuid && strcasecmp(f->uuid, lun->uuid) == 0)) return false;
    if (f->mappedOnly && !lun->isMapped) return false;
    if (f->backedBySnapshotOnly && !lun->backingSnapshot) return false;
    if (f->matchParityCount && lun->parityCount != f->parityCount) return false;
    if (f->matchPlexCount && lun->plexCount != f->plexCount) return false;
    return true;
}

void listLunsCMode(Filer *filer, const char *pathFilter, WSIList *out, ULDARStatus *status) {
    static const char *kNames[] = {"path", "backing-snapshot", "block-size", "serial-number",
                                   "mapped", "online", "read-only", "size", "size-used",
                                   "is-space-reservation-enabled", "uuid", nullptr};
    Element *request = createCModeGetIterElement("lun-get-iter", nullptr, 0, status);
    if (!request) {
        inv::fail(status, "Unable to create 'lun-get-iter' api", "getLunInfoVREXCMode");
        return;
    }
    if (pathFilter) {
        Element *body = addAndReturnQueryBody(request, "lun-info", status);
        if (!body || !addStringElement(body, "path", pathFilter)) {
            inv::fail(status, "failed to add path to 'lun-get-iter'", "getLunInfoVREXCMode");
            freeElement(request);
            return;
        }
    }
    addDesiredAttributes(request, "lun-info", kNames, status);
    if (!checkStatus(status)) {
        inv::forEachRecord(filer->serverInfo, request, status, [&](Element *record) {
            LunInfo *lun = getLunInfoCModeResults(record, status);
            if (!lun) return;
            if (!WSIList_append(out, lun)) {
                freeLun(lun);
                failMemory(status, "getLunInfoVREXCMode");
                return;
            }
        });
    }
    freeElement(request);
}

}  // namespace inventory

extern "C" {

LunInfo *copyLun(const LunInfo *s) {
    if (!s) return nullptr;
    LunInfo *c = newLun();
    if (!c) return nullptr;
    *c = *s;
    c->path = c->serialNumber = c->uuid = c->backingSnapshot = nullptr;
    c->volumeState = c->volumeRaidStatus = nullptr;
    if (!inv::copyText(&c->path, s->path) || !inv::copyText(&c->serialNumber, s->serialNumber) ||
        !inv::copyText(&c->uuid, s->uuid) ||
        !inv::copyText(&c->backingSnapshot, s->backingSnapshot) ||
        !inv::copyText(&c->volumeState, s->volumeState) ||
        !inv::copyText(&c->volumeRaidStatus, s->volumeRaidStatus)) {
        freeLun(c);
        return nullptr;
    }
    return c;
}

LunInfo *getLunInfoCModeResults(Element *record, ULDARStatus *status) {
    const char *path = getStringElement(record, "path");
    const char *serial = getStringElement(record, "serial-number");
    if (!path || !serial) {
        inv::fail(status, "LunInfo:LUN path or Serial Number is NULL", "getLunInfoCModeResults");
        return nullptr;
    }
    LunInfo *lun = newLun();
    const char *uuid = getStringElement(record, "uuid");
    if (!lun || !uuid || !inv::copyText(&lun->path, path) ||
        !inv::copyText(&lun->serialNumber, serial) || !inv::copyText(&lun->uuid, uuid) ||
        !inv::copyText(&lun->backingSnapshot, getStringElement(record, "backing-snapshot"))) {
        freeLun(lun);
        failMemory(status, "getLunInfoCModeResults");
        return nullptr;
    }
    lun->isMapped = getBoolElement(record, "mapped", 0);
    lun->isOnline = getBoolElement(record, "online", 0);
    lun->isReadOnly = getBoolElement(record, "read-only", 0);
    lun->size = countOr(record, "size", 0);
    lun->sizeUsed = countOr(record, "size-used", 0);
    lun->blockSize = countOr(record, "block-size", 1);
    lun->spaceReservationEnabled = getBoolElement(record, "is-space-reservation-enabled", 1);
    return lun;
}

WBEMULDARI_API void freeLun(LunInfo *lun) {
    if (!lun) return;
    wsifree(lun->path);
    wsifree(lun->serialNumber);
    wsifree(lun->uuid);
    wsifree(lun->backingSnapshot);
    wsifree(lun->volumeState);
    wsifree(lun->volumeRaidStatus);
    wsifree(lun);
}

WBEMULDARI_API void freeLunInfo(WSIList *luns) {
    WSIList_free(luns, [](void *l) { freeLun(static_cast<LunInfo *>(l)); });
}

WBEMULDARI_API int isLUNNamePresent(WSIList *luns, const char *path) {
    if (!path) return 0;
    for (WSIList *p = WSIList_getFirst(luns); p; p = WSIList_getNext(p)) {
        auto *l = static_cast<const LunInfo *>(WSIList_getElement(p));
        if (l->path && strcasecmp(l->path, path) == 0) return 1;
    }
    return 0;
}

WBEMULDARI_API char *getVolumeNameFromLUNPath(const char *path, ULDARStatus *status) {
    static const char kFn[] = "getVolumeNameFromLUNPath";
    if (!path) {
        failMemory(status, kFn);
        return nullptr;
    }
    // The text after "/vol/" up to the next '/'.
    const size_t n = strlen(path);
    const size_t len = n > 5 ? strcspn(path + 5, "/") : 0;
    if (len == 0) {
        inv::fail(status, "LunInfo:Failed to isolate volume name in LUN path", kFn);
        return nullptr;
    }
    char *name = static_cast<char *>(wsicalloc(len + 1, 1));
    if (!name) {
        failMemory(status, kFn);
        return nullptr;
    }
    memcpy(name, path + 5, len);
    return name;
}

WBEMULDARI_API void addVolumeInfoToLUNCMode(const VolumeInfo *volume, LunInfo *lun,
                                            ULDARStatus *status) {
    if (!volume || !lun) return;
    if (!inventory::takeVolumeFacts(lun, volume)) failMemory(status, "addVolumeInfoToLUNCMode");
    lun->parityCount = 2;
    lun->plexCount = 1;
}

}  // extern "C"
