// Device kinds, nodes and kind lists of the cache.
#include "cache/device_nodes.h"

#include <wbemuldari/strutil.h>

namespace {

// Kind, name, parent kind, has members, joins its parent's member list.
DeviceKindDescriptor kDescriptors[DEVICE_KIND_COUNT] = {
    {DEVICE_KIND_DISK, "disk", DEVICE_KIND_RAID_GROUP, 0, 1, nullptr},
    {DEVICE_KIND_RAID_GROUP, "RAID group", DEVICE_KIND_PLEX, 1, 1, nullptr},
    {DEVICE_KIND_PLEX, "plex", DEVICE_KIND_AGGREGATE, 1, 1, nullptr},
    {DEVICE_KIND_AGGREGATE, "aggregate", DEVICE_KIND_NONE, 1, 0, nullptr},
    // A volume names its aggregate as parent but is not its member: the
    // aggregate's members are its plexes, the volume's are its LUNs, file
    // systems and quotas.
    {DEVICE_KIND_VOLUME, "volume", DEVICE_KIND_AGGREGATE, 1, 0, nullptr},
    {DEVICE_KIND_LOCAL_FS, "local file system", DEVICE_KIND_VOLUME, 1, 1, nullptr},
    {DEVICE_KIND_LUN, "LUN", DEVICE_KIND_VOLUME, 0, 1, nullptr},
    {DEVICE_KIND_IGROUP, "initiator group", DEVICE_KIND_NONE, 0, 0, nullptr},
    {DEVICE_KIND_SHARE, "share", DEVICE_KIND_LOCAL_FS, 0, 1, nullptr},
    {DEVICE_KIND_QUOTA, "quota", DEVICE_KIND_VOLUME, 0, 1, nullptr},
};

constexpr const char *kDeletedName = ">>Deleted Node<<";
constexpr const char *kNoMemory = "Device Proccessor: Insufficient memory";

bool isListKind(int kind) { return kind >= 0 && kind < DEVICE_KIND_COUNT; }

DeviceNode *nodeAt(const WSIList *position) {
    return static_cast<DeviceNode *>(WSIList_getElement(position));
}

// Frees what the node owns apart from its members: the record by the kind it
// carries, or the name a name-only node keeps.
void releaseRecord(DeviceNode *node) {
    if (node->kind == DEVICE_KIND_NAME_ONLY) {
        wsifree(node->name);
    } else if (node->record && node->descriptor && node->descriptor->freeRecord) {
        node->descriptor->freeRecord(node->record);
    }
    node->record = nullptr;
    node->name = nullptr;
}

DeviceNode *newNode(int kind, ULDARStatus *status) {
    auto *node = static_cast<DeviceNode *>(wsicalloc(1, sizeof(DeviceNode)));
    if (node) {
        node->descriptor = deviceKindDescriptor(kind);
        node->valid = 1;
        if (node->descriptor->hasMembers && !(node->members = WSIList_new())) {
            wsifree(node);
            node = nullptr;
        }
    }
    if (!node) setULDARStatus(status, 0, kNoMemory);
    return node;
}

// Links a new node under its parent and appends it to its kind list; on a
// failed append it is unlinked again.
bool placeNode(DeviceNode *node, int kind, DeviceNode *parent, FilerDeviceLists *lists,
               ULDARStatus *status) {
    if (parent) {
        linkDeviceNode(node, parent);
        // A parent's member list that cannot take the node would leave it in
        // the tree without its parent, which no walk from the parent finds.
        if (node->parent != parent) {
            setULDARStatus(status, 0, kNoMemory);
            return false;
        }
    }
    if (WSIList_append(lists->devices[kind], node)) return true;
    unlinkDeviceNode(node);
    setULDARStatus(status, 0, kNoMemory);
    return false;
}

}  // namespace

const DeviceKindDescriptor *deviceKindDescriptor(int kind) {
    return isListKind(kind) ? &kDescriptors[kind] : nullptr;
}

void setDeviceKindRecordFree(int kind, DeviceRecordFree freeRecord) {
    if (isListKind(kind)) kDescriptors[kind].freeRecord = freeRecord;
}

void setFilerDeviceListsToDefaults(FilerDeviceLists *lists, ULDARStatus *status) {
    if (!lists) return;
    for (int k = 0; k < DEVICE_KIND_COUNT; k++) {
        if (lists->devices[k]) continue;
        if (!(lists->devices[k] = WSIList_new())) {
            for (int j = 0; j < k; j++) {
                WSIList_free(lists->devices[j], freeDeviceNode);
                lists->devices[j] = nullptr;
            }
            setULDARStatus(status, 0, kNoMemory);
            return;
        }
    }
}

