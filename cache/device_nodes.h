// Device nodes and kind lists: the kind descriptors, making, linking, filling
// and deleting nodes, and the walks that pass deleted nodes by.
#pragma once

#include <wbemuldari/cache_entries.h>

// The descriptor of kind 0 to 9, or null.
const DeviceKindDescriptor *deviceKindDescriptor(int kind);
// Sets how records of a kind are freed. Each record family registers its
// free function once, at load, before any node of that kind is freed; a node
// whose kind has none leaks its record. In the family's own source file:
//   [[maybe_unused]] const bool kVolumeFreeSet =
//       (setDeviceKindRecordFree(DEVICE_KIND_VOLUME, freeVolumeRecord), true);
void setDeviceKindRecordFree(int kind, DeviceRecordFree freeRecord);

// Creates the ten empty kind lists (the names stay as they are).
// "Device Proccessor: Insufficient memory" when one cannot be made; the lists
// made so far are freed then.
void setFilerDeviceListsToDefaults(FilerDeviceLists *lists, ULDARStatus *status);
// Frees every kind list with its nodes, then the two names; the lists are
// left zero-filled.
void freeFilerDeviceLists(FilerDeviceLists *lists);

// Walks over a kind list or a member list that pass deleted nodes by: the
// position of the first valid node after the head (or after a position), or
// null. The node is WSIList_getElement of the position.
WSIList *firstValidNode(const WSIList *list);
WSIList *nextValidNode(const WSIList *position);
int countValidNodes(const WSIList *list);
// The first valid node whose name equals name without case, or null.
DeviceNode *findDeviceNodeByName(const char *name, const WSIList *list);

// A new name-only node standing for kind, linked under parent (may be null)
// and appended to the kind's list; null with "Device Proccessor: Insufficient
// memory" when it cannot be made.
DeviceNode *addNamedDeviceNode(const char *name, int kind, DeviceNode *parent,
                               FilerDeviceLists *lists, ULDARStatus *status);
// A new node carrying record (name points into it), linked and appended the
// same way; on failure null, and the record stays the caller's.
DeviceNode *addCompleteDeviceNode(void *record, char *name, int kind, DeviceNode *parent,
                                  FilerDeviceLists *lists, ULDARStatus *status);
// Frees the node's record (or its own name when name-only) and gives it the
// new kind, record and name; place, parent and members stay.
void setDeviceNodeRecord(DeviceNode *node, int kind, char *name, void *record);
// Unlinks the node, sets its parent and, for kinds that join their parent's
// member list, appends it there (left without a parent when that fails).
void linkDeviceNode(DeviceNode *node, DeviceNode *parent);
void unlinkDeviceNode(DeviceNode *node);
// Deletes every valid member first, frees the member list and the record and
// resets the node to the deleted form; it stays in its kind list.
void deleteDeviceNode(DeviceNode *node);
// Frees one node (record by kind, member list, own name); for WSIList_free.
void freeDeviceNode(void *node);
