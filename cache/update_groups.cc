// Cache updates of initiator groups and their mappings, and of directories,
// shares and quotas: all patched from what the caller says.
#include <string.h>
#include <strings.h>

#include "cache/update_frame.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/igroups.h"
#include "wbemuldari/quotas.h"
#include "wbemuldari/strutil.h"
#include "wbemuldari/volumes.h"

namespace {

using namespace cacheupd;

// Patches the cached tree after initiator groups, directories, shares or quotas changed, mostly
// without asking the storage system again. The single changes run through applyToEntry, so each
// takes and releases the entry's lock by itself; changeGroup adds the lookup of a group's record.
// The two mapping functions are loops over such calls and hold no lock across them. A group that
// cannot be found fails the update and so marks the entry due, while a missing directory, share or
// quota counts as already deleted.
constexpr char kNoGroup[] = "Device Proccessor: IGroup not found";
constexpr char kNoMemory[] = "Device Proccessor: Insufficient memory";

// Runs change on the named group's record under the entry's lock.
template <class Change>
void changeGroup(Filer *filer, const char *group, ULDARStatus *status, Change change) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        auto *g = recordOf<IGroupInfo>(findNode(e, DEVICE_KIND_IGROUP, group), DEVICE_KIND_IGROUP);
        if (!g) return setULDARStatus(st, 0, kNoGroup);
        change(g, st);
    });
}

void freeMapped(void *m) {
    auto *lun = static_cast<MappedLunInfo *>(m);
    wsifree(lun->path);
    wsifree(lun->groupName);
    wsifree(lun);
}

// Unlinks and frees the first element whose text (as `textOf` reads it)
// equals `wanted` exactly; nothing when none does.
template <class Element, class TextOf, class Free>
void removeFirstEqual(WSIList *list, const char *wanted, TextOf textOf, Free release) {
    for (WSIList *p = WSIList_getFirst(list); p && wanted; p = WSIList_getNext(p)) {
        auto *e = static_cast<Element *>(WSIList_getElement(p));
        const char *text = textOf(e);
        if (text && strcmp(text, wanted) == 0) {
            // The element leaves the list before it is freed, and the return ends the walk, so
            // equal entries further on stay.
            WSIList_removeIter(&p);
            return release(e);
        }
    }
}

// Makes *list when it is missing; false when it cannot be made.
bool ensureList(WSIList **list) { return *list || (*list = WSIList_new()) != nullptr; }

}  // namespace

extern "C" {

WBEMULDARI_API void FilerCache_deleteIGroup(Filer *filer, const char *group, ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *node = findNode(e, DEVICE_KIND_IGROUP, group);
        if (!node) return setULDARStatus(st, 0, kNoGroup);
        removeNode(node);
    });
}

WBEMULDARI_API void FilerCache_renameIGroup(Filer *filer, const char *oldName, const char *newName,
                                            ULDARStatus *status) {
    if (!filer) return;
    bool clustered = filer->filerType != 0;
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *node = findNode(e, DEVICE_KIND_IGROUP, oldName);
        auto *g = recordOf<IGroupInfo>(node, DEVICE_KIND_IGROUP);
        if (!g) return setULDARStatus(st, 0, kNoGroup);
        if (!g->elementName) return setULDARStatus(st, 0, "Device Proccessor: IGroup Alias is empty");
        // Both copies are made before anything is freed, so a lack of memory leaves the group with
        // its old names. A null newName ends in the same error. Cluster mode needs two copies
        // because alias and name are freed separately.
        char *alias = newName ? wsistrdup(newName) : nullptr;
        char *name = clustered && alias ? wsistrdup(newName) : nullptr;
        if (!alias || (clustered && !name)) {
            wsifree(alias);
            return setULDARStatus(st, 0, kNoMemory);
        }
        wsifree(g->elementName);
        g->elementName = alias;
        // A 7-Mode group keeps its name: the system renames only its alias.
        if (clustered) {
            wsifree(g->name);
            g->name = name;
            // The node shares the record's name string rather than holding a copy, so it must move
            // to the new one once the old one is freed. In 7-Mode, renaming g1 to g2 changes only
            // elementName to g2, and later updates must still ask for g1.
            node->name = name;
        }
    });
}

