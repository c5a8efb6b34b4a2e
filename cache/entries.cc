// Cache entries and the list lock through which every reader and updater
// holds them.
#include "cache/entries.h"

#include "cache/device_nodes.h"
#include "cache/system_data.h"
#include "foundation/platform.h"

namespace {

constexpr const char *kSource = "Filer Cache: ";
constexpr const char *kNoMemory = "Filer Cache: Insufficient memory";

// The list lock outlives every start and stop of the cache: a refresh thread
// or a reader may still reach for it after a stop, and must then find the
// list gone rather than a closed mutex.
wsi_mutex_t &listLockSlot() {
    static wsi_mutex_t lock = [] {
        wsi_mutex_t m = nullptr;
        return wsi_mutex_create(&m) == 0 ? m : nullptr;
    }();
    return lock;
}
wsi_mutex_t listLock() { return listLockSlot(); }

// Guarded by the list lock; null while the cache is not running.
WSIList *gEntries = nullptr;

// Posts a failure of an entry operation with the cache's source.
void postFailure(const ULDARStatus *status) {
    if (checkStatus(status) && status->message) postWarningMessage(kSource, status->message);
}

}  // namespace

WSIList *lockCachedFilers(ULDARStatus *status) {
    wsi_mutex_t lock = listLock();
    int rc = lock ? wsi_mutex_lock(lock) : -1;
    if (rc != 0) {
        // Owning a lock whose last owner died is no plain ownership: the data
        // it guards may be half changed.
        if (rc == 128) wsi_mutex_unlock(lock);
        setULDARStatus(status, 0, "Filer Cache: Failed to lock Filer Cache monitor settings");
        return nullptr;
    }
    if (!gEntries) {
        wsi_mutex_unlock(lock);
        setULDARStatus(status, 0, "Filer Cache: Filer cache is not running");
        return nullptr;
    }
    return gEntries;
}

CachedFilerEntry *createUnbuiltCachedFilerEntry(const Filer *filer, ULDARStatus *status) {
    auto *entry = static_cast<CachedFilerEntry *>(wsicalloc(1, sizeof(CachedFilerEntry)));
    if (entry) entry->filer = copyFiler(filer);
    if (!entry || !entry->filer) {
        wsifree(entry);
        setULDARStatus(status, 0, kNoMemory);
        return nullptr;
    }
    initFilerSpecificData(&entry->specificData, entry->filer, status);
    if (checkStatus(status) == 0) setFilerDeviceListsToDefaults(&entry->deviceLists, status);
    if (checkStatus(status)) {
        freeCachedFilerEntry(entry);
        return nullptr;
    }
    return entry;
}

void freeCachedFilerEntry(void *element) {
    auto *entry = static_cast<CachedFilerEntry *>(element);
    if (!entry) return;
    freeFilerSpecificData(&entry->specificData, entry->filer);
    freeFilerDeviceLists(&entry->deviceLists);
    freeFiler(entry->filer);
    wsifree(entry);
}

extern "C" {

WBEMULDARI_API CachedFilerEntry *FilerCache_lockEntry(const Filer *filer, ULDARStatus *status) {
    ULDARStatus local = {1, nullptr};
    if (!status) status = &local;
    CachedFilerEntry *found = nullptr;
    WSIList *entries = lockCachedFilers(status);
    if (entries) {
        for (WSIList *p = WSIList_getFirst(entries); p && !found; p = WSIList_getNext(p)) {
            auto *e = static_cast<CachedFilerEntry *>(WSIList_getElement(p));
            if (areFilersSame(e->filer, filer)) found = e;
        }
        if (!found) {
            found = createUnbuiltCachedFilerEntry(filer, status);
            if (found && !WSIList_prepend(entries, found)) {
                freeCachedFilerEntry(found);
                found = nullptr;
                setULDARStatus(status, 0, kNoMemory);
            }
        }
        if (!found) FilerCache_releaseEntry();
    }
    postFailure(status);
    clearULDARStatus(&local);
    return found;
}

WBEMULDARI_API void FilerCache_releaseEntry(void) {
    if (wsi_mutex_t lock = listLock()) wsi_mutex_unlock(lock);
}

WBEMULDARI_API WSIList *FilerCache_getCurrentDevices(int kind, CachedFilerEntry *entry) {
    if (!entry || kind < 0 || kind >= DEVICE_KIND_COUNT) return nullptr;
    return entry->deviceLists.devices[kind];
}

WBEMULDARI_API FilerSpecificData *FilerCache_getFilerSpecificData(CachedFilerEntry *entry) {
    return entry ? &entry->specificData : nullptr;
}

}  // extern "C"

bool createCachedFilerList() {
    wsi_mutex_t lock = listLock();
    if (!lock) return false;
    wsi::MutexLock held(lock);
    if (!gEntries) gEntries = WSIList_new();
    return gEntries != nullptr;
}

void freeCachedFilerList() {
    wsi_mutex_t lock = listLock();
    if (!lock) return;
    wsi::MutexLock held(lock);
    WSIList_free(gEntries, freeCachedFilerEntry);
    gEntries = nullptr;
}

void closeCachedFilerListLock() {
    wsi_mutex_t &lock = listLockSlot();
    if (lock) wsi_mutex_close(lock);
    lock = nullptr;
}

WSIList *lockCachedFilerPositionByHandle(ULDARStatus *status, const Filer *filer) {
    WSIList *entries = lockCachedFilers(status);
    if (!entries) return nullptr;
    for (WSIList *p = WSIList_getFirst(entries); p; p = WSIList_getNext(p)) {
        auto *e = static_cast<CachedFilerEntry *>(WSIList_getElement(p));
        if (areFilersSame(e->filer, filer)) return p;
    }
    FilerCache_releaseEntry();
    return nullptr;
}
