// Walks of the cached disk -> RAID group -> plex -> aggregate hierarchy by
// name: the providers' questions about which device sits where, answered from
// one held state of the entry without asking the storage system.
#include <wbemuldari/navigation.h>

#include <wbemuldari/aggregates.h>
#include <wbemuldari/strutil.h>

#include "cache/device_nodes.h"
#include "inventory/cached.h"

namespace {

constexpr const char *kNoMemory = "Insufficient memory";

DeviceNode *nodeAt(const WSIList *position) { return static_cast<DeviceNode *>(WSIList_getElement(position)); }

// The parent of a node when it is still in use; a deleted or absent parent
// counts as none.
const DeviceNode *parentOf(const DeviceNode *node) {
    const DeviceNode *p = node ? node->parent : nullptr;
    return p && p->valid ? p : nullptr;
}

// The uuid of an aggregate node's record; NULL for a node known by name only.
const char *uuidOf(const DeviceNode *aggregate) {
    if (!aggregate || aggregate->kind != DEVICE_KIND_AGGREGATE || !aggregate->record) return nullptr;
    return static_cast<const AggregateInfo *>(aggregate->record)->uuid;
}

bool aggregatePasses(const char *filter, const DeviceNode *aggregate) {
    if (!filter) return true;
    if (!aggregate) return false;
    return (aggregate->name && passesStringFilter(filter, aggregate->name)) ||
           (uuidOf(aggregate) && passesStringFilter(filter, uuidOf(aggregate)));
}

// A filter applied to a name that may be missing: a missing name passes only
// the NULL filter.
bool namePasses(const char *filter, const DeviceNode *node) {
    if (!filter) return true;
    return node && node->name && passesStringFilter(filter, node->name);
}

char *copyOrFail(const char *text, ULDARStatus *status, const char *function) {
    if (!text) return nullptr;
    char *copy = wsistrdup(text);
    if (!copy) inv::fail(status, kNoMemory, function);
    return copy;
}

// Appends a copy of the node's name (appendDeviceName); false, with the
// status set, when the copy or the append fails.
bool appendDeviceName(const DeviceNode *node, WSIList *out, ULDARStatus *status, const char *function) {
    char *copy = wsistrdup(node && node->name ? node->name : "");
    if (copy && WSIList_append(out, copy)) return true;
    wsifree(copy);
    inv::fail(status, kNoMemory, function);
    return false;
}

// Runs fn(lists) with the filer's entry held; false when the entry could not
// be locked (the status says why, and nothing is released).
template <class F>
bool withEntry(const Filer *filer, ULDARStatus *status, F fn) {
    CachedFilerEntry *entry = inv::lockEntryOf(filer, status);
    if (!entry) return false;
    fn(entry->deviceLists);
    FilerCache_releaseEntry();
    return true;
}

// Calls visit(node) for each node in use of one kind list, in list order,
// until visit returns false.
template <class F>
void forEachNode(const FilerDeviceLists &lists, int kind, F visit) {
    for (WSIList *p = firstValidNode(lists.devices[kind]); p; p = nextValidNode(p))
        if (!visit(nodeAt(p))) return;
}

DeviceNode *findNode(const FilerDeviceLists &lists, int kind, const char *name) {
    return name ? findDeviceNodeByName(name, lists.devices[kind]) : nullptr;
}

// Appends the names of every member in use of a node.
void appendMembers(const DeviceNode *node, WSIList *out, ULDARStatus *status, const char *function) {
    for (WSIList *p = node ? firstValidNode(node->members) : nullptr; p; p = nextValidNode(p))
        if (!appendDeviceName(nodeAt(p), out, status, function)) return;
}

bool badOutput(WSIList *out, ULDARStatus *status, const char *function) {
    if (out) return false;
    inv::fail(status, "Invalid parameters", function);
    return true;
}

const char *nameOf(const DeviceNode *node) { return node ? node->name : nullptr; }

// A copy of what `text` reads from the node above the named node of a kind;
// NULL when either is not cached.
char *copyAbove(ULDARStatus *status, const Filer *filer, int kind, const char *name,
                const char *(*text)(const DeviceNode *), const char *function) {
    char *copy = nullptr;
    withEntry(filer, status, [&](const FilerDeviceLists &lists) {
        copy = copyOrFail(text(parentOf(findNode(lists, kind, name))), status, function);
    });
    return copy;
}

int isCached(ULDARStatus *status, const Filer *filer, int kind, const char *name) {
    int found = 0;
    withEntry(filer, status, [&](const FilerDeviceLists &lists) { found = findNode(lists, kind, name) != nullptr; });
    return found;
}

}  // namespace

