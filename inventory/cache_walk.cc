// The cached root volume name, which the share queries need to place 7-Mode
// paths outside /vol/.
#include "inventory/cache_walk.h"

namespace inv {

char *cachedRootVolumeName(Filer *filer, ULDARStatus *status) {
    if (!filer) return nullptr;
    CachedFilerEntry *entry = FilerCache_lockEntry(filer, status);
    if (!entry) return nullptr;
    const char *name = entry->deviceLists.rootVolumeName;
    char *copy = name ? wsistrdup(name) : nullptr;
    FilerCache_releaseEntry();
    if (name && !copy) _setULDARStatusMemory(status, "getRootVolumeName", __FILE__, __LINE__);
    return copy;
}

}  // namespace inv
