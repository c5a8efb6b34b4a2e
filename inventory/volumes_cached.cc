// Volumes copied out of the device cache, and the root volume's name it keeps.
#include <string.h>

#include "inventory/cached.h"
#include "inventory/readers.h"
#include "inventory/volumes.h"
#include "wbemuldari/strutil.h"

namespace {

// Filters the volume records held in the device cache and hands out copies. getVolumeInfo collects
// matching copies in the caller's list, findVolume takes the first match out of such a list, and
// isVolumeOnline judges that match by its state. getRootVolumeName copies one string from the
// locked cache entry. What findVolume and getRootVolumeName return belongs to the caller.
constexpr int kKindVolume = 4;

}  // namespace

extern "C" {

WBEMULDARI_API void getVolumeInfo(ULDARStatus *status, Filer *filer, const char *uuidFilter, const char *nameFilter,
                                  const char *aggregateFilter, int typeFilter, int, WSIList *out) {
    static const char kFn[] = "getVolumeInfo";
    if (!out) return;
    inv::walkCached(filer, status, kKindVolume, "VolumeInfo:", [&](void *record) {
        auto *v = static_cast<VolumeInfo *>(record);
        if ((typeFilter != VOLUME_TYPE_ANY && typeFilter != v->type) || !passesStringFilter(nameFilter, v->name) ||
            !passesStringFilter(uuidFilter, v->uuid) || !passesStringFilter(aggregateFilter, v->aggregateName))
            return true;
        // The cached record stays with the cache, so the list gets a copy of its own.
        VolumeInfo *c = copyVolumeInfo(v);
        if (!c) {
            _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
            return false;
        }
        inv::appendVolume(out, c, status, kFn);
        return !checkStatus(status);
    });
}

WBEMULDARI_API VolumeInfo *findVolume(Filer *filer, const char *uuidFilter, const char *nameFilter, int typeFilter,
                                      ULDARStatus *status) {
    WSIList *found = WSIList_new();
    if (!found) {
        _setULDARStatusMemory(status, "findVolume", __FILE__, __LINE__);
        return nullptr;
    }
    getVolumeInfo(status, filer, uuidFilter, nameFilter, nullptr, typeFilter, 1, found);
    VolumeInfo *first = nullptr;
    if (!checkStatus(status) && !WSIList_isEmpty(found)) {
        WSIList *p = WSIList_getFirst(found);
        // Taking the record off the list keeps it out of the freeVolumeInfo call below, which
        // frees the list with the other matches.
        first = static_cast<VolumeInfo *>(WSIList_removeIter(&p));
    }
    freeVolumeInfo(found);
    return first;
}

WBEMULDARI_API int isVolumeOnline(Filer *filer, const char *uuidFilter, int typeFilter, ULDARStatus *status) {
    VolumeInfo *v = findVolume(filer, uuidFilter, nullptr, typeFilter, status);
    // No match, a failed status and a missing state all count as not online.
    int online = v && !checkStatus(status) && v->state && strcmp(v->state, "online") == 0;
    freeVolume(v);
    return online;
}

WBEMULDARI_API char *getRootVolumeName(ULDARStatus *status, Filer *filer) {
    CachedFilerEntry *entry = inv::lockEntryOf(filer, status);
    if (!entry) return nullptr;
    // The text is copied before the release, since the entry may change once it is unlocked.
    const char *root = entry->deviceLists.rootVolumeName;
    char *copy = root ? wsistrdup(root) : nullptr;
    FilerCache_releaseEntry();
    // A missing root name is no error and gives null; only a failed copy sets the status.
    if (root && !copy) _setULDARStatusMemory(status, "getRootVolumeName", __FILE__, __LINE__);
    return copy;
}

}  // extern "C"