WBEMULDARI_API void FilerCache_addMappedLUNToIGroup(Filer *filer, const char *group, const char *lunPath,
                                                    ULDARStatus *status) {
    changeGroup(filer, group, status, [&](IGroupInfo *g, ULDARStatus *st) {
        if (!lunPath) return setULDARStatus(st, 0, kNoMemory);
        if (!ensureList(&g->mappedLuns)) return setULDARStatus(st, 0, kNoMemory);
        for (WSIList *p = WSIList_getFirst(g->mappedLuns); p; p = WSIList_getNext(p)) {
            auto *m = static_cast<MappedLunInfo *>(WSIList_getElement(p));
            // A path that is already mapped, compared with case, is success without a change, so
            // repeating the call adds nothing.
            if (m->path && strcmp(m->path, lunPath) == 0) return;
        }
        auto *m = static_cast<MappedLunInfo *>(wsicalloc(1, sizeof(MappedLunInfo)));
        if (m) {
            // The caller gives no LUN number, so -1 replaces the 0 that wsicalloc left, which
            // would read as a real one.
            m->lunId = -1;
            m->path = wsistrdup(lunPath);
            m->groupName = g->name ? wsistrdup(g->name) : nullptr;
        }
        // The append comes last in the test, so only a complete record enters the list, and one
        // that failed to enter is still ours to free. The zeroed memory means freeMapped finds
        // null, not garbage, where a copy was not made.
        if (!m || !m->path || (g->name && !m->groupName) || !WSIList_append(g->mappedLuns, m)) {
            if (m) freeMapped(m);
            setULDARStatus(st, 0, kNoMemory);
        }
    });
}

WBEMULDARI_API void FilerCache_removeMappedLUNFromIGroup(Filer *filer, const char *group, const char *lunPath,
                                                         ULDARStatus *status) {
    changeGroup(filer, group, status, [&](IGroupInfo *g, ULDARStatus *st) {
        // An empty list is an error and marks the entry due, but a path missing from a list that
        // has others is not. With only /vol/a/l1 mapped, removing /vol/a/l2 changes nothing and
        // succeeds, while removing /vol/a/l1 twice fails the second time.
        if (!g->mappedLuns || WSIList_isEmpty(g->mappedLuns))
            return setULDARStatus(st, 0, "Device Proccessor: Mapped LUN list empty");
        removeFirstEqual<MappedLunInfo>(
            g->mappedLuns, lunPath, [](MappedLunInfo *m) { return m->path; }, freeMapped);
    });
}

WBEMULDARI_API void FilerCache_addInitiatorToIGroup(Filer *filer, const char *group, const char *initiator,
                                                    ULDARStatus *status) {
    changeGroup(filer, group, status, [&](IGroupInfo *g, ULDARStatus *st) {
        char *copy = initiator ? wsistrdup(initiator) : nullptr;
        // The append is tried last, so a copy that reached the list is never freed here. A null
        // initiator ends in the memory error as well.
        if (!copy || !ensureList(&g->initiators) || !WSIList_append(g->initiators, copy)) {
            wsifree(copy);
            setULDARStatus(st, 0, kNoMemory);
        }
    });
}

WBEMULDARI_API void FilerCache_removeInitiatorFromIGroup(Filer *filer, const char *group, const char *initiator,
                                                         ULDARStatus *status) {
    changeGroup(filer, group, status, [&](IGroupInfo *g, ULDARStatus *st) {
        if (!g->initiators || WSIList_isEmpty(g->initiators))
            return setULDARStatus(st, 0, "Device Proccessor: Initiator list empty");
        removeFirstEqual<char>(
            g->initiators, initiator, [](char *text) { return text; }, [](char *text) { wsifree(text); });
    });
}

