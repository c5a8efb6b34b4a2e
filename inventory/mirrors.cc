// Mirror relationships and virtual storage units of a 7-Mode system: two
// small queries that the providers call directly, each over a connection of
// its own, and the splitter of a mirror location.
#include "inventory/mirrors.h"

#include <errno.h>
#include <string.h>

#include <memory>

#include "apiclient/kestro_elem.h"
#include "wbemuldari/element.h"
#include "wbemuldari/invoke.h"

namespace {

using Tree = std::unique_ptr<Element, kestro::ElemDeleter>;

struct ServerDeleter {
    void operator()(ServerInfo *s) const { destroyServerInfo(s); }
};
using Connection = std::unique_ptr<ServerInfo, ServerDeleter>;

struct IteratorDeleter {
    void operator()(ElementIterator *i) const { releaseIterator(i); }
};
using Iterator = std::unique_ptr<ElementIterator, IteratorDeleter>;

Connection openConnection(const Filer *f) {
    if (!f) return Connection();
    return Connection(_createServerInfo(f->hostName, f->userName, f->password, f->deviceType,
                                        f->comType, f->port, __FILE__, __LINE__));
}

// A copy of the child's text into *out: true when the child is absent (out
// stays NULL) or was copied, false when memory ran out.
bool copyChild(const Element *parent, const char *name, char **out) {
    const char *text = getStringElement(parent, name);
    if (!text) return true;
    *out = wsistrdup(text);
    return *out != nullptr;
}

void freeReplicorElement(void *p) { freeReplicor(static_cast<ReplicorInfo *>(p)); }
void freeVUnitElement(void *p) { freeVUnit(static_cast<VUnitInfo *>(p)); }

// Builds one record per child of parent until one fails; no parent adds nothing.
void addEachChild(ULDARStatus *status, Element *parent, WSIList *list,
                  void (*addOne)(ULDARStatus *, Element *, WSIList *), const char *iteratorFailed) {
    if (!parent || !list) return;
    Iterator it(createIterator(parent));
    if (!it) {
        _setULDARStatus(status, 0, iteratorFailed, __func__, __FILE__, __LINE__);
        return;
    }
    for (Element *info; !checkStatus(status) && (info = getNextElement(it.get()));) addOne(status, info, list);
}

constexpr const char *kReplicorMemory = "ULDAR_ReplicorInfo:: Insufficient memory.";
constexpr const char *kVUnitMemory = "VUnitInfo:Insufficient memory";

}  // namespace

// One relationship into list; a relationship missing any of its four texts
// is not listed and fails status.
void addOneReplicor(ULDARStatus *status, Element *info, WSIList *list) {
    auto *r = static_cast<ReplicorInfo *>(wsicalloc(1, sizeof(ReplicorInfo)));
    bool ok = r && copyChild(info, "source-location", &r->sourceLocation) &&
              copyChild(info, "destination-location", &r->destinationLocation) &&
              copyChild(info, "state", &r->state) && copyChild(info, "status", &r->status) &&
              r->sourceLocation && r->destinationLocation && r->state && r->status;
    if (ok) r->mirrorTimestamp = getIntElement(info, "mirror-timestamp", 0);
    if (!ok || !WSIList_append(list, r)) {
        freeReplicor(r);
        setULDARStatus(status, 0, kReplicorMemory);
    }
}

// One vunit into list, with at most VUNIT_MAX_ENTRIES networks and storage
// units; a record that cannot be filled completely is not listed.
void addOneVUnit(ULDARStatus *status, Element *info, WSIList *list) {
    auto *v = static_cast<VUnitInfo *>(wsicalloc(1, sizeof(VUnitInfo)));
    bool ok = v && copyChild(info, "name", &v->name) && copyChild(info, "ipspace", &v->ipspace) &&
              copyChild(info, "uuid", &v->uuid);
    if (ok) {
        Iterator nets(createIterator(getChildElement(info, "uxnets")));
        ok = nets != nullptr;
        for (Element *n; ok && v->networkCount < VUNIT_MAX_ENTRIES && (n = getNextElement(nets.get()));) {
            VUnitNetwork &slot = v->networks[v->networkCount++];
            ok = copyChild(n, "ipaddress", &slot.ipAddress) && copyChild(n, "interface", &slot.interfaceName);
        }
    }
    if (ok) {
        Iterator stores(createIterator(getChildElement(info, "uxstores")));
        ok = stores != nullptr;
        for (Element *s; ok && v->storageUnitCount < VUNIT_MAX_ENTRIES &&
                         (s = getNextElement(stores.get()));) {
            VUnitStorageUnit &slot = v->storageUnits[v->storageUnitCount++];
            ok = copyChild(s, "is-etc", &slot.isEtc) && copyChild(s, "path", &slot.path) &&
                 copyChild(s, "status", &slot.status);
        }
    }
    if (!ok || !WSIList_append(list, v)) {
        freeVUnit(v);
        setULDARStatus(status, 0, kVUnitMemory);
    }
}

