// Walking the member list of a device node: the records of its valid members,
// in tree order, with a name-only member given as no record at all.
#pragma once

#include "cache/device_nodes.h"
#include "wbemuldari/cache_entries.h"

namespace inv {

// Calls f(record) for each valid member of `members` (null for a name-only
// member); f returns false to stop. A null list has no members.
template <class F>
void forEachMember(const WSIList *members, F f) {
    for (WSIList *p = firstValidNode(members); p; p = nextValidNode(p)) {
        auto *node = static_cast<DeviceNode *>(WSIList_getElement(p));
        if (!f(node->kind == DEVICE_KIND_NAME_ONLY ? nullptr : node->record)) return;
    }
}

}  // namespace inv