extern "C" {

WBEMULDARI_API WSIList *getAllDiskNames(ULDARStatus *status, const Filer *filer,
                                        const char *aggregateUuidFilter, const char *plexFilter,
                                        const char *raidFilter) {
    static const char kFn[] = "getAllDiskNames";
    WSIList *names = WSIList_new();
    if (!names) {
        inv::fail(status, kNoMemory, kFn);
        return nullptr;
    }
    const bool anyFilter = aggregateUuidFilter || plexFilter || raidFilter;
    withEntry(filer, status, [&](const FilerDeviceLists &lists) {
        forEachNode(lists, DEVICE_KIND_DISK, [&](const DeviceNode *disk) {
            if (anyFilter) {
                // A filter asks about the hierarchy, so a disk outside any
                // RAID group (a spare) never answers it.
                const DeviceNode *raid = parentOf(disk);
                const DeviceNode *plex = parentOf(raid);
                const DeviceNode *aggregate = parentOf(plex);
                if (!raid || !namePasses(raidFilter, raid) || !namePasses(plexFilter, plex)) return true;
                if (aggregateUuidFilter &&
                    !(uuidOf(aggregate) && passesStringFilter(aggregateUuidFilter, uuidOf(aggregate))))
                    return true;
            }
            return appendDeviceName(disk, names, status, kFn);
        });
    });
    return names;
}

WBEMULDARI_API void getAllRAIDNames(ULDARStatus *status, const Filer *filer, const char *plexFilter,
                                    const char *raidFilter, WSIList *out) {
    static const char kFn[] = "getAllRAIDNames";
    if (badOutput(out, status, kFn)) return;
    withEntry(filer, status, [&](const FilerDeviceLists &lists) {
        forEachNode(lists, DEVICE_KIND_RAID_GROUP, [&](const DeviceNode *raid) {
            if (!namePasses(raidFilter, raid) || !namePasses(plexFilter, parentOf(raid))) return true;
            return appendDeviceName(raid, out, status, kFn);
        });
    });
}

WBEMULDARI_API void getAllPlexNames(ULDARStatus *status, const Filer *filer,
                                    const char *aggregateFilter, const char *plexFilter,
                                    const char *raidName, WSIList *out) {
    static const char kFn[] = "getAllPlexNames";
    if (badOutput(out, status, kFn)) return;
    withEntry(filer, status, [&](const FilerDeviceLists &lists) {
        forEachNode(lists, DEVICE_KIND_PLEX, [&](const DeviceNode *plex) {
            if (!namePasses(plexFilter, plex) || !aggregatePasses(aggregateFilter, parentOf(plex))) return true;
            if (raidName && !findDeviceNodeByName(raidName, plex->members)) return true;
            return appendDeviceName(plex, out, status, kFn);
        });
    });
}

WBEMULDARI_API void getAllPlexNamesInAggregate(ULDARStatus *status, const Filer *filer,
                                               const char *aggregateFilter, WSIList *out) {
    static const char kFn[] = "getAllPlexNamesInAggregate";
    if (badOutput(out, status, kFn)) return;
    withEntry(filer, status, [&](const FilerDeviceLists &lists) {
        forEachNode(lists, DEVICE_KIND_AGGREGATE, [&](const DeviceNode *aggregate) {
            if (!aggregatePasses(aggregateFilter, aggregate)) return true;
            appendMembers(aggregate, out, status, kFn);
            return false;
        });
    });
}

WBEMULDARI_API void getAllRAIDNamesInPlex(ULDARStatus *status, const Filer *filer,
                                          const char *plexName, WSIList *out) {
    static const char kFn[] = "getAllRAIDNamesInPlex";
    if (badOutput(out, status, kFn)) return;
    withEntry(filer, status, [&](const FilerDeviceLists &lists) {
        appendMembers(findNode(lists, DEVICE_KIND_PLEX, plexName), out, status, kFn);
    });
}

WBEMULDARI_API char *getAggregateUUIDFromDiskName(ULDARStatus *status, const Filer *filer,
                                                  const char *diskName) {
    static const char kFn[] = "getAggregateUUIDFromDiskName";
    char *uuid = nullptr;
    withEntry(filer, status, [&](const FilerDeviceLists &lists) {
        const DeviceNode *raid = parentOf(findNode(lists, DEVICE_KIND_DISK, diskName));
        if (!raid) return;
        const DeviceNode *plex = parentOf(raid);
        if (!plex) {
            inv::fail(status, "FilerNav: Plex without parent detected", kFn);
            return;
        }
        uuid = copyOrFail(uuidOf(parentOf(plex)), status, kFn);
    });
    return uuid;
}

WBEMULDARI_API char *getRAIDFromDiskName(ULDARStatus *status, const Filer *filer,
                                         const char *diskName) {
    return copyAbove(status, filer, DEVICE_KIND_DISK, diskName, nameOf, "getRAIDFromDiskName");
}

WBEMULDARI_API char *getPlexFromRAIDName(ULDARStatus *status, const Filer *filer,
                                         const char *raidName) {
    return copyAbove(status, filer, DEVICE_KIND_RAID_GROUP, raidName, nameOf, "getPlexFromRAIDName");
}

WBEMULDARI_API char *getAggregateUUIDFromPlexName(ULDARStatus *status, const Filer *filer,
                                                  const char *plexName) {
    return copyAbove(status, filer, DEVICE_KIND_PLEX, plexName, uuidOf, "getAggregateUUIDFromPlexName");
}

WBEMULDARI_API int doesRAIDExist(ULDARStatus *status, const Filer *filer, const char *raidName) {
    return isCached(status, filer, DEVICE_KIND_RAID_GROUP, raidName);
}

WBEMULDARI_API int doesPlexExist(ULDARStatus *status, const Filer *filer, const char *plexName) {
    return isCached(status, filer, DEVICE_KIND_PLEX, plexName);
}

}  // extern "C"