void freeFilerDeviceLists(FilerDeviceLists *lists) {
    if (!lists) return;
    // Member lists hold borrowed pointers, so nodes can go in any order.
    for (WSIList *&list : lists->devices) {
        WSIList_free(list, freeDeviceNode);
        list = nullptr;
    }
    wsifree(lists->iscsiNodeName);
    lists->iscsiNodeName = nullptr;
    wsifree(lists->rootVolumeName);
    lists->rootVolumeName = nullptr;
}

WSIList *nextValidNode(const WSIList *position) {
    for (WSIList *p = WSIList_getNext(position); p; p = WSIList_getNext(p)) {
        DeviceNode *n = nodeAt(p);
        if (n && n->valid) return p;
    }
    return nullptr;
}

WSIList *firstValidNode(const WSIList *list) { return list ? nextValidNode(list) : nullptr; }

int countValidNodes(const WSIList *list) {
    int count = 0;
    for (WSIList *p = firstValidNode(list); p; p = nextValidNode(p)) count++;
    return count;
}

DeviceNode *findDeviceNodeByName(const char *name, const WSIList *list) {
    if (!name) return nullptr;
    for (WSIList *p = firstValidNode(list); p; p = nextValidNode(p)) {
        DeviceNode *n = nodeAt(p);
        if (n->name && strCompare(n->name, name) == 0) return n;
    }
    return nullptr;
}

DeviceNode *addNamedDeviceNode(const char *name, int kind, DeviceNode *parent,
                               FilerDeviceLists *lists, ULDARStatus *status) {
    if (!isListKind(kind) || !lists || !lists->devices[kind]) return nullptr;
    DeviceNode *node = newNode(kind, status);
    if (!node) return nullptr;
    node->kind = DEVICE_KIND_NAME_ONLY;
    if (name && !(node->name = wsistrdup(name))) {
        freeDeviceNode(node);
        setULDARStatus(status, 0, kNoMemory);
        return nullptr;
    }
    if (!placeNode(node, kind, parent, lists, status)) {
        freeDeviceNode(node);
        return nullptr;
    }
    return node;
}

DeviceNode *addCompleteDeviceNode(void *record, char *name, int kind, DeviceNode *parent,
                                  FilerDeviceLists *lists, ULDARStatus *status) {
    if (!isListKind(kind) || !lists || !lists->devices[kind]) return nullptr;
    DeviceNode *node = newNode(kind, status);
    if (!node) return nullptr;
    node->kind = kind;
    if (!placeNode(node, kind, parent, lists, status)) {
        freeDeviceNode(node);  // still without a record: the caller keeps it
        return nullptr;
    }
    node->record = record;
    node->name = name;
    return node;
}

void setDeviceNodeRecord(DeviceNode *node, int kind, char *name, void *record) {
    if (!node || !isListKind(kind)) return;
    releaseRecord(node);
    node->descriptor = deviceKindDescriptor(kind);
    node->kind = kind;
    node->record = record;
    node->name = name;
}

void unlinkDeviceNode(DeviceNode *node) {
    if (!node) return;
    if (node->parent && node->descriptor && node->descriptor->appendedToParent &&
        node->parent->members)
        WSIList_remove(node->parent->members, node);
    node->parent = nullptr;
}

void linkDeviceNode(DeviceNode *node, DeviceNode *parent) {
    if (!node) return;
    unlinkDeviceNode(node);
    node->parent = parent;
    if (!parent || !node->descriptor || !node->descriptor->appendedToParent) return;
    if (!parent->members || !WSIList_append(parent->members, node)) node->parent = nullptr;
}

void deleteDeviceNode(DeviceNode *node) {
    if (!node || !node->valid) return;
    if (node->members) {
        // Each member leaves this list before it is deleted, so the walk
        // never stands on a freed position.
        while (WSIList *p = firstValidNode(node->members)) {
            DeviceNode *member = nodeAt(p);
            WSIList_removeIter(&p);
            member->parent = nullptr;
            deleteDeviceNode(member);
        }
        WSIList_free(node->members, nullptr);
        node->members = nullptr;
    }
    releaseRecord(node);
    node->descriptor = nullptr;
    node->kind = DEVICE_KIND_DELETED;
    node->name = const_cast<char *>(kDeletedName);
    node->parent = nullptr;
    node->valid = 0;
}

void freeDeviceNode(void *element) {
    auto *node = static_cast<DeviceNode *>(element);
    if (!node) return;
    if (node->kind != DEVICE_KIND_DELETED) releaseRecord(node);
    WSIList_free(node->members, nullptr);
    wsifree(node);
}

extern "C" WBEMULDARI_API int checkNodeIsString(const DeviceNode *node, int *warned,
                                                const char *prefix) {
    if (!node || node->kind != DEVICE_KIND_NAME_ONLY) return 0;
    if (!warned || !*warned) {
        postWarningMessage(prefix ? prefix : "", "One or more nodes not populated correctly.");
        if (warned) *warned = 1;
    }
    return 1;
}
