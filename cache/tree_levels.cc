// The levels of the device tree. Records are matched to the nodes above them
// through lookups by name built once per level, never by walking one list
// inside another, so that a system of tens of thousands of volumes and LUNs
// builds in time proportional to its size.
#include "cache/tree_levels.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <wbemuldari/aggregates.h>
#include <wbemuldari/blast.h>
#include <wbemuldari/disks.h>
#include <wbemuldari/element.h>
#include <wbemuldari/filesystems.h>
#include <wbemuldari/igroups.h>
#include <wbemuldari/luns.h>
#include <wbemuldari/pool.h>
#include <wbemuldari/quotas.h>
#include <wbemuldari/shares.h>
#include <wbemuldari/snapshots.h>
#include <wbemuldari/strutil.h>
#include <wbemuldari/volumes.h>

#include "cache/device_nodes.h"
#include "inventory/filesystems.h"
#include "inventory/igroups.h"
#include "inventory/luns.h"

namespace {

constexpr const char *kNoMemory = "Device Proccessor: Insufficient memory";

// The level builders return nothing and report failure through the status alone, so their loops
// ask this after a step to know whether to go on.
bool failed(const ULDARStatus *status) { return checkStatus(status) != 0; }

// The key for names matched without regard to case. Null text gives the same key as empty text.
// The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
std::string folded(const char *text) {
    std::string s = text ? text : "";
    for (char &c : s) c = char(tolower((unsigned char)c));
    return s;
}

// Takes the first element off a list; null when it is empty.
void *takeFirst(WSIList *list) {
    WSIList *p = WSIList_getFirst(list);
    return p ? WSIList_removeIter(&p) : nullptr;
}

// The free function comes from the descriptor of the kind. Nothing happens for a null record or a
// kind that has no descriptor or no free function.
void freeRecord(int kind, void *record) {
    const DeviceKindDescriptor *d = deviceKindDescriptor(kind);
    if (record && d && d->freeRecord) d->freeRecord(record);
}

// Frees whatever records are left in a working list, then the list.
void freeLeftovers(WSIList *list, int kind) {
    while (void *r = takeFirst(list)) freeRecord(kind, r);
    // No element free is passed, because the loop above has already emptied the list.
    WSIList_free(list, nullptr);
}

// A node for the record under parent; a record whose node cannot be made is freed.
DeviceNode *addRecord(void *record, char *name, int kind, DeviceNode *parent,
                      FilerDeviceLists *lists, ULDARStatus *status) {
    // Either way the caller no longer owns the record: the node has it, or it is freed below.
    // After a null return the pointer must not be used, so callers that keep a list of records
    // mark the record as gone before they call.
    DeviceNode *node = addCompleteDeviceNode(record, name, kind, parent, lists, status);
    if (!node) freeRecord(kind, record);
    return node;
}

WSIList *newWorkingList(ULDARStatus *status) {
    WSIList *list = WSIList_new();
    if (!list) setULDARStatus(status, 0, kNoMemory);
    return list;
}

// Calls fn on each valid node of a device list until fn returns false. The next entry is looked up
// from the current one after fn returns, so fn must not remove the entry it is called for.
template <typename Fn>
void forEachValid(WSIList *list, Fn fn) {
    for (WSIList *p = firstValidNode(list); p; p = nextValidNode(p))
        if (!fn(static_cast<DeviceNode *>(WSIList_getElement(p)))) return;
}

// Walks the children of element, each through fn; false when the iterator
// could not be made.
template <typename Fn>
bool forEachChild(Element *element, Fn fn) {
    ElementIterator *it = createIterator(element);
    if (!it) return false;
    for (Element *c = getNextElement(it); c; c = getNextElement(it))
        if (!fn(c)) break;
    // Reached both at the end of the children and when fn stops early, so the iterator is released
    // on either way out.
    releaseIterator(it);
    // True even when fn stopped the walk. Callers can then set their iterate error only when no
    // iterator was made, and leave an error that fn has set as it is.
    return true;
}

// One level of the aggregate layout: the named children of `container`,
// each a name-only node of `kind` under parent, then the level below.
struct LayoutLevel {
    int kind;
    const char *childList;    // the child of each element that holds the next level
    const char *iterateError;
    const char *nameError;
    const char *childError;   // when the child list is missing
};
// The row number is the depth, so the rows must stay in nesting order: 0 aggregate, 1 plex, 2 RAID
// group, 3 disk. The null child list of the last row ends the recursion.
constexpr LayoutLevel kLayout[] = {
    {DEVICE_KIND_AGGREGATE, "plexes", "Device Proccessor: Failed to iterate aggregates",
     "Device Proccessor: Failed to identify Aggregate name",
     "Device Proccessor: Failed to identify aggregate plexes"},
    {DEVICE_KIND_PLEX, "raid-groups", "Device Proccessor: Failed to iterate plexes",
     "Device Proccessor: Failed to identify plex name",
     "Device Proccessor: Failed to identify RAID groups"},
    {DEVICE_KIND_RAID_GROUP, "disks", "Device Proccessor: Failed to iterate raids",
     "Device Proccessor: Failed to identify raid name",
     "Device Proccessor: Failed to identify RAID Disks"},
    {DEVICE_KIND_DISK, nullptr, "Device Proccessor: Failed to iterate disks",
     "Device Proccessor: Failed to identify disk name", nullptr},
};

// Makes a node for each child of the container and calls itself on the child list found inside it,
// with the new node as parent. An aggregate at level 0 leads through its "plexes" to level 1, and
// so on down to the disks at level 3. Nodes made before a failure stay in the lists.
void addLayoutLevel(Element *container, size_t level, DeviceNode *parent,
                    FilerDeviceLists *lists, ULDARStatus *status) {
    const LayoutLevel &l = kLayout[level];
    bool iterated = forEachChild(container, [&](Element *child) {
        const char *name = getStringElement(child, "name");
        if (!name) {
            setULDARStatus(status, 0, l.nameError);
            return false;
        }
        // The node holds just the name for now; addAggregateDevices puts the record in later.
        DeviceNode *node = addNamedDeviceNode(name, l.kind, parent, lists, status);
        if (!node) return false;
        if (!l.childList) return true;
        Element *below = getChildElement(child, l.childList);
        if (!below) {
            setULDARStatus(status, 0, l.childError);
            return false;
        }
        addLayoutLevel(below, level + 1, node, lists, status);
        // A failure further down ends the walk here too, so the recursion unwinds without visiting
        // more siblings.
        return !failed(status);
    });
    if (!iterated) setULDARStatus(status, 0, l.iterateError);
}

}  // namespace

