// Initiator groups and LUN maps: the records, the 7-Mode group build from the
// igroup listing and the per-LUN map replies, the cluster-mode listings, the
// cached queries and the iSCSI node name, node state and LUN ID lookups.
#include "inventory/igroups.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "cache/device_nodes.h"
#include "dispatch/blast_results.h"
#include "inventory/cmode_walk.h"
#include "inventory/readers.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"
#include "wbemuldari/system.h"

namespace {

const char kSource[] = "wbemuldari";

void failMemory(ULDARStatus *status, const char *function) {
    _setULDARStatusMemory(status, function, __FILE__, __LINE__);
}

// Returns null both for absent text and for a failed copy, so a caller that must tell the two
// apart looks at the source text again, as newGroup does for the UUID and getISCSINodeNameVREX for
// the node name.
char *dupOrNull(const char *text) { return text ? wsistrdup(text) : nullptr; }

// Has the void pointer signature the list functions take as their release callback.
void freeText(void *text) { wsifree(text); }

// A null on either side counts as unequal, even null against null. A null nameFilter in
// getIGroupInfoVREX therefore matches no group at all.
bool equalNoCase(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// Copies every "initiator-name" below the element's "initiators" into list;
// false at the first child without one (or when memory runs out).
bool readInitiators(Element *initiators, WSIList *list) {
    ElementIterator *it = createIterator(initiators);
    if (!it) return false;
    bool ok = true;
    for (Element *c = getNextElement(it); ok && c; c = getNextElement(it)) {
        char *name = dupOrNull(getStringElement(c, "initiator-name"));
        // The list owns the name only once the append has succeeded; until then it has to be freed
        // here. An element with no children leaves the list empty and still counts as success.
        if (!name || !WSIList_append(list, name)) {
            wsifree(name);
            ok = false;
        }
    }
    releaseIterator(it);
    return ok;
}

// A new group with copies of its texts and two empty lists; NULL when memory runs out.
IGroupInfo *newGroup(const char *name, const char *elementName, const char *osType,
                     const char *groupType, const char *uuid, int32_t alua, bool withMapped) {
    // The record starts zeroed because the failure path below hands it to freeIGroup half built,
    // where fields that were not filled must be null.
    auto *g = static_cast<IGroupInfo *>(wsicalloc(1, sizeof(IGroupInfo)));
    if (!g) return nullptr;
    g->name = dupOrNull(name);
    g->elementName = dupOrNull(elementName);
    g->osType = dupOrNull(osType);
    g->groupType = dupOrNull(groupType);
    g->uuid = dupOrNull(uuid);
    g->aluaEnabled = alua;
    g->initiators = WSIList_new();
    if (withMapped) g->mappedLuns = WSIList_new();
    // Everything except the UUID is mandatory, so a null name, element name, OS type or group type
    // ends here just like a failed copy. Callers report a null result as lack of memory, which is
    // why they check those texts first. A null UUID is allowed, but a UUID that was given and
    // could not be copied is a failure.
    if (!g->name || !g->elementName || !g->osType || !g->groupType || (uuid && !g->uuid) ||
        !g->initiators || (withMapped && !g->mappedLuns)) {
        freeIGroup(g);
        return nullptr;
    }
    return g;
}

// Compares with case, unlike the group name, UUID and type tests in igroupPassesFilter.
bool listHolds(const WSIList *list, const char *text) {
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p))
        if (strcmp(static_cast<const char *>(WSIList_getElement(p)), text) == 0) return true;
    return false;
}

bool mapsPath(const WSIList *maps, const char *path) {
    for (WSIList *p = WSIList_getFirst(maps); p; p = WSIList_getNext(p)) {
        auto *m = static_cast<const MappedLunInfo *>(WSIList_getElement(p));
        if (m->path && strcmp(m->path, path) == 0) return true;
    }
    return false;
}

}  // namespace