WBEMULDARI_API void updateCachedMappingInfo(Filer *filer, int newGroup, const char *group, WSIList *lunPaths,
                                            WSIList *initiators, ULDARStatus *status) {
    if (!filer) return;
    if (newGroup) {
        // The group must exist before anything can be added to it, since changeGroup fails on a
        // missing one.
        FilerCache_addIGroup(filer, group, status);
        if (checkStatus(status)) return;
    }
    // Stops at the first failure; what was added before it stays in the tree.
    for (WSIList *p = WSIList_getFirst(lunPaths); p && !checkStatus(status); p = WSIList_getNext(p))
        FilerCache_addMappedLUNToIGroup(filer, group, static_cast<const char *>(WSIList_getElement(p)), status);
    for (WSIList *p = WSIList_getFirst(initiators); p && !checkStatus(status); p = WSIList_getNext(p)) {
        // A LUN element is the path text itself, but an initiator element is a record that begins
        // with the text pointer, hence the extra dereference.
        auto *record = static_cast<char *const *>(WSIList_getElement(p));
        FilerCache_addInitiatorToIGroup(filer, group, record ? *record : nullptr, status);
    }
}

WBEMULDARI_API void updateCachedUnMappingInfo(Filer *filer, int deleteGroup, const char *group, WSIList *lunPaths,
                                              WSIList *initiators, ULDARStatus *status) {
    if (!filer) return;
    if (deleteGroup) return FilerCache_deleteIGroup(filer, group, status);
    for (WSIList *p = WSIList_getFirst(lunPaths); p && !checkStatus(status); p = WSIList_getNext(p))
        FilerCache_removeMappedLUNFromIGroup(filer, group, static_cast<const char *>(WSIList_getElement(p)), status);
    for (WSIList *p = WSIList_getFirst(initiators); p && !checkStatus(status); p = WSIList_getNext(p)) {
        auto *record = static_cast<char *const *>(WSIList_getElement(p));
        FilerCache_removeInitiatorFromIGroup(filer, group, record ? *record : nullptr, status);
    }
}

WBEMULDARI_API void FilerCache_deleteDir(Filer *filer, const char *path, ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *) {
        WSIList *list = FilerCache_getCurrentDevices(DEVICE_KIND_LOCAL_FS, e);
        for (WSIList *p = firstValidNode(list); p && path; p = nextValidNode(p)) {
            auto *node = static_cast<DeviceNode *>(WSIList_getElement(p));
            // A node without a record or without a path in it is matched by its node name instead.
            auto *fs = recordOf<LocalFSInfo>(node, DEVICE_KIND_LOCAL_FS);
            const char *nodePath = fs && fs->absolutePath ? fs->absolutePath : node->name;
            // Its shares are its members and go with it.
            if (nodePath && strcasecmp(nodePath, path) == 0) return removeNode(node);
        }
    });
}

WBEMULDARI_API void FilerCache_deleteShare(Filer *filer, const char *share, void *, ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *) {
        if (DeviceNode *node = findNode(e, DEVICE_KIND_SHARE, share)) removeNode(node);
    });
}

WBEMULDARI_API void FilerCache_deleteQuota(Filer *filer, const char *quota, ULDARStatus *status) {
    applyToEntry(filer, status, [&](CachedFilerEntry *e, ULDARStatus *st) {
        DeviceNode *node = findNode(e, DEVICE_KIND_QUOTA, quota);
        if (!node) return;
        // The credit to the volume must come before removeNode, because q belongs to the node and
        // goes with it. A quota without a record, or whose volume is not cached, is removed with
        // no credit.
        if (auto *q = recordOf<QuotaInfo>(node, DEVICE_KIND_QUOTA)) {
            WSIList *volumes = FilerCache_getCurrentDevices(DEVICE_KIND_VOLUME, e);
            for (WSIList *p = firstValidNode(volumes); p && q->volume; p = nextValidNode(p)) {
                auto *v = recordOf<VolumeInfo>(static_cast<DeviceNode *>(WSIList_getElement(p)), DEVICE_KIND_VOLUME);
                if (!v || !v->name || strcmp(v->name, q->volume) != 0) continue;
                // The limit is in kilobytes; "-" means none was set.
                uint64_t freed = !q->diskLimit || strcmp(q->diskLimit, "-") == 0
                                     ? 0
                                     : strToUINT64Safe(q->diskLimit, 1024, st);
                // A limit that cannot be converted leaves the quota in place and marks the entry
                // due, so the rebuild settles both quota and volume.
                if (checkStatus(st)) return;
                v->sizeAvailable += freed;
                break;
            }
        }
        removeNode(node);
    });
}

}  // extern "C"