void addAggregateTree(Element *aggregates, FilerDeviceLists *lists, ULDARStatus *status) {
    if (!aggregates || !lists || failed(status)) return;
    // Aggregates are the top of the layout and so have no parent.
    addLayoutLevel(aggregates, 0, nullptr, lists, status);
}

// Fills the name-only nodes made by addAggregateTree, which has to run first: without its nodes
// every disk would end up without a parent. It works from the bottom up, disks, RAID groups,
// plexes, then aggregates, because the record of each upper node is made with the node's members.
void addAggregateDevices(FilerVREXInfo *info, FilerDeviceLists *lists, ULDARStatus *status) {
    if (!info || !lists || failed(status)) return;
    // Disks in reply order: a RAID member's record goes into its layout node,
    // any other disk (spare, broken, unowned) becomes a node without parent.
    WSIList *disks = newWorkingList(status);
    if (!disks) return;
    getDiskInfoVREX(info->disks.reply, nullptr, disks, status);
    // Names are compared without regard to case. When two nodes share a folded name, emplace keeps
    // the first one in list order.
    std::unordered_map<std::string, DeviceNode *> byName;
    forEachValid(lists->devices[DEVICE_KIND_DISK], [&](DeviceNode *n) {
        byName.emplace(folded(n->name), n);
        return true;
    });
    // Each disk leaves the working list before it is handled, so whatever is still in the list
    // after a failure has no other owner and freeLeftovers can free it.
    while (!failed(status)) {
        auto *disk = static_cast<DiskInfo *>(takeFirst(disks));
        if (!disk) break;
        // Disks that get a new node are added to the map as well, so a later record of the same
        // name goes into that node instead of making a second one.
        auto found = byName.find(folded(disk->name));
        if (found != byName.end())
            setDeviceNodeRecord(found->second, DEVICE_KIND_DISK, disk->name, disk);
        else if (DeviceNode *n = addRecord(disk, disk->name, DEVICE_KIND_DISK, nullptr, lists, status))
            byName.emplace(folded(n->name), n);
    }
    freeLeftovers(disks, DEVICE_KIND_DISK);

    if (!failed(status)) {
        forEachValid(lists->devices[DEVICE_KIND_RAID_GROUP], [&](DeviceNode *n) {
            RAIDInfo *r = getRAIDInfoVREX(n->name, n->members, status);
            // A null result without a failure is accepted for RAID groups and plexes: the node
            // keeps its name and gets no record. For aggregates it is an error.
            if (r) setDeviceNodeRecord(n, DEVICE_KIND_RAID_GROUP, r->name, r);
            return !failed(status);
        });
    }
    if (!failed(status)) {
        forEachValid(lists->devices[DEVICE_KIND_PLEX], [&](DeviceNode *n) {
            PlexInfo *p = getPlexInfoVREX(n->name, n->members, status);
            if (p) setDeviceNodeRecord(n, DEVICE_KIND_PLEX, p->name, p);
            return !failed(status);
        });
    }
    if (!failed(status)) {
        forEachValid(lists->devices[DEVICE_KIND_AGGREGATE], [&](DeviceNode *n) {
            AggregateInfo *a = getAggregateInfoVREX(info->aggregates.reply, n->name, n->members, status);
            if (a) {
                // The layout named this aggregate, so finding no record for it in the aggregate
                // reply fails the build.
                setDeviceNodeRecord(n, DEVICE_KIND_AGGREGATE, a->name, a);
            } else if (!failed(status)) {
                setULDARStatus(status, 0,
                               "Device Proccessor: Failed to locate aggregate while building device tree");
            }
            return !failed(status);
        });
    }
}