namespace inventory {

// The criteria are joined by "and": each one that is set must hold, a null one is ignored, and a
// null filter lets the group through.
bool igroupPassesFilter(const IGroupInfo *g, const IGroupFilter *f) {
    if (!f) return true;
    if (f->mappedLunPath && !mapsPath(g->mappedLuns, f->mappedLunPath)) return false;
    if (f->name && !equalNoCase(f->name, g->name)) return false;
    // A group that carries no UUID is not rejected by this test. createOneIGroup builds its groups
    // that way.
    if (f->uuid && g->uuid && !equalNoCase(f->uuid, g->uuid)) return false;
    if (f->initiator && !listHolds(g->initiators, f->initiator)) return false;
    // A "mixed" group satisfies whatever type is asked for, but not the other way round: filter
    // "iscsi" accepts a "mixed" group, while filter "mixed" rejects an "iscsi" one.
    if (f->groupType && !equalNoCase(f->groupType, g->groupType) &&
        !equalNoCase(g->groupType, "mixed"))
        return false;
    return passesOSFilter(f->osType, g->osType) == 1;
}

// Appends the groups to the caller's list. A failure shows up only in status, and groups appended
// before it stay in the list, so the caller has to check status and still owns what was collected.
void listIGroupsCMode(Filer *filer, const char *nameFilter, WSIList *out, ULDARStatus *status) {
    // These are the fields getIGroupInfoCModeResults reads, and it rejects a record that lacks the
    // name, OS type, type, UUID or initiators. Removing one of those here would make the listing
    // fail. The null entry ends the array.
    static const char *kNames[] = {"initiator-group-alua-enabled", "initiator-group-name",
                                   "initiator-group-os-type",      "initiator-group-type",
                                   "initiator-group-uuid",         "initiators",
                                   "_haschild",                    "initiator-info",
                                   nullptr};
    Element *request = createCModeGetIterElement("igroup-get-iter", nullptr, 0, status);
    if (!request) {
        inv::fail(status, "Unable to create 'igroup-get-iter' api", "getIGroupInfoVREXCMode");
        return;
    }
    // The name goes into the request as a query, so the system does the narrowing; without a
    // filter no query body is added.
    if (nameFilter) {
        Element *body = addAndReturnQueryBody(request, "initiator-group-info", status);
        if (!body || !addStringElement(body, "initiator-group-name", nameFilter)) {
            inv::fail(status, "failed to add initiator-group-name to 'igroup-get-iter'",
                 "getIGroupInfoVREXCMode");
            freeElement(request);
            return;
        }
    }
    addDesiredAttributes(request, "initiator-group-info", kNames, status);
    // addDesiredAttributes reports through status alone. If it failed, the request is not sent but
    // is still freed below.
    if (!checkStatus(status)) {
        inv::forEachRecord(filer->serverInfo, request, status, [&](Element *record) {
            // A null result needs no report here, because the builder has already set the status.
            IGroupInfo *g = getIGroupInfoCModeResults(record, status);
            if (!g) return;
            if (!WSIList_append(out, g)) {
                freeIGroup(g);
                failMemory(status, "getIGroupInfoVREXCMode");
                return;
            }
        });
    }
    freeElement(request);
}

// Same contract as listIGroupsCMode: records go to the caller's list, failures to status, and
// entries collected before a failure remain in the list.
void listLunMapsCMode(Filer *filer, WSIList *out, ULDARStatus *status) {
    static const char *kNames[] = {"lun-id", "path", "initiator-group", nullptr};
    Element *request = newGetIterRequest("lun-map-get-iter", "lun-map-info", kNames,
                                         "Unable to create 'lun-map-get-iter' api", status);
    // The helper was given both the failure text and the status, so nothing is reported a second
    // time.
    if (!request) return;
    inv::forEachRecord(filer->serverInfo, request, status, [&](Element *record) {
        MappedLunInfo *m = getMappedLUNInfoCModeResults(record, status);
        if (!m) return;
        if (!WSIList_append(out, m)) {
            freeMappedLunInfo(m);
            failMemory(status, "getMappedLUNInfoVREXCMode");
            return;
        }
    });
    freeElement(request);
}

}  // namespace inventory

