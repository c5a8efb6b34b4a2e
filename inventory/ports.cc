// Network ports: IP interfaces, FC target ports and iSCSI endpoints, read in
// both families, and the cached getters that copy them out with a filter.
#include "inventory/ports.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "inventory/cmode_walk.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

void fail(ULDARStatus *status, const char *text, const char *function) {
    _setULDARStatus(status, 0, text, function, __FILE__, __LINE__);
}

void failMemory(ULDARStatus *status, const char *function) {
    _setULDARStatusMemory(status, function, __FILE__, __LINE__);
}

// Copies text into *out; false when a text was there and memory ran out.
bool dupInto(char **out, const char *text) {
    *out = text ? wsistrdup(text) : nullptr;
    return !text || *out;
}

bool equalNoCase(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// The protocol flags of a new interface. 7-Mode data ports (no capital M in
// the name: management ports have one) serve everything; otherwise the
// element's "data-protocols" say what the port serves.
void setProtocolFlags(IPInfo *ip, Element *e, const Filer *filer) {
    if (filer->filerType == 0 && !strchr(ip->interfaceName, 'M')) {
        ip->servesISCSI = ip->servesCIFS = ip->servesFCP = ip->servesNFS = 1;
        return;
    }
    Element *protocols = getChildElement(e, "data-protocols");
    ElementIterator *it = protocols ? createIterator(protocols) : nullptr;
    if (!it) return;
    for (Element *c = getNextElement(it); c; c = getNextElement(it)) {
        const char *p = getElementContent(c);
        if (equalNoCase(p, "cifs")) ip->servesCIFS = 1;
        else if (equalNoCase(p, "nfs")) ip->servesNFS = 1;
        else if (equalNoCase(p, "iscsi")) ip->servesISCSI = 1;
        else if (equalNoCase(p, "fcp")) ip->servesFCP = 1;
    }
    releaseIterator(it);
}

IPInfo *newIPInfo() { return static_cast<IPInfo *>(wsicalloc(1, sizeof(IPInfo))); }

// One 7-Mode "interface-config-info" entry; NULL when memory runs out.
IPInfo *ipFromSevenMode(Element *e) {
    IPInfo *ip = newIPInfo();
    if (!ip) return nullptr;
    Element *primary = getChildElement(getChildElement(e, "v4-primary-address"), "ip-address-info");
    const char *role = getStringElement(e, "port-role");
    bool ok = dupInto(&ip->interfaceName, getStringElement(e, "interface-name")) &&
              dupInto(&ip->address, getStringElement(primary, "address")) &&
              dupInto(&ip->macAddress, getStringElement(e, "mac-address")) &&
              dupInto(&ip->netmask, getStringElement(primary, "netmask-or-prefix")) &&
              dupInto(&ip->role, role ? role : "data");
    ip->wwn = getWWNfromMACAddress(ip->macAddress);
    if (!ok || (ip->macAddress && !ip->wwn)) {
        freeIPInfo(ip);
        return nullptr;
    }
    ip->noMediaType = getChildElement(e, "mediatype") ? 0 : 1;
    ip->operationalStatus = 2;
    ip->administrativeStatus = getBoolElement(e, "is-enabled", 1) ? 2 : 0;
    return ip;
}

// One cluster-mode "net-interface-info" record; NULL when memory runs out.
IPInfo *ipFromClusterMode(Element *e) {
    IPInfo *ip = newIPInfo();
    if (!ip) return nullptr;
    const char *role = getStringElement(e, "role");
    bool ok = dupInto(&ip->interfaceName, getStringElement(e, "interface-name")) &&
              dupInto(&ip->address, getStringElement(e, "address")) &&
              dupInto(&ip->netmask, getStringElement(e, "netmask")) &&
              dupInto(&ip->role, role ? role : "data");
    if (!ok) {
        freeIPInfo(ip);
        return nullptr;
    }
    ip->operationalStatus = equalNoCase(getStringElement(e, "operational-status"), "up") ? 2 : 0;
    ip->administrativeStatus =
        equalNoCase(getStringElement(e, "administrative-status"), "up") ? 2 : 0;
    ip->isIPv6 = equalNoCase(getStringElement(e, "address-family"), "ipv6") ? 1 : 0;
    return ip;
}

// Makes, appends and flags one interface; false (status set) when it cannot.
bool addInterface(WSIList *list, Element *e, const Filer *filer, IPInfo *(*make)(Element *),
                  const char *function, ULDARStatus *status) {
    IPInfo *ip = make(e);
    if (!ip || !WSIList_append(list, ip)) {
        freeIPInfo(ip);
        failMemory(status, function);
        return false;
    }
    setProtocolFlags(ip, e, filer);
    return true;
}

}  // namespace

