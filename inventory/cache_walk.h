// Reading one kind list of a storage system's cache entry, the way every
// cached getter of the share, file-system and quota families does: the entry
// is held only while the visitor copies what it wants.
#pragma once

#include "cache/device_nodes.h"
#include "inventory/cached.h"
#include "inventory/readers.h"
#include "wbemuldari/cache_entries.h"

namespace inv {

// The record of a valid node that is neither name-only nor deleted, or NULL.
inline void *recordOf(const DeviceNode *node) {
    return node && node->valid && node->kind >= 0 && node->kind < DEVICE_KIND_COUNT ? node->record : nullptr;
}

// The cached root volume name the lists hold, or NULL.
inline const char *rootVolumeOf(const FilerDeviceLists *lists) { return lists ? lists->rootVolumeName : nullptr; }

// Hands every valid node of the kind that carries a record to visit, in list
// order, while the filer's entry is held: walkCached for visitors that need
// the node itself (its parent) rather than only its record. Name-only nodes are passed over, the
// first one posting the warning with `prefix`. Stops when status shows a
// failure (a lock that failed, or one visit set). `warned` is the call's
// warned-once flag, for a visitor that tests further nodes itself.
template <class Visit>
void forEachCachedNode(Filer *filer, int kind, const char *prefix, ULDARStatus *status, Visit visit,
                       int *warned = nullptr) {
    CachedFilerEntry *entry = lockEntryOf(filer, status);
    if (!entry) return;
    int once = 0;
    if (!warned) warned = &once;
    for (WSIList *p = firstValidNode(FilerCache_getCurrentDevices(kind, entry)); p && !checkStatus(status);
         p = nextValidNode(p)) {
        auto *node = static_cast<DeviceNode *>(WSIList_getElement(p));
        if (checkNodeIsString(node, warned, prefix) || !recordOf(node)) continue;
        visit(node);
    }
    FilerCache_releaseEntry();
}

// The same over lists the caller already holds (a build or an update).
template <class Visit>
void forEachListedRecord(const FilerDeviceLists *lists, int kind, Visit visit) {
    if (!lists || kind < 0 || kind >= DEVICE_KIND_COUNT) return;
    for (WSIList *p = firstValidNode(lists->devices[kind]); p; p = nextValidNode(p))
        if (void *r = recordOf(static_cast<DeviceNode *>(WSIList_getElement(p)))) visit(r);
}

}  // namespace inv