// Asks for the volumes of one aggregate at a time and hangs them under it, so the aggregate nodes
// must exist before this runs.
void buildVolumeLevel(FilerVREXInfo *info, FilerDeviceLists *lists, ULDARStatus *status) {
    if (!info || !lists || failed(status)) return;
    forEachValid(lists->devices[DEVICE_KIND_AGGREGATE], [&](DeviceNode *aggregate) {
        WSIList *volumes = newWorkingList(status);
        if (!volumes) return false;
        getVolumeInfoVREX(info, nullptr, aggregate, volumes, status);
        // The list is emptied even after a failure, and the volumes that get no node are freed one
        // by one, because the list is then freed without an element free.
        while (auto *v = static_cast<VolumeInfo *>(takeFirst(volumes)))
            if (!failed(status)) addRecord(v, v->name, DEVICE_KIND_VOLUME, aggregate, lists, status);
            else freeVolume(v);
        WSIList_free(volumes, nullptr);
        return !failed(status);
    });
}

// Hangs the LUNs of each volume under its node, so it has to run after buildVolumeLevel. The index
// is made once for the whole level and used again for each volume.
void buildLUNLevel(FilerVREXInfo *info, FilerDeviceLists *lists, ULDARStatus *status) {
    if (!info || !lists || failed(status)) return;
    const inventory::SevenLunIndexPtr index = inventory::newSevenLunIndex(info);
    forEachValid(lists->devices[DEVICE_KIND_VOLUME], [&](DeviceNode *volume) {
        // A volume that has only a name is passed over; its LUNs are not asked for.
        if (!volume->record) return true;
        WSIList *luns = newWorkingList(status);
        if (!luns) return false;
        // Without an index the level is still built, with the plain lookup that takes no index.
        if (index)
            inventory::getLunInfoVREXIndexed(info, *index, volume, luns, status);
        else
            getLunInfoVREX(info, nullptr, volume, luns, status);
        // Same handling as for volumes: after a failure the rest of the list is still taken off
        // and freed.
        while (auto *l = static_cast<LunInfo *>(takeFirst(luns)))
            if (!failed(status)) addRecord(l, l->path, DEVICE_KIND_LUN, volume, lists, status);
            else freeLun(l);
        WSIList_free(luns, nullptr);
        return !failed(status);
    });
}

// Makes name-only nodes without a parent, one per igroup in the reply; addIGroupDevices fills in
// their records afterwards.
void addIGroupTree(FilerVREXInfo *info, FilerDeviceLists *lists, ULDARStatus *status) {
    if (!info || !lists || failed(status)) return;
    Element *groups = getChildElement(info->igroups.reply, "initiator-groups");
    // A reply without this element adds no igroups and is not an error.
    if (!groups) return;
    bool iterated = forEachChild(groups, [&](Element *g) {
        const char *name = getStringElement(g, "initiator-group-name");
        if (!name) {
            setULDARStatus(status, 0, "Device Proccessor: Failed to get igroup name");
            return false;
        }
        // Stops at the first node that cannot be made; the igroups before it keep their nodes.
        return addNamedDeviceNode(name, DEVICE_KIND_IGROUP, nullptr, lists, status) != nullptr;
    });
    if (!iterated) setULDARStatus(status, 0, "Device Proccessor: Failed to iterate igroups");
}

