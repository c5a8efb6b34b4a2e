// Adding, removing and invalidating whole cache entries, and the reload of
// the registered storage systems when the library starts.
#include <wbemuldari/cache_update.h>

#include "cache/entries.h"
#include "cache/monitor.h"
#include "registry/filer.h"

namespace {

constexpr const char *kSource = "Filer Cache: ";

void postFailure(const ULDARStatus *status) {
    if (checkStatus(status) && status->message) postWarningMessage(kSource, status->message);
}

}  // namespace

extern "C" {

WBEMULDARI_API void FilerCache_addEntry(const Filer *filer, int build, ULDARStatus *status) {
    ULDARStatus local = {1, nullptr};
    if (!status) status = &local;
    if (WSIList *entries = lockCachedFilers(status)) {
        bool known = false;
        for (WSIList *p = WSIList_getFirst(entries); p && !known; p = WSIList_getNext(p))
            known = areFilersSame(static_cast<CachedFilerEntry *>(WSIList_getElement(p))->filer,
                                  filer);
        if (!known) {
            CachedFilerEntry *entry = createCachedFilerEntry(status, filer, build);
            // A reader in the build that asks the cache about this system
            // (the 7-Mode reserve rule reads the cached release) finds no entry
            // yet and so makes an unbuilt one. The list lock was held all along,
            // so any entry of this system now is that one: it goes, or the list
            // would keep two entries of one system.
            for (WSIList *p = WSIList_getFirst(entries); p && entry;) {
                WSIList *next = WSIList_getNext(p);
                if (areFilersSame(static_cast<CachedFilerEntry *>(WSIList_getElement(p))->filer, filer))
                    freeCachedFilerEntry(WSIList_removeIter(&p));
                p = next;
            }
            if (entry && !WSIList_prepend(entries, entry)) {
                freeCachedFilerEntry(entry);
                setULDARStatus(status, 0, "Filer Cache: Insufficient memory");
            } else if (entry && entry->lastRefresh == 0) {
                wakeCacheMonitor();
            }
        }
        FilerCache_releaseEntry();
    }
    postFailure(status);
    clearULDARStatus(&local);
}

WBEMULDARI_API void FilerCache_deleteEntry(const Filer *filer, ULDARStatus *status) {
    ULDARStatus local = {1, nullptr};
    if (!status) status = &local;
    if (WSIList *position = lockCachedFilerPositionByHandle(status, filer)) {
        freeCachedFilerEntry(WSIList_removeIter(&position));
        FilerCache_releaseEntry();
    }
    postFailure(status);
    clearULDARStatus(&local);
}

WBEMULDARI_API void FilerCache_invalidateEntry(const Filer *filer, ULDARStatus *status) {
    ULDARStatus local = {1, nullptr};
    if (!status) status = &local;
    if (WSIList *position = lockCachedFilerPositionByHandle(status, filer)) {
        static_cast<CachedFilerEntry *>(WSIList_getElement(position))->lastRefresh = 0;
        WSIList_moveToFirst(position);
        FilerCache_releaseEntry();
        wakeCacheMonitor();
    }
    postFailure(status);
    clearULDARStatus(&local);
}

WBEMULDARI_API void rebuildCacheFromFile(void) {
    ULDARStatus st = {1, nullptr};
    WSIList *filers = WSIList_new();
    if (!filers) return;
    getFilersFromDiskFile(&st, filers);
    clearULDARStatus(&st);
    for (WSIList *p = WSIList_getFirst(filers); p; p = WSIList_getNext(p)) {
        FilerCache_addEntry(static_cast<Filer *>(WSIList_getElement(p)), 0, &st);
        clearULDARStatus(&st);
    }
    freeFilers(filers);
}

}  // extern "C"
