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

// A build looks its own system up in the cache (the reserve rule of an
// offline 7-Mode volume reads the cached release), and a lookup of a system
// that has no entry adds an unbuilt one. While a build runs here, under the
// list lock, nobody else can have added one: whatever entry of this system is
// listed now came from the build's lookups, and the built entry replaces it,
// so that the system is never listed twice (an unbuilt twin in front of it
// would answer every reader with empty lists), or, when the build failed, the
// system stays out of the list as it was.
void dropEntriesMadeDuringBuild(WSIList *entries, const Filer *filer) {
    for (WSIList *p = WSIList_getFirst(entries); p; p = WSIList_getNext(p))
        if (areFilersSame(static_cast<CachedFilerEntry *>(WSIList_getElement(p))->filer, filer))
            freeCachedFilerEntry(static_cast<CachedFilerEntry *>(WSIList_removeIter(&p)));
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
            if (build) dropEntriesMadeDuringBuild(entries, filer);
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