void addIGroupDevices(FilerVREXInfo *info, FilerDeviceLists *lists, ULDARStatus *status) {
    if (!info || !lists || failed(status)) return;
    forEachValid(lists->devices[DEVICE_KIND_IGROUP], [&](DeviceNode *n) {
        IGroupInfo *g = getIGroupInfoVREX(info->filer, info->igroups.reply, info->igroupBulk,
                                          n->name, status);
        if (g) {
            // The node takes over the record and takes its name from it.
            setDeviceNodeRecord(n, DEVICE_KIND_IGROUP, g->name, g);
        } else if (!failed(status)) {
            // The names came from this same reply, so an igroup that cannot be found in it again
            // fails the build.
            setULDARStatus(status, 0,
                           "Device Proccessor: Failed to locate igroup while building device tree");
        }
        return !failed(status);
    });
}

// Works in two ways. Without replace, each volume becomes a new node without a parent. With
// replace, the given node stays in its place in the tree and only its record is renewed; a null
// node then means nothing is done.
void buildVolumeCacheCMode(Filer *filer, ServerInfo *server, FilerDeviceLists *lists, int replace,
                           DeviceNode *node, ULDARStatus *status) {
    if (!lists || failed(status) || (replace && !node)) return;
    WSIList *volumes = newWorkingList(status);
    if (!volumes) return;
    // With replace only the node's own volume is asked for, by name; otherwise the null name asks
    // for no particular one.
    getVolumeIterVREXCMode(filer, server, replace ? node->name : nullptr, volumes, status);
    bool placed = false;
    while (auto *v = static_cast<VolumeInfo *>(takeFirst(volumes))) {
        // One node takes one record, so with replace the first volume is used and further ones are
        // freed. The loop still runs to the end of the list, as the list free below does not free
        // elements.
        if (failed(status) || (replace && placed)) {
            freeVolume(v);
        } else if (replace) {
            setDeviceNodeRecord(node, DEVICE_KIND_VOLUME, v->name, v);
            placed = true;
        } else {
            addRecord(v, v->name, DEVICE_KIND_VOLUME, nullptr, lists, status);
        }
    }
    WSIList_free(volumes, nullptr);
}

// Fetches the snapshots in one call and moves each into the snapshot list of its volume record,
// not into a node of its own. The volume level must be built first.
void buildSnapshotLevelCMode(Filer *filer, FilerDeviceLists *lists, ULDARStatus *status) {
    if (!lists || failed(status)) return;
    WSIList *all = getSnapshotInfoVREXCMode(filer, nullptr, nullptr, status);
    if (!all) return;
    // Positions in this vector are the system's order. The maps below hold positions instead of
    // pointers so that this order can be restored after a merge.
    std::vector<SnapshotInfo *> snaps;
    while (auto *s = static_cast<SnapshotInfo *>(takeFirst(all))) snaps.push_back(s);
    WSIList_free(all, nullptr);
    // A snapshot belongs to the first volume in list order that bears its
    // volume name, or else its provenance uuid; within a volume they keep
    // the system's order.
    std::unordered_map<std::string, std::vector<size_t>> byName, byUuid;
    if (!failed(status)) {
        for (size_t i = 0; i < snaps.size(); i++) {
            // A snapshot with both a volume name and a uuid goes into both maps; the merge below
            // removes the double. These keys are compared with regard to case.
            if (snaps[i]->volumeName) byName[snaps[i]->volumeName].push_back(i);
            if (snaps[i]->volumeProvenanceUuid) byUuid[snaps[i]->volumeProvenanceUuid].push_back(i);
        }
        forEachValid(lists->devices[DEVICE_KIND_VOLUME], [&](DeviceNode *n) {
            auto *v = static_cast<VolumeInfo *>(n->record);
            if (!v) return true;
            std::vector<size_t> mine;
            if (v->name && byName.count(v->name)) mine = byName[v->name];
            if (v->uuid && byUuid.count(v->uuid)) {
                const auto &u = byUuid[v->uuid];
                // Joins the matches by name and by uuid, then sorts and removes doubles. With 0
                // and 3 by name and 1 and 3 by uuid, the joined 0, 3, 1, 3 becomes 0, 1, 3.
                mine.insert(mine.end(), u.begin(), u.end());
                std::sort(mine.begin(), mine.end());
                mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
            }
            for (size_t i : mine) {
                // An earlier volume in the list has already taken this snapshot.
                if (!snaps[i]) continue;
                if (!v->snapshots) v->snapshots = WSIList_new();
                if (!v->snapshots || !WSIList_append(v->snapshots, snaps[i])) {
                    setULDARStatus(status, 0, kNoMemory);
                    return false;
                }
                // The volume's list holds the snapshot now. Clearing the slot keeps later volumes
                // from taking it and the cleanup at the end from freeing it.
                snaps[i] = nullptr;
            }
            return true;
        });
    }
    for (SnapshotInfo *s : snaps) freeSnapshotInfo(s);
}