namespace {

// The display name stored on the system for the group; the group name when
// the system has none. NULL with the status set when the request cannot be
// made or memory runs out.
char *getIGroupElementName(Filer *filer, const char *group, ULDARStatus *status) {
    static const char kFn[] = "getIGroupElementName";
    // For a group called "web" the key is "state.igroup.elementname.web".
    char *key = prependText("state.igroup.elementname.", group);
    Element *request = key ? createElement("registry-get") : nullptr;
    if (!key || !request) {
        // The request is only created once the key exists, so on this path there is never a
        // request to free.
        wsifree(key);
        inv::fail(status, "IGroupInfo: registry-get api creation failed.", kFn);
        return nullptr;
    }
    if (!addStringElement(request, "registry-key", key)) {
        wsifree(key);
        freeElement(request);
        inv::fail(status, "IGroupInfo: Failed to add registry-key parameter.", kFn);
        return nullptr;
    }
    wsifree(key);
    Element *reply = invokeServerElement(filer->serverInfo, request);
    freeElement(request);
    // A refused or failed lookup is not an error: the group name takes the place of the display
    // name and status stays untouched.
    const char *value = checkResultStatus(reply) == 1 ? getStringElement(reply, "registry-value")
                                                      : group;
    // The copy has to be made before the reply is freed, since value may point into the reply.
    char *name = value ? wsistrdup(value) : nullptr;
    freeElement(reply);
    if (!name) failMemory(status, kFn);
    return name;
}

// The map entries of group G from the per-LUN "lun-map-list-info" replies:
// per LUN the first entry naming G exactly.
void getMappedLUNs(WSIList *maps, const char *group, WSIList *out, ULDARStatus *status) {
    // Each list entry holds one LUN's reply, with the LUN path in its name. If the reply for
    // /vol/v1/a lists g1 as 0 and g2 as 4, and the one for /vol/v1/b lists g2 as 1, group g2 gets
    // two entries: a with 4 and b with 1. The status test ends the walk after the first failure,
    // so status must be clear on entry.
    for (WSIList *p = WSIList_getFirst(maps); p && !checkStatus(status); p = WSIList_getNext(p)) {
        auto *r = static_cast<VREXBlastResult *>(WSIList_getElement(p));
        // An entry without a reply is passed over, whereas a reply without "initiator-groups"
        // below fails the whole group.
        if (!r->reply) continue;
        Element *groups = getChildElement(r->reply, "initiator-groups");
        if (!groups) {
            inv::fail(status, "IGroupInfo:IGroup list info is NULL", "getMappedLUNs");
            return;
        }
        ElementIterator *it = createIterator(groups);
        if (!it) {
            failMemory(status, "getMappedLUNs");
            return;
        }
        for (Element *c = getNextElement(it); c; c = getNextElement(it)) {
            const char *name = getStringElement(c, "initiator-group-name");
            if (!name || strcmp(name, group) != 0) continue;
            // A missing "lun-id" is stored as -1 and the entry is kept.
            MappedLunInfo *m = createMappedLunInfo(r->name, getIntElement(c, "lun-id", -1), group);
            if (!m || !WSIList_append(out, m)) {
                freeMappedLunInfo(m);
                failMemory(status, "getMappedLUNs");
            }
            // Leaves only the inner loop, after a match or after a failed append, so the iterator
            // is still released. The outer loop then moves on to the next LUN or stops on the
            // status.
            break;
        }
        releaseIterator(it);
    }
}

// One 7-Mode group with its initiators and mapped LUNs; NULL with the status set.
IGroupInfo *createOneIGroup(Element *e, const char *name, const char *elementName,
                            WSIList *maps, ULDARStatus *status) {
    // The OS type and group type go in unchecked, so the caller must have made sure both tags are
    // present. The UUID is null here, and the mapped LUN list is created because getMappedLUNs
    // fills it.
    IGroupInfo *g = newGroup(name, elementName, getStringElement(e, "initiator-group-os-type"),
                             getStringElement(e, "initiator-group-type"), nullptr,
                             getBoolElement(e, "initiator-group-alua-enabled", 0), true);
    if (!g) {
        failMemory(status, "createOneIGroup");
        return nullptr;
    }
    if (!readInitiators(getChildElement(e, "initiators"), g->initiators)) {
        inv::fail(status, "IGroupInfo:Failed to create initiators iterator.", "createOneIGroup");
    } else {
        getMappedLUNs(maps, name, g->mappedLuns, status);
    }
    // One test covers both the initiators and the maps, as getMappedLUNs reports only through
    // status. A status that was already failed on entry would also discard the group, so the
    // caller must come in with a clear one.
    if (checkStatus(status)) {
        freeIGroup(g);
        return nullptr;
    }
    return g;
}

}  // namespace

