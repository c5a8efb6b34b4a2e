// The one walk every cached getter of the inventory makes: lock the storage
// system's entry, visit the populated nodes of one kind, release.
#pragma once

#include "inventory/members.h"
#include "inventory/readers.h"

namespace inv {

// FilerCache_lockEntry for a getter: a NULL Filer from the host is a failure,
// not a lookup.
inline CachedFilerEntry *lockEntryOf(const Filer *filer, ULDARStatus *status) {
    if (!filer) {
        fail(status, "Filer structure is NULL", "FilerCache_lockEntry");
        return nullptr;
    }
    return FilerCache_lockEntry(filer, status);
}

// Calls visit(record) for each valid, populated node of kind list `kind` of the
// filer's entry while the entry is held; a name-only node is passed over, the
// first one after posting the warning under `prefix`. visit returns false to
// stop. False when the entry could not be locked (the status says why).
template <class Visit>
bool walkCached(Filer *filer, ULDARStatus *status, int kind, const char *prefix, Visit visit) {
    CachedFilerEntry *entry = lockEntryOf(filer, status);
    if (!entry) return false;
    int warned = 0;
    WSIList *list = FilerCache_getCurrentDevices(kind, entry);
    for (WSIList *p = list ? firstValidNode(list) : nullptr; p; p = nextValidNode(p)) {
        auto *node = static_cast<DeviceNode *>(WSIList_getElement(p));
        if (checkNodeIsString(node, &warned, prefix) || !node->record) continue;
        if (!visit(node->record)) break;
    }
    FilerCache_releaseEntry();
    return true;
}

}  // namespace inv