// Collects the file systems of the volumes in one call, then places them from this thread in
// volume list order, so the order of the nodes follows the volume list and not the order of the
// results.
void buildLocalFSLevel(Filer *filer, FilerDeviceLists *lists, int workers,
                       VREXContinueCheck continueCheck, ULDARStatus *status) {
    if (!lists || failed(status)) return;
    WSIList *results = VREXBlast_volumeData(filer, nullptr, lists->devices[DEVICE_KIND_VOLUME],
                                            workers, continueCheck, status);
    std::unordered_map<std::string, VREXBlastResult *> byVolume;
    for (WSIList *p = WSIList_getFirst(results); p; p = WSIList_getNext(p)) {
        auto *r = static_cast<VREXBlastResult *>(WSIList_getElement(p));
        // If two results bear the same volume name, the first one counts.
        if (r && r->name) byVolume.emplace(r->name, r);
    }
    if (!failed(status)) {
        forEachValid(lists->devices[DEVICE_KIND_VOLUME], [&](DeviceNode *volume) {
            auto *v = static_cast<VolumeInfo *>(volume->record);
            if (!v || !v->name) return true;
            auto found = byVolume.find(v->name);
            if (found == byVolume.end()) return true;
            VREXBlastResult *r = found->second;
            // File systems are taken out of the result, so freeing the results at the end does not
            // touch the ones that nodes now own. A second volume of the same name finds the list
            // empty and gets none.
            while (auto *fs = static_cast<LocalFSInfo *>(takeFirst(r->localFileSystems)))
                if (!failed(status))
                    addRecord(fs, fs->absolutePath, DEVICE_KIND_LOCAL_FS, volume, lists, status);
                else
                    freeLocalFSInfo(fs);
            return !failed(status);
        });
    }
    VREXBlast_free(results);
}