extern "C" {

// Copies both texts, so the record does not depend on the reply it was read from. Null means a
// missing text or no memory, without saying which. The LUN ID is stored unchecked, and callers
// pass -1 when the reply had none.
MappedLunInfo *createMappedLunInfo(const char *path, int32_t lunId, const char *groupName) {
    if (!path || !groupName) return nullptr;
    auto *m = static_cast<MappedLunInfo *>(wsicalloc(1, sizeof(MappedLunInfo)));
    if (!m) return nullptr;
    m->path = wsistrdup(path);
    m->groupName = wsistrdup(groupName);
    m->lunId = lunId;
    if (!m->path || !m->groupName) {
        freeMappedLunInfo(m);
        return nullptr;
    }
    return m;
}

MappedLunInfo *copyMappedLunInfo(const MappedLunInfo *entry) {
    return entry ? createMappedLunInfo(entry->path, entry->lunId, entry->groupName) : nullptr;
}

// Accepts null and half built records, which lets the failure paths call it without testing first.
void freeMappedLunInfo(MappedLunInfo *entry) {
    if (!entry) return;
    wsifree(entry->path);
    wsifree(entry->groupName);
    wsifree(entry);
}

void freeMappedLunList(WSIList *entries) {
    WSIList_free(entries, [](void *m) { freeMappedLunInfo(static_cast<MappedLunInfo *>(m)); });
}

// Makes a deep copy that shares nothing with the source, so getIGroupInfo can hand it out after
// the cache entry has been released.
IGroupInfo *copyIGroup(const IGroupInfo *g) {
    if (!g) return nullptr;
    IGroupInfo *c = newGroup(g->name, g->elementName, g->osType, g->groupType, g->uuid,
                             g->aluaEnabled, false);
    if (!c) return nullptr;
    // newGroup has already made an empty list, which must go before the pointer is overwritten or
    // it would leak.
    WSIList_free(c->initiators, nullptr);
    c->initiators = WSIList_copy(g->initiators, [](const void *t) -> void * {
        return wsistrdup(static_cast<const char *>(t));
    }, freeText);
    // A source without a mapped LUN list, such as a cluster-mode group from
    // getIGroupInfoCModeResults, yields a copy without one.
    if (g->mappedLuns)
        c->mappedLuns = WSIList_copy(g->mappedLuns, [](const void *m) -> void * {
            return copyMappedLunInfo(static_cast<const MappedLunInfo *>(m));
        }, [](void *m) { freeMappedLunInfo(static_cast<MappedLunInfo *>(m)); });
    // A null mapped LUN list is a failure only if the source had one.
    if (!c->initiators || (g->mappedLuns && !c->mappedLuns)) {
        freeIGroup(c);
        return nullptr;
    }
    return c;
}

// Builds a group from one listing record, or returns null with the status set. The caller owns the
// result.
IGroupInfo *getIGroupInfoCModeResults(Element *record, ULDARStatus *status) {
    const char *name = getStringElement(record, "initiator-group-name");
    const char *os = getStringElement(record, "initiator-group-os-type");
    const char *type = getStringElement(record, "initiator-group-type");
    const char *uuid = getStringElement(record, "initiator-group-uuid");
    if (!name || !os || !type || !uuid) {
        inv::fail(status, "IGroupInfo:NULL value encountered while reading IGroup objects",
             "getIGroupInfoCModeResults");
        return nullptr;
    }
    // The group name doubles as the element name, with no registry lookup as in getIGroupInfoVREX.
    // The mapped LUN list is left null.
    IGroupInfo *g = newGroup(name, name, os, type, uuid,
                             getBoolElement(record, "initiator-group-alua-enabled", 0), false);
    if (!g) {
        failMemory(status, "getIGroupInfoCModeResults");
        return nullptr;
    }
    Element *initiators = getChildElement(record, "initiators");
    // A record without "initiators" is a failure here, while an empty "initiators" element gives a
    // group with an empty list.
    if (!initiators || !readInitiators(initiators, g->initiators)) {
        inv::fail(status, "IGroupInfo:Failed to create initiators iterator.",
             "getIGroupInfoCModeResults");
        freeIGroup(g);
        return nullptr;
    }
    return g;
}

MappedLunInfo *getMappedLUNInfoCModeResults(Element *record, ULDARStatus *status) {
    const char *path = getStringElement(record, "path");
    if (!path) {
        inv::fail(status, "IGroupInfo:NULL value encountered while reading lun-map objects",
             "getMappedLUNInfoCModeResults");
        return nullptr;
    }
    MappedLunInfo *m = createMappedLunInfo(path, getIntElement(record, "lun-id", -1),
                                           getStringElement(record, "initiator-group"));
    if (!m) failMemory(status, "getMappedLUNInfoCModeResults");
    return m;
}

// Builds the single group whose name equals nameFilter, ignoring case. The result is either a
// group the caller must release with freeIGroup, or null with the status set; "not found" is also
// reported as a failure.
WBEMULDARI_API IGroupInfo *getIGroupInfoVREX(Filer *filer, Element *igroups, WSIList *igroupBulk,
                                             const char *nameFilter, ULDARStatus *status) {
    static const char kFn[] = "getIGroupInfoVREX";
    Element *list = getChildElement(igroups, "initiator-groups");
    if (!filer || !list) {
        inv::fail(status, "IGroupInfo:IGroup list info is NULL", kFn);
        return nullptr;
    }
    ElementIterator *it = createIterator(list);
    if (!it) {
        inv::fail(status, "IGroupInfo: Iterator creation failed", kFn);
        return nullptr;
    }
    IGroupInfo *group = nullptr;
    // Stops at the first group built or the first failure, so later entries with the same name are
    // not looked at.
    for (Element *c = getNextElement(it); c && !group && !checkStatus(status); c = getNextElement(it)) {
        const char *name = getStringElement(c, "initiator-group-name");
        if (!name) {
            inv::fail(status, "IGroupInfo:'initiator-group-name' tag is NULL", kFn);
            break;
        }
        // A matching group that has no "initiators" element is skipped, not failed. If no other
        // entry matches, the call ends in the "does not exist" failure below.
        if (!equalNoCase(nameFilter, name) || !getChildElement(c, "initiators")) continue;
        static const struct {
            const char *tag, *failure;
        } kRequired[] = {
            {"initiator-group-os-type", "IGroupInfo:'initiator-group-os-type' tag is NULL"},
            {"initiator-group-type", "IGroupInfo:'initiator-group-type' tag is NULL"},
            {"initiator-group-alua-enabled", "IGroupInfo:'initiator-group-alua-enabled' tag is NULL"},
        };
        // The status test inside the loop keeps the first missing tag as the one reported.
        // Checking here also guarantees the OS type and group type that newGroup insists on.
        for (auto &r : kRequired)
            if (!checkStatus(status) && !getStringElement(c, r.tag)) inv::fail(status, r.failure, kFn);
        if (checkStatus(status)) break;
        // From here on the name from the listing is used, not nameFilter. With filter "WEB" and a
        // group "web" this matters, because getMappedLUNs compares with case and would find no
        // maps for "WEB".
        char *elementName = getIGroupElementName(filer, name, status);
        // The new group holds its own copy of the element name, so this one is freed below whether
        // or not the build succeeded.
        if (elementName) group = createOneIGroup(c, name, elementName, igroupBulk, status);
        wsifree(elementName);
    }
    releaseIterator(it);
    if (!group && !checkStatus(status))
        inv::fail(status, "IGroupInfo:IGroup does not exist in VREX results", kFn);
    return group;
}

// Also releases half built groups from newGroup and copyIGroup, so it has to cope with null in
// every field.
WBEMULDARI_API void freeIGroup(IGroupInfo *g) {
    if (!g) return;
    wsifree(g->name);
    wsifree(g->elementName);
    wsifree(g->osType);
    wsifree(g->groupType);
    wsifree(g->uuid);
    WSIList_free(g->initiators, freeText);
    freeMappedLunList(g->mappedLuns);
    wsifree(g);
}

// Releases the list together with its groups; a group that should survive must be taken out first,
// as findIGroupInfo does.
WBEMULDARI_API void freeIGroupInfo(WSIList *groups) {
    WSIList_free(groups, [](void *g) { freeIGroup(static_cast<IGroupInfo *>(g)); });
}

// Returns 1 for a pass and 0 otherwise. A group of type "default" passes for any filter: filter
// "linux" accepts "default", but filter "default" rejects "linux". With a filter set, a null OS
// type does not pass.
WBEMULDARI_API int passesOSFilter(const char *filter, const char *osType) {
    if (!filter) return 1;
    return equalNoCase(filter, osType) || equalNoCase(osType, "default") ? 1 : 0;
}

// Stores the pointer and not a copy, so value must outlive the filter. The field that is not
// chosen keeps whatever it held before.
WBEMULDARI_API void populateGroupNameOrUUIDFilter(const Filer *filer, IGroupFilter *filter,
                                                  const char *value) {
    if (!filter || !filer) return;
    if (filer->filerType == 1)
        filter->uuid = value;
    else
        filter->name = value;
}

// Null does not have to mean failure: it is also the answer when the service is absent or the
// reply has no "node-name". Only status tells these apart. A returned name belongs to the caller.
WBEMULDARI_API char *getISCSINodeNameVREX(ULDARStatus *status, ServerInfo *server) {
    Element *request = createElement("iscsi-node-get-name");
    if (!request) {
        failMemory(status, "getISCSINodeNameVREX");
        return nullptr;
    }
    Element *reply = invokeServerElement(server, request);
    freeElement(request);
    char *name = nullptr;
    if (checkResultStatus(reply) == 1) {
        name = dupOrNull(getStringElement(reply, "node-name"));
        // Reading the element again separates a failed copy, which is an error, from an absent
        // name, which is not.
        if (!name && getStringElement(reply, "node-name")) failMemory(status, "getISCSINodeNameVREX");
    } else if (reply && (getResultErrorNum(reply) == 13008 || getResultErrorNum(reply) == 15661)) {
        // A system without the iSCSI service simply has no node name.
        char *text = getErrorWithIP(reply, server);
        if (text) postDebugMessage(kSource, text);
        wsifree(text);
    } else {
        setErrorULDARI(status, reply, server);
    }
    freeElement(reply);
    return name;
}

// Returns 10 if the service is not reported as available, 0 if the reply has no interface entries
// element, 5 if at least one interface is enabled, and 1 otherwise. The 1 also covers a null
// filer, a request that could not be made and a failed reply, and only a failed reply sets status.
WBEMULDARI_API int getNodeState(ULDARStatus *status, Filer *filer) {
    if (!filer) return 1;
    // A failed answer counts as a system without the service.
    ULDARStatus probe = {1, nullptr};
    // The probe has its own status so that a failure there does not reach the caller's; it is
    // cleared afterwards to release anything recorded in it.
    const bool available = getISCSIStatusVREX(filer->serverInfo, &probe) == 1;
    clearULDARStatus(&probe);
    if (!available) return 10;

    Element *request = createElement("iscsi-interface-list-info");
    if (!request) return 1;
    Element *reply = invokeServerElement(filer->serverInfo, request);
    freeElement(request);
    int state = 1;
    if (checkResultStatus(reply) == 1) {
        Element *entries = getChildElement(reply, "iscsi-interface-list-entries");
        if (!entries) {
            state = 0;
        } else if (ElementIterator *it = createIterator(entries)) {
            for (Element *c = getNextElement(it); c; c = getNextElement(it))
                if (getBoolElement(c, "is-interface-enabled", 0)) {
                    // One enabled interface decides the result, so the rest are not read.
                    state = 5;
                    break;
                }
            releaseIterator(it);
        }
    } else if (reply && getResultErrorNum(reply) == 13008) {
        // This error number is only logged: status stays untouched and the state remains 1.
        char *text = getErrorWithIP(reply, filer->serverInfo);
        if (text) postDebugMessage(kSource, text);
        wsifree(text);
    } else {
        setErrorULDARI(status, reply, filer->serverInfo);
    }
    freeElement(reply);
    return state;
}

// Asks the system directly and does not use the cache. The result is -1 for null arguments, for a
// failure and for a group that is not mapped; status is set only for failures, so check it before
// taking -1 as "not mapped".
WBEMULDARI_API int findLunIDVREX(Filer *filer, const char *lunPath, const char *groupName,
                                 ULDARStatus *status) {
    if (!lunPath || !groupName || !filer) return -1;
    static const char kFn[] = "findLunIDVREX";
    Element *request = createElement("lun-map-list-info");
    if (!request) {
        inv::fail(status, "Failed to create 'lun-map-list-info' API", kFn);
        return -1;
    }
    if (!addStringElement(request, "path", lunPath)) {
        inv::fail(status, "Failed to append 'path' to 'lun-map-list-info' API", kFn);
        freeElement(request);
        return -1;
    }
    Element *reply = invokeServerElement(filer->serverInfo, request);
    freeElement(request);
    int id = -1;
    if (checkResultStatus(reply) != 1) {
        setErrorULDARI(status, reply, filer->serverInfo);
    } else if (Element *groups = getChildElement(reply, "initiator-groups"); !groups) {
        inv::fail(status, "Unable to retrieve 'initiator-groups' from 'lun-map-list-info' API", kFn);
    } else if (ElementIterator *it = createIterator(groups); !it) {
        inv::fail(status, "Unable to create iterator for 'lun-map-list-info' API", kFn);
    } else {
        // Several entries for one group: the last one is the mapping in force.
        for (Element *c = getNextElement(it); c; c = getNextElement(it)) {
            const char *g = getStringElement(c, "initiator-group-name");
            // No break, so a later match overwrites an earlier one: for entries g1 with 3, g2 with
            // 0 and g1 with 7, looking up g1 gives 7. The name is compared with case.
            if (g && strcmp(g, groupName) == 0) id = getIntElement(c, "lun-id", -1);
        }
        releaseIterator(it);
    }
    freeElement(reply);
    return id;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The cluster-mode listings for the cache build, and the cached queries.

namespace {

// The constructor registers the release function for cached group records during static
// initialisation, before main runs in a program that links this in. setDeviceKindRecordFree
// therefore has to work that early. The object has no other use.
const struct IGroupRecordFree {
    IGroupRecordFree() {
        setDeviceKindRecordFree(DEVICE_KIND_IGROUP, [](void *g) { freeIGroup(static_cast<IGroupInfo *>(g)); });
    }
} kIGroupRecordFree;

// The cache fills the root volume name before it lists groups and maps.
bool hasRootVolume(FilerDeviceLists *lists, ULDARStatus *status) {
    if (lists && lists->rootVolumeName) return true;
    inv::fail(status, "Unable to retrieve root volume", "getIGroupInfoVREXCMode");
    return false;
}

}  // namespace

extern "C" {

// Returns null for a null filer without touching status. Once the list exists it is returned even
// if the listing failed part way, so the caller must check status and free the list with
// freeIGroupInfo in either case.
WSIList *getIGroupInfoVREXCMode(FilerDeviceLists *lists, ULDARStatus *status, Filer *filer,
                                const char *nameFilter) {
    if (!filer || !hasRootVolume(lists, status)) return nullptr;
    WSIList *out = WSIList_new();
    if (!out) {
        failMemory(status, "getIGroupInfoVREXCMode");
        return nullptr;
    }
    inventory::listIGroupsCMode(filer, nameFilter, out, status);
    return out;
}

// Follows the same contract as getIGroupInfoVREXCMode; the list is released with
// freeMappedLunList.
WSIList *getMappedLUNInfoVREXCMode(FilerDeviceLists *lists, ULDARStatus *status, Filer *filer) {
    if (!filer || !hasRootVolume(lists, status)) return nullptr;
    WSIList *out = WSIList_new();
    if (!out) {
        failMemory(status, "getMappedLUNInfoVREXCMode");
        return nullptr;
    }
    inventory::listLunMapsCMode(filer, out, status);
    return out;
}

// Answers from the cached entry and returns copies the caller frees with freeIGroupInfo. No match
// gives an empty list, and so does a null filer; null is returned only when status is set or the
// list could not be made.
WBEMULDARI_API WSIList *getIGroupInfo(Filer *filer, const IGroupFilter *filter,
                                      ULDARStatus *status) {
    WSIList *out = WSIList_new();
    if (!out) {
        failMemory(status, "getIGroupInfo");
        return nullptr;
    }
    CachedFilerEntry *e = filer ? FilerCache_lockEntry(filer, status) : nullptr;
    if (e) {
        int warned = 0;
        // The list and its nodes belong to the cache and may be used only until
        // FilerCache_releaseEntry below.
        WSIList *groups = FilerCache_getCurrentDevices(DEVICE_KIND_IGROUP, e);
        for (WSIList *p = firstValidNode(groups); p; p = nextValidNode(p)) {
            auto *node = static_cast<DeviceNode *>(WSIList_getElement(p));
            // The counter lives outside the loop, so its value carries over from one node to the
            // next.
            if (checkNodeIsString(node, &warned, "IGroupInfo:") || !node->record) continue;
            auto *g = static_cast<const IGroupInfo *>(node->record);
            // A group without initiators is never handed out.
            if (WSIList_isEmpty(g->initiators) || !inventory::igroupPassesFilter(g, filter)) continue;
            IGroupInfo *c = copyIGroup(g);
            if (!c || !WSIList_append(out, c)) {
                freeIGroup(c);
                failMemory(status, "getIGroupInfo");
                // Must be a break and not a return, since the entry still has to be released. The
                // partial list is thrown away by the status test at the end.
                break;
            }
            // With a name in the filter the first match is enough, so such a query returns at most
            // one group.
            if (filter && filter->name) break;
        }
        FilerCache_releaseEntry();
    }
    if (checkStatus(status)) {
        freeIGroupInfo(out);
        return nullptr;
    }
    return out;
}

WBEMULDARI_API IGroupInfo *findIGroupInfo(Filer *filer, const IGroupFilter *filter,
                                          ULDARStatus *status) {
    WSIList *all = getIGroupInfo(filer, filter, status);
    WSIList *first = WSIList_getFirst(all);
    // Taking the group out of the list hands it to the caller; it must happen before the list is
    // freed, which would otherwise free the group too.
    auto *g = first ? static_cast<IGroupInfo *>(WSIList_removeIter(&first)) : nullptr;
    freeIGroupInfo(all);
    return g;
}

WBEMULDARI_API char *getIGroupNameFromUUID(Filer *filer, const char *uuid,
                                           const char *displayText, ULDARStatus *status) {
    // The other criteria start out null, so only the UUID takes part in the match.
    IGroupFilter f = {};
    f.uuid = uuid;
    IGroupInfo *g = findIGroupInfo(filer, &f, status);
    if (!g) {
        // A failure inside the lookup keeps its own message; the "not present" text is set only
        // when the lookup worked but found nothing.
        if (!checkStatus(status)) {
            char text[512];
            // A long display text is cut to fit, so the message never exceeds 511 characters.
            snprintf(text, sizeof text, "%s : SPC not present in the cache.", displayText ? displayText : "");
            inv::fail(status, text, "getIGroupNameFromUUID");
        }
        return nullptr;
    }
    // The name is copied because the group it belongs to is freed before returning; the caller
    // owns the copy.
    char *name = wsistrdup(g->name);
    if (!name) failMemory(status, "getIGroupNameFromUUID");
    freeIGroup(g);
    return name;
}

}  // extern "C"