extern "C" {

WBEMULDARI_API void freeReplicor(ReplicorInfo *r) {
    if (!r) return;
    wsifree(r->sourceLocation);
    wsifree(r->destinationLocation);
    wsifree(r->state);
    wsifree(r->status);
    wsifree(r);
}

WBEMULDARI_API void freeReplicorInfo(WSIList *list) { WSIList_free(list, freeReplicorElement); }

WBEMULDARI_API void freeVUnit(VUnitInfo *v) {
    if (!v) return;
    wsifree(v->name);
    wsifree(v->ipspace);
    wsifree(v->uuid);
    for (int i = 0; i < v->storageUnitCount && i < VUNIT_MAX_ENTRIES; ++i) {
        wsifree(v->storageUnits[i].isEtc);
        wsifree(v->storageUnits[i].path);
        wsifree(v->storageUnits[i].status);
    }
    for (int i = 0; i < v->networkCount && i < VUNIT_MAX_ENTRIES; ++i) {
        wsifree(v->networks[i].ipAddress);
        wsifree(v->networks[i].interfaceName);
    }
    wsifree(v);
}

WBEMULDARI_API void freeVUnitInfo(WSIList *list) { WSIList_free(list, freeVUnitElement); }

WBEMULDARI_API void getReplicorInfo(const ULDARBroker *broker, ULDARStatus *status, Filer *filer,
                                    WSIList *list) {
    Connection server = openConnection(filer);
    if (!server) {
        setULDARStatus(status, 0, "ULDAR_ReplicorInfo:: Failed to create connection to server.");
        return;
    }
    Tree request(createElement("replicor-get-status"));
    if (!request) {
        setULDARStatus(status, 0, "ULDAR_ReplicorInfo:: Failed to create 'replicor-get-status' API.");
        return;
    }
    Tree reply(invokeServerElement(server.get(), request.get()));
    if (!reply || getResultErrorNum(reply.get()) == ENOMEM) {
        // Made here, not refused by the system: a lack of memory is the
        // caller's failure, not an empty list of relationships.
        setErrorULDARI(status, reply.get(), server.get());
        return;
    }
    if (checkResultStatus(reply.get()) != 1) {
        // A refused request goes to the provider's log only: the caller's
        // status stays clear, as the providers expect of this query.
        char *text = getErrorWithIP(reply.get(), server.get());
        if (text && broker && broker->logMessage) broker->logMessage(broker->context, 1, nullptr, text, nullptr);
        wsifree(text);
        return;
    }
    addEachChild(status, getChildElement(reply.get(), "replicor-status"), list, addOneReplicor,
                 "ULDAR_ReplicorInfo:: Iterator creation failed.");
}

WBEMULDARI_API void decodeLocationName(ULDARStatus *status, char *location, char **systemName,
                                       char **volumeName, char **rest) {
    char *colon = location ? strchr(location, ':') : nullptr;
    if (!location || !*location || colon == location) {
        setULDARStatus(status, 0, "ULDAR_ReplicorInfo:: Failed to extract filer name.");
        return;
    }
    if (colon) *colon = '\0';
    if (systemName) *systemName = location;
    if (!colon || !colon[1]) {
        setULDARStatus(status, 0, "ULDAR_ReplicorInfo:: Failed to extract volume name.");
        return;
    }
    char *after = colon + 1;
    static constexpr char kVolPrefix[] = "/vol/";
    if (strncmp(after, kVolPrefix, sizeof kVolPrefix - 1) != 0) {
        if (volumeName) *volumeName = after;
        return;
    }
    char *volume = after + sizeof kVolPrefix - 1;
    char *slash = strchr(volume, '/');
    if (volume == slash || !*volume) {
        setULDARStatus(status, 0, "ULDAR_ReplicorInfo:: Failed to extract volume name.");
        return;
    }
    char *tail = nullptr;
    if (slash) {
        *slash = '\0';
        if (slash[1]) tail = slash + 1;
    }
    if (volumeName) *volumeName = volume;
    if (rest) *rest = tail;
}

WBEMULDARI_API void getVUnitInfo(ULDARStatus *status, Filer *filer, const char *name, WSIList *list) {
    Connection server = openConnection(filer);
    if (!server) {
        setULDARStatus(status, 0, "Failed to create connectino to server");
        return;
    }
    Tree request(createElement("vunit-list-info"));
    if (!request) {
        setULDARStatus(status, 0, "VUnitInfo:Failed to create 'vunit-list-info' API");
        return;
    }
    if (name && !addStringElement(request.get(), "vunit", name)) {
        setULDARStatus(status, 0, "VUnitInfo:addStringElement vunit failed");
        return;
    }
    Tree reply(invokeServerElement(server.get(), request.get()));
    if (!reply || getResultErrorNum(reply.get()) == ENOMEM) {
        // Made here, not refused by the system: a lack of memory is the
        // caller's failure, not an empty list of relationships.
        setErrorULDARI(status, reply.get(), server.get());
        return;
    }
    if (checkResultStatus(reply.get()) != 1) {
        setErrorULDARI(status, reply.get(), server.get());
        return;
    }
    addEachChild(status, getChildElement(reply.get(), "vunits"), list, addOneVUnit,
                 "VUnitInfo:Iterator creation failed");
}

}  // extern "C"