namespace {

// The largest size_t, so any real position is smaller. The search for the lowest position in
// placeSharesIndexed depends on that.
constexpr size_t kNowhere = size_t(-1);

// A local-file-system node that can take shares: it has its record and its
// volume's.
struct ShareHome {
    // The pointers are borrowed from the device tree, and volume is the record of the node's
    // parent. A ShareHome frees nothing.
    DeviceNode *node;
    LocalFSInfo *fs;
    VolumeInfo *volume;
};

// A cluster-mode share never goes under a root volume, under the volume whose
// junction it is, nor at "/".
bool excludedOnCluster(const VolumeInfo *v, const ShareInfo *s) {
    // For a volume with junction path "/vol1", a share at "/vol1" is excluded, while one at
    // "/vol1/data" is not. Without a share path only the root volume test can exclude.
    return v->isRoot || (s->path && v->junctionPath && strcmp(s->path, v->junctionPath) == 0) ||
           (s->path && strcmp(s->path, "/") == 0);
}

// Each share under the first local file system in list order that takes it,
// walking the file systems and, for each, the shares still left: the order
// the placements are made in, which decides where a failure stops them.
void placeSharesInOrder(Filer *filer, FilerDeviceLists *lists, bool cluster, const char *root,
                        std::vector<ShareInfo *> &left, ULDARStatus *status) {
    forEachValid(lists->devices[DEVICE_KIND_LOCAL_FS], [&](DeviceNode *fsNode) {
        auto *fs = static_cast<LocalFSInfo *>(fsNode->record);
        // The parent of a file system node is its volume. Without both records there is nothing to
        // match shares against, so the node is passed over.
        auto *v = fsNode->parent ? static_cast<VolumeInfo *>(fsNode->parent->record) : nullptr;
        if (!fs || !v) return true;
        for (ShareInfo *&s : left) {
            if (!s) continue;
            if (cluster && excludedOnCluster(v, s)) continue;
            int inside = isShareInFileSystem(s, fs, filer, root, status);
            // The status is checked before the answer is used, because after a failure the answer
            // says nothing about the share.
            if (failed(status)) return false;
            if (!inside) continue;
            ShareInfo *placed = s;
            // The slot is cleared before addRecord, which frees the share when no node can be
            // made. Otherwise the caller would free it a second time with the shares that are
            // left.
            s = nullptr;
            if (!addRecord(placed, placed->name, DEVICE_KIND_SHARE, fsNode, lists, status))
                return false;
        }
        // Placed shares leave the working list.
        left.erase(std::remove(left.begin(), left.end(), nullptr), left.end());
        // Once no share is left, the remaining file systems need not be visited.
        return !failed(status) && !left.empty();
    });
}

// The same placements found through an index of the file systems by the key
// a share is matched on (cluster mode: the mount path, which must be the
// share path or a leading part of it up to a '/'; 7-Mode: the volume the
// share path names), so that the level costs the same per share whatever the
// number of file systems. False, with nothing placed, where only the walk
// itself tells what a failure leaves (a 7-Mode share path of no volume).
bool placeSharesIndexed(Filer *filer, FilerDeviceLists *lists, bool cluster, const char *root,
                        std::vector<ShareInfo *> &left, ULDARStatus *status) {
    // False sends the caller to placeSharesInOrder, so it may be returned only while no share has
    // been placed yet.
    if (!filer || left.empty()) return false;
    std::vector<ShareHome> homes;
    forEachValid(lists->devices[DEVICE_KIND_LOCAL_FS], [&](DeviceNode *n) {
        auto *fs = static_cast<LocalFSInfo *>(n->record);
        auto *v = n->parent ? static_cast<VolumeInfo *>(n->parent->record) : nullptr;
        if (fs && v) homes.push_back({n, fs, v});
        return true;
    });
    // Positions are added in rising order, so each key's list is sorted by the order of the file
    // systems.
    std::unordered_map<std::string, std::vector<size_t>> byKey;
    size_t firstNotRoot = kNowhere;
    for (size_t i = 0; i < homes.size(); ++i) {
        const char *key = cluster ? homes[i].fs->mountPath
                                  : (homes[i].fs->volume ? homes[i].fs->volume->name : nullptr);
        if (key) byKey[key].push_back(i);
        if (firstNotRoot == kNowhere && !homes[i].volume->isRoot) firstNotRoot = i;
    }
    // For each share, the position of the file system it will go under. Placing waits until all
    // targets are known, so giving up halfway leaves the shares untouched.
    std::vector<size_t> target(left.size(), kNowhere);
    for (size_t j = 0; j < left.size(); ++j) {
        const ShareInfo *s = left[j];
        // Keeps the lowest position over all keys tried for a share, which is the first file
        // system the walk would have found.
        auto consider = [&](const std::string &key) {
            auto found = byKey.find(key);
            if (found == byKey.end()) return;
            for (size_t i : found->second) {
                // The list is sorted, so nothing after this can be lower. With a target of 5, a
                // list of 6 and 8 is left at once, while one of 2 and 7 moves the target to 2.
                if (i >= target[j]) return;
                // An excluded file system is skipped, and the next one with the same key may still
                // take the share.
                if (cluster && excludedOnCluster(homes[i].volume, s)) continue;
                target[j] = i;
                return;
            }
        };
        if (cluster) {
            if (!s->path) {
                // With no path, the exclusion comes down to the root volume test, so the first
                // file system outside a root volume is the answer.
                target[j] = firstNotRoot;  // a share without path lies in any file system
                continue;
            }
            const size_t len = strlen(s->path);
            // Tries each leading part that ends at a '/' and then the whole path. For "/vol1/data"
            // the cuts at 0, 5 and 10 give "", "/vol1" and "/vol1/data". A file system at "/vol"
            // does not match, since no cut falls there.
            for (size_t k = 0; k <= len; ++k)
                if (k == len || s->path[k] == '/') consider(std::string(s->path, k));
        } else {
            std::string volume;
            // A status of its own, so that a path that cannot be read does not fail the level
            // here; the walk then decides what that failure means.
            ULDARStatus own = {1, nullptr};
            const bool named = inv::volumeOfMount(s->path, root, &volume, &own);
            const bool bad = failed(&own);
            clearULDARStatus(&own);
            if (bad) return false;
            if (named) consider(volume);
        }
    }
    // Groups the shares by file system to repeat the walk's order. If shares 0, 1 and 2 go to
    // positions 2, 0 and 2, they are placed as 1, 0, 2.
    std::vector<std::vector<size_t>> placedIn(homes.size());
    for (size_t j = 0; j < left.size(); ++j)
        if (target[j] != kNowhere) placedIn[target[j]].push_back(j);
    for (size_t i = 0; i < homes.size(); ++i)
        for (size_t j : placedIn[i]) {
            ShareInfo *placed = left[j];
            left[j] = nullptr;
            // Returns true even when this fails: the status carries the failure, and false would
            // make the caller start the walk after shares were placed.
            if (!addRecord(placed, placed->name, DEVICE_KIND_SHARE, homes[i].node, lists, status))
                return true;
        }
    return true;
}

}  // namespace