namespace inventory {

IPInfo *copyIPInfo(const IPInfo *s) {
    IPInfo *ip = newIPInfo();
    if (!ip) return nullptr;
    bool ok = dupInto(&ip->interfaceName, s->interfaceName) && dupInto(&ip->address, s->address) &&
              dupInto(&ip->macAddress, s->macAddress) && dupInto(&ip->netmask, s->netmask) &&
              dupInto(&ip->role, s->role);
    ip->wwn = getWWNfromMACAddress(ip->macAddress);
    if (!ok || (ip->macAddress && !ip->wwn)) {
        freeIPInfo(ip);
        return nullptr;
    }
    ip->noMediaType = s->noMediaType;
    ip->administrativeStatus = s->administrativeStatus;
    ip->operationalStatus = s->operationalStatus;
    ip->isIPv6 = s->isIPv6;
    ip->servesISCSI = s->servesISCSI;
    ip->servesCIFS = s->servesCIFS;
    ip->servesFCP = s->servesFCP;
    ip->servesNFS = s->servesNFS;
    return ip;
}

bool ipPassesFilter(const IPInfo *ip, const IPInfoFilter *f) {
    if (!f) return true;
    if (f->addressRequired == 2 && !ip->address) return false;
    if (!passesStringFilterWithCase(f->name, ip->interfaceName)) return false;
    if (!passesStringFilter(f->address, ip->address)) return false;
    if (!passesStringFilter(f->macAddress, ip->macAddress)) return false;
    if (!passesStringFilter(f->netmask, ip->netmask)) return false;
    if (f->noMediaType != 2 && f->noMediaType != ip->noMediaType) return false;
    if (f->operationalStatus != 3 && f->operationalStatus != ip->operationalStatus) return false;
    if (f->administrativeStatus != 3 && f->administrativeStatus != ip->administrativeStatus)
        return false;
    if (f->skipLoopback == 1 && equalNoCase(ip->address, "127.0.0.1")) return false;
    if (!passesStringFilter(f->role, ip->role)) return false;
    if (f->needsISCSI && !ip->servesISCSI) return false;
    if (f->needsCIFS && !ip->servesCIFS) return false;
    if (f->needsFCP && !ip->servesFCP) return false;
    if (f->needsNFS && !ip->servesNFS) return false;
    return true;
}

void getIPInfoVREXCMode(ULDARStatus *status, Filer *filer, WSIList *list) {
    static const char *kNames[] = {"address", "address-family", "administrative-status",
                                   "interface-name", "netmask", "operational-status",
                                   "data-protocols", "_hasChild", "role", nullptr};
    Element *request = newGetIterRequest("net-interface-get-iter", "net-interface-info", kNames,
                                         "Unable to create 'net-interface-get-iter' api", status);
    if (!request) return;
    walkGetIter(filer->serverInfo, request, status, [&](Element *record) {
        if (!getStringElement(record, "interface-name")) return true;
        return addInterface(list, record, filer, ipFromClusterMode, "getIPInfoVREXCMode", status);
    });
    freeElement(request);
}

}  // namespace inventory

extern "C" {

WBEMULDARI_API char *getWWNfromMACAddress(const char *text) {
    if (!text) return nullptr;
    size_t n = strcspn(text, "\n");
    char *out = static_cast<char *>(wsicalloc(n + 1, 1));
    if (!out) return nullptr;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':' || c == ' ') continue;
        out[k++] = static_cast<char>(islower(c) ? toupper(c) : c);
    }
    return out;
}

WBEMULDARI_API void freeIPInfo(IPInfo *ip) {
    if (!ip) return;
    wsifree(ip->interfaceName);
    wsifree(ip->address);
    wsifree(ip->macAddress);
    wsifree(ip->netmask);
    wsifree(ip->wwn);
    wsifree(ip->role);
    wsifree(ip);
}

WBEMULDARI_API WSIList *getIPInfoVREX(ULDARStatus *status, Filer *filer) {
    WSIList *list = WSIList_new();
    if (!list) {
        failMemory(status, "getIPInfoVREX");
        return nullptr;
    }
    if (!filer) {
        fail(status, "getIPInfoVREX - pFiler is NULL", "getIPInfoVREX");
    } else if (filer->filerType == 1) {
        inventory::getIPInfoVREXCMode(status, filer, list);
    } else if (Element *request = createElement("net-ifconfig-get"); !request) {
        failMemory(status, "getIPInfoVREX");
    } else {
        Element *reply = invokeServerElement(filer->serverInfo, request);
        freeElement(request);
        if (checkResultStatus(reply) != 1) {
            setErrorULDARI(status, reply, filer->serverInfo);
        } else if (Element *all = getChildElement(reply, "interface-config-info")) {
            ElementIterator *it = createIterator(all);
            if (!it) failMemory(status, "getIPInfoVREX");
            for (Element *c = it ? getNextElement(it) : nullptr; c; c = getNextElement(it)) {
                if (!getStringElement(c, "interface-name")) continue;
                if (!addInterface(list, c, filer, ipFromSevenMode, "getIPInfoVREX", status)) break;
            }
            releaseIterator(it);
        }
        freeElement(reply);
    }
    if (checkStatus(status)) {
        WSIList_free(list, [](void *p) { freeIPInfo(static_cast<IPInfo *>(p)); });
        return nullptr;
    }
    return list;
}

}  // extern "C"