// Places the shares under local file systems, so the volume and local file system levels must be
// there first. A share name limits the request to that share; null asks without a filter.
void buildShareLevel(Filer *filer, FilerDeviceLists *lists, const char *shareName,
                     ULDARStatus *status) {
    if (!lists || failed(status)) return;
    ShareFilter filter = {};
    filter.name = shareName;
    WSIList *shares = getShareInfosVREX(filer, shareName ? &filter : nullptr, lists, status);
    if (!shares) return;
    std::vector<ShareInfo *> left;
    while (auto *s = static_cast<ShareInfo *>(takeFirst(shares))) left.push_back(s);
    WSIList_free(shares, nullptr);
    const bool cluster = filer && filer->filerType == 1;
    const char *root = lists->rootVolumeName ? lists->rootVolumeName : "";
    // The index is tried first, and the walk runs only when the index has placed nothing and
    // returned false.
    if (!failed(status) && !placeSharesIndexed(filer, lists, cluster, root, left, status))
        placeSharesInOrder(filer, lists, cluster, root, left, status);
    // Shares that found no file system are not cached.
    for (ShareInfo *s : left)
        if (s) freeShareInfo(s);
}

// Hangs each quota under its volume and lowers the volume's available size by what quotas on
// shared paths hold back. The share level has to be built before this one, or no path counts as
// shared and nothing is held back.
void buildQuotaLevel(Filer *filer, FilerDeviceLists *lists, const char *volumePath,
                     ULDARStatus *status) {
    if (!lists || failed(status)) return;
    WSIList *quotas = getQuotaInfosVREX(filer, volumePath, lists, status);
    if (!quotas) return;
    std::unordered_map<std::string, std::vector<QuotaInfo *>> byVolume;
    // Keeps every quota, whatever its volume, so that the ones without a matching volume can be
    // found and freed at the end.
    std::vector<QuotaInfo *> all;
    while (auto *q = static_cast<QuotaInfo *>(takeFirst(quotas))) {
        all.push_back(q);
        byVolume[folded(q->volume)].push_back(q);
    }
    WSIList_free(quotas, nullptr);
    std::unordered_set<std::string> sharedPaths;
    forEachValid(lists->devices[DEVICE_KIND_SHARE], [&](DeviceNode *n) {
        if (auto *s = static_cast<ShareInfo *>(n->record); s && s->path) sharedPaths.insert(folded(s->path));
        return true;
    });
    std::unordered_set<QuotaInfo *> placed;
    if (!failed(status)) {
        forEachValid(lists->devices[DEVICE_KIND_VOLUME], [&](DeviceNode *volume) {
            auto *v = static_cast<VolumeInfo *>(volume->record);
            if (!v) return true;
            auto found = byVolume.find(folded(v->name));
            if (found == byVolume.end()) return true;
            for (QuotaInfo *&q : found->second) {
                if (!q) continue;
                QuotaInfo *mine = q;
                // Cleared so that a second volume with the same folded name does not take the
                // quota again.
                q = nullptr;
                // Marked before addRecord, which owns the quota from then on and may free it.
                // Marking it only after success would have the last loop free it twice.
                placed.insert(mine);
                if (!addRecord(mine, mine->target, DEVICE_KIND_QUOTA, volume, lists, status))
                    return false;
                // A quota on a shared path holds back what it has left for
                // that share's users.
                if (mine->diskLimit && mine->diskUsed && strcmp(mine->diskLimit, "-") != 0 &&
                    strcmp(mine->diskUsed, "-") != 0 && sharedPaths.count(folded(mine->target))) {
                    // A "-" in either field skips this step, as does a missing value.
                    uint64_t limit = strToUINT64Safe(mine->diskLimit, 1024, status);
                    uint64_t used = failed(status) ? 0 : strToUINT64Safe(mine->diskUsed, 1024, status);
                    if (failed(status)) return false;
                    // More used than allowed holds back nothing, and the
                    // volume never goes below empty.
                    uint64_t held = limit > used ? limit - used : 0;
                    // With a limit of 1000 and 400 used, 600 is held: 900 available becomes 300,
                    // and 500 becomes 0. Without the comparison the unsigned subtraction would
                    // wrap to a huge size.
                    v->sizeAvailable = v->sizeAvailable > held ? v->sizeAvailable - held : 0;
                }
            }
            return true;
        });
    }
    // Placed pointers are only compared here, not followed, since a failed addRecord may already
    // have freed what they point to.
    for (QuotaInfo *q : all)
        if (!placed.count(q)) freeQuotaInfo(q);
}

// Fetches the LUNs in one call, sorts them by the volume in their path and hangs them under the
// volume nodes, which must exist already. With a path, the walk ends after the first LUN placed.
void buildLUNLevelCMode(Filer *filer, FilerDeviceLists *lists, const char *path,
                        ULDARStatus *status) {
    if (!lists || failed(status)) return;
    WSIList *luns = getLunInfoVREXCMode(filer, path, lists, status);
    if (!luns) return;
    std::unordered_map<std::string, std::vector<LunInfo *>> byVolume;
    std::vector<LunInfo *> all;
    while (auto *l = static_cast<LunInfo *>(takeFirst(luns))) {
        all.push_back(l);
        char *volume = nullptr;
        decodeVolDirName(l->path, &volume, nullptr);
        if (volume)
            byVolume[folded(volume)].push_back(l);
        else if (l->path && strncmp(l->path, "/vol/", 5) == 0 && l->path[5] && l->path[5] != '/')
            // The path names a volume, so only memory was missing to read it:
            // leaving the LUN out would make a tree without it pass.
            setULDARStatusMemory(status);
        // The decoded name belongs to this loop, and the map keeps its own folded copy. The loop
        // goes on after a failure so that every LUN gets into the cleanup list.
        wsifree(volume);
    }
    WSIList_free(luns, nullptr);
    std::unordered_set<LunInfo *> placed;
    if (!failed(status)) {
        forEachValid(lists->devices[DEVICE_KIND_VOLUME], [&](DeviceNode *volume) {
            auto *v = static_cast<VolumeInfo *>(volume->record);
            if (!v) return true;
            auto found = byVolume.find(folded(v->name));
            if (found == byVolume.end()) return true;
            for (LunInfo *&l : found->second) {
                if (!l) continue;
                LunInfo *mine = l;
                // Cleared so that another volume of the same folded name passes over it; the list
                // of all LUNs still holds the pointer for cleanup.
                l = nullptr;
                addVolumeInfoToLUNCMode(v, mine, status);
                // Not placed when its volume facts failed: it goes with the
                // leftovers. addRecord owns it from here (it frees it itself
                // when the node cannot be made).
                if (failed(status)) return false;
                placed.insert(mine);
                if (!addRecord(mine, mine->path, DEVICE_KIND_LUN, volume, lists, status)) return false;
                // One path asked for: placed once.
                if (path) return false;
            }
            return true;
        });
    }
    // Frees the LUNs whose path names no known volume, those a requested path left over and, after
    // a failure, those not reached.
    for (LunInfo *l : all)
        if (!placed.count(l)) freeLun(l);
}

// Joins two replies: the igroups become nodes without a parent, and the LUN mappings go into the
// record of the igroup they name. A mapping is moved before its igroup gets a node, so the node
// starts with a full record.
void buildIGroupTreeCMode(Filer *filer, FilerDeviceLists *lists, const char *groupName,
                          ULDARStatus *status) {
    if (!lists || failed(status)) return;
    WSIList *groups = getIGroupInfoVREXCMode(lists, status, filer, groupName);
    // The mappings are not asked for when the igroups have already failed.
    WSIList *maps = failed(status) ? nullptr : getMappedLUNInfoVREXCMode(lists, status, filer);
    std::unordered_map<std::string, std::vector<MappedLunInfo *>> byGroup;
    while (auto *m = static_cast<MappedLunInfo *>(takeFirst(maps)))
        byGroup[m->groupName ? m->groupName : ""].push_back(m);
    WSIList_free(maps, nullptr);
    while (auto *g = static_cast<IGroupInfo *>(takeFirst(groups))) {
        // After a failure the loop goes on only to free the igroups still in the list.
        if (failed(status)) {
            freeIGroup(g);
            continue;
        }
        auto found = byGroup.find(g->name ? g->name : "");
        if (found != byGroup.end()) {
            // The list is made only when the igroup has mappings; an igroup without any keeps the
            // list it came with.
            if (!g->mappedLuns) g->mappedLuns = WSIList_new();
            for (MappedLunInfo *&m : found->second) {
                if (!g->mappedLuns || !WSIList_append(g->mappedLuns, m)) {
                    setULDARStatus(status, 0, "Insufficient memory");
                    break;
                }
                // The igroup's list now holds the mapping. After a failed append the slots not yet
                // cleared stay here, so the last loop frees those and not the ones already moved.
                m = nullptr;
            }
        }
        if (failed(status))
            freeIGroup(g);
        else
            addRecord(g, g->name, DEVICE_KIND_IGROUP, nullptr, lists, status);
    }
    WSIList_free(groups, nullptr);
    // Frees the mappings no igroup took. When one group name is asked for, the mappings of other
    // groups can end here, since the mapping request is not limited by that name.
    for (auto &entry : byGroup)
        for (MappedLunInfo *m : entry.second)
            if (m) freeMappedLunInfo(m);
}
