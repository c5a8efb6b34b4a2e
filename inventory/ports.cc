// Network ports: IP interfaces, FC target ports and iSCSI endpoints, read in
// both families, and the cached getters that copy them out with a filter.
#include "inventory/ports.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cache/system_data.h"
#include "inventory/cmode_walk.h"
#include "inventory/readers.h"
#include "inventory/snmp.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/perf.h"
#include "wbemuldari/strutil.h"
#include "wbemuldari/system.h"
#include "inventory/igroups.h"

namespace {

// Reads network ports from the storage system and serves filtered copies of them from the cache.
// The readers with VREX in their names send a request, turn each reply element into a record and
// return a list the caller owns, with one form for 7-Mode and one for cluster mode. getIPInfo,
// getFCTPList and getISCSIList go through copyCached, which copies matching records while the
// cache entry is locked. Both kinds end by testing the shared status and discard the list if it
// holds a failure, so the status must be free of failures on entry.
void failMemory(ULDARStatus *status, const char *function) {
    _setULDARStatusMemory(status, function, __FILE__, __LINE__);
}

// A null on either side is never equal, not even to another null, so a missing element simply
// fails the comparison.
bool equalNoCase(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// The protocol flags of a new interface. 7-Mode data ports (no capital M in
// the name: management ports have one) serve everything; otherwise the
// element's "data-protocols" say what the port serves.
void setProtocolFlags(IPInfo *ip, Element *e, const Filer *filer) {
    // The interface name must not be null here; both callers of addInterface skip elements without
    // "interface-name". On a filerType of 0, "e0a" gets the four flags at once, while "e0M" goes
    // on to the protocol list.
    if (filer->filerType == 0 && !strchr(ip->interfaceName, 'M')) {
        ip->servesISCSI = ip->servesCIFS = ip->servesFCP = ip->servesNFS = 1;
        return;
    }
    Element *protocols = getChildElement(e, "data-protocols");
    ElementIterator *it = protocols ? createIterator(protocols) : nullptr;
    // Without a protocol list the flags keep the 0 they got from the zeroed allocation, so the
    // interface matches no filter that needs a protocol.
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

void freeIPElement(void *p) { freeIPInfo(static_cast<IPInfo *>(p)); }

// The list, or NULL (the list freed with its records) when a failure is set:
// a caller never gets half a list together with a failure.
WSIList *listOrNull(WSIList *list, WSIListFreeFunc freeElement, ULDARStatus *status) {
    // The status is the sole test, so a failure recorded at any point of the read discards the
    // records gathered before and after it.
    if (!checkStatus(status)) return list;
    WSIList_free(list, freeElement);
    return nullptr;
}

// The record starts zeroed, which lets freeIPInfo take a half-filled one and makes 0 the default
// of fields a reader does not set.
IPInfo *newIPInfo() { return static_cast<IPInfo *>(wsicalloc(1, sizeof(IPInfo))); }

// One 7-Mode "interface-config-info" entry; NULL when memory runs out.
IPInfo *ipFromSevenMode(Element *e) {
    IPInfo *ip = newIPInfo();
    if (!ip) return nullptr;
    // The address and netmask sit two levels down, in the "ip-address-info" of the primary IPv4
    // address, unlike the flat cluster-mode record.
    Element *primary = getChildElement(getChildElement(e, "v4-primary-address"), "ip-address-info");
    const char *role = getStringElement(e, "port-role");
    bool ok = inv::copyText(&ip->interfaceName, getStringElement(e, "interface-name")) &&
              inv::copyText(&ip->address, getStringElement(primary, "address")) &&
              inv::copyText(&ip->macAddress, getStringElement(e, "mac-address")) &&
              inv::copyText(&ip->netmask, getStringElement(primary, "netmask-or-prefix")) &&
              inv::copyText(&ip->role, role ? role : "data");
    ip->wwn = getWWNfromMACAddress(ip->macAddress);
    // A null wwn is normal when there is no MAC address; it means a failed allocation only when a
    // MAC address is present.
    if (!ok || (ip->macAddress && !ip->wwn)) {
        freeIPInfo(ip);
        return nullptr;
    }
    ip->noMediaType = getChildElement(e, "mediatype") ? 0 : 1;
    // The 7-Mode path takes no operational state from the reply and reports 2, the value the
    // cluster-mode path uses for "up".
    ip->operationalStatus = 2;
    ip->administrativeStatus = getBoolElement(e, "is-enabled", 1) ? 2 : 0;
    return ip;
}

// One cluster-mode "net-interface-info" record; NULL when memory runs out.
IPInfo *ipFromClusterMode(Element *e) {
    IPInfo *ip = newIPInfo();
    if (!ip) return nullptr;
    const char *role = getStringElement(e, "role");
    bool ok = inv::copyText(&ip->interfaceName, getStringElement(e, "interface-name")) &&
              inv::copyText(&ip->address, getStringElement(e, "address")) &&
              inv::copyText(&ip->netmask, getStringElement(e, "netmask")) &&
              inv::copyText(&ip->role, role ? role : "data");
    if (!ok) {
        freeIPInfo(ip);
        return nullptr;
    }
    // 2 stands for "up" and 0 for any other text or a missing element. macAddress, wwn and
    // noMediaType are not filled on this path and stay null or 0.
    ip->operationalStatus = equalNoCase(getStringElement(e, "operational-status"), "up") ? 2 : 0;
    ip->administrativeStatus =
        equalNoCase(getStringElement(e, "administrative-status"), "up") ? 2 : 0;
    ip->isIPv6 = equalNoCase(getStringElement(e, "address-family"), "ipv6") ? 1 : 0;
    return ip;
}

// Makes, appends and flags one interface; false (status set) when it cannot.
bool addInterface(WSIList *list, Element *e, const Filer *filer, IPInfo *(*make)(Element *),
                  const char *function, ULDARStatus *status) {
    // make is ipFromSevenMode or ipFromClusterMode, so both families share the append and the flag
    // step. Until the append succeeds the record belongs to this function, which therefore frees
    // it on failure.
    IPInfo *ip = make(e);
    if (!ip || !WSIList_append(list, ip)) {
        freeIPInfo(ip);
        failMemory(status, function);
        return false;
    }
    // The list holds the pointer, so flags set after the append still reach the listed record.
    setProtocolFlags(ip, e, filer);
    return true;
}

}  // namespace

namespace inventory {

// Makes a deep copy that shares no text with the source, so it can outlive the cache lock. A field
// added to IPInfo must be added here too, or the cached getters will return it as 0 or null.
IPInfo *copyIPInfo(const IPInfo *s) {
    IPInfo *ip = newIPInfo();
    if (!ip) return nullptr;
    bool ok = inv::copyText(&ip->interfaceName, s->interfaceName) && inv::copyText(&ip->address, s->address) &&
              inv::copyText(&ip->macAddress, s->macAddress) && inv::copyText(&ip->netmask, s->netmask) &&
              inv::copyText(&ip->role, s->role);
    // The wwn is derived again from the copied MAC address instead of being copied, so the two
    // always agree. As in ipFromSevenMode, a null is a failure only when there is a MAC address.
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

// Conditions are joined by "and": the first one that fails rejects the interface. A null filter
// accepts everything.
bool ipPassesFilter(const IPInfo *ip, const IPInfoFilter *f) {
    if (!f) return true;
    if (f->addressRequired == 2 && !ip->address) return false;
    if (!passesStringFilterWithCase(f->name, ip->interfaceName)) return false;
    if (!passesStringFilter(f->address, ip->address)) return false;
    if (!passesStringFilter(f->macAddress, ip->macAddress)) return false;
    if (!passesStringFilter(f->netmask, ip->netmask)) return false;
    // "Any" is 2 for noMediaType and 3 for the two status fields, not 0. A filter that is merely
    // zeroed therefore accepts only interfaces whose three values are 0; with operationalStatus 0,
    // an interface that is up (2) is rejected.
    if (f->noMediaType != 2 && f->noMediaType != ip->noMediaType) return false;
    if (f->operationalStatus != 3 && f->operationalStatus != ip->operationalStatus) return false;
    if (f->administrativeStatus != 3 && f->administrativeStatus != ip->administrativeStatus)
        return false;
    if (f->skipLoopback == 1 && equalNoCase(ip->address, "127.0.0.1")) return false;
    if (!passesStringFilter(f->role, ip->role)) return false;
    // The protocol conditions can only demand a service; a 0 means "do not care", not "must not
    // serve".
    if (f->needsISCSI && !ip->servesISCSI) return false;
    if (f->needsCIFS && !ip->servesCIFS) return false;
    if (f->needsFCP && !ip->servesFCP) return false;
    if (f->needsNFS && !ip->servesNFS) return false;
    return true;
}

void getIPInfoVREXCMode(ULDARStatus *status, Filer *filer, WSIList *list) {
    // These names cover what ipFromClusterMode and setProtocolFlags read from a record, so a new
    // field read there needs its name here. The closing null ends the list.
    static const char *kNames[] = {"address", "address-family", "administrative-status",
                                   "interface-name", "netmask", "operational-status",
                                   "data-protocols", "_hasChild", "role", nullptr};
    Element *request = newGetIterRequest("net-interface-get-iter", "net-interface-info", kNames,
                                         "Unable to create 'net-interface-get-iter' api", status);
    if (!request) return;
    inv::forEachRecord(filer->serverInfo, request, status, [&](Element *record) {
        // Records without a name are skipped without a failure, which also gives setProtocolFlags
        // the non-null name it needs.
        if (!getStringElement(record, "interface-name")) return;
        // The result is ignored because a callback has no way to return it; the failure stays in
        // the status, where getIPInfoVREX finds it through listOrNull.
        addInterface(list, record, filer, ipFromClusterMode, "getIPInfoVREXCMode", status);
    });
    freeElement(request);
}

}  // namespace inventory

extern "C" {

// Brings MAC addresses and world wide names into one form: text up to the first newline, without
// colons and spaces, in upper case. "00:a0:98:0c:1d:2e" becomes "00A0980C1D2E". Null comes back
// for null input as well as for a failed allocation, so callers have to tell these apart
// themselves. The caller frees the result.
WBEMULDARI_API char *getWWNfromMACAddress(const char *text) {
    if (!text) return nullptr;
    size_t n = strcspn(text, "\n");
    // Sized for the unshortened text plus a terminator: 17 characters of a MAC address take 18
    // bytes, of which 12 get written. The zeroed rest ends the string.
    char *out = static_cast<char *>(wsicalloc(n + 1, 1));
    if (!out) return nullptr;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        // The ctype functions are undefined for negative values, so the character is made unsigned
        // first.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':' || c == ' ') continue;
        out[k++] = static_cast<char>(islower(c) ? toupper(c) : c);
    }
    return out;
}

// Accepts null and half-filled records, which the error paths of the makers and copyIPInfo depend
// on. A new owned text in IPInfo has to be freed here.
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
    // The branches do not return but fall through to listOrNull, so the list made above is freed
    // in one place whatever went wrong.
    if (!filer) {
        inv::fail(status, "getIPInfoVREX - pFiler is NULL", "getIPInfoVREX");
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
                // addInterface has already set the status, so the loop just stops; the break still
                // passes the cleanup of cursor and reply.
                if (!addInterface(list, c, filer, ipFromSevenMode, "getIPInfoVREX", status)) break;
            }
            releaseIterator(it);
        }
        freeElement(reply);
    }
    return listOrNull(list, freeIPElement, status);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// FC target ports and iSCSI endpoints.

namespace {

// The portal group tags of the SNMP portal table, one row per portal.
constexpr const char kSnmpPortalTagOid[] = WBEMULDARI_SNMP_ENTERPRISE ".1.4.1.1.2";

// Adapters from the typed free functions to the void pointer form that listOrNull and the cache
// registration expect.
void freeFCTPElement(void *p) { freeFCTPInfo(static_cast<FCTPInfo *>(p)); }
void freeEndpointElement(void *p) { freeISCSIProtEndPt(static_cast<ISCSIProtEndPt *>(p)); }

// "port-address": a decimal integer on 7-Mode, hexadecimal in cluster mode.
int32_t portAddress(Element *e, const Filer *filer) {
    // The same text means different numbers in the two families: "11" is 11 on 7-Mode but 17 in
    // cluster mode, where it is read in base 16. A missing element gives 0.
    if (filer->filerType != 1) return getIntElement(e, "port-address", 0);
    const char *t = getStringElement(e, "port-address");
    return t ? static_cast<int32_t>(strtoul(t, nullptr, 16)) : 0;
}

// The port of a filter text: the digits that end it ("10.0.0.1:3260" gives
// 3260), else the first number after any characters that are not digits.
long portNumber(const char *text) {
    const char *end = text + strlen(text);
    const char *digits = end;
    while (digits > text && isdigit(static_cast<unsigned char>(digits[-1]))) --digits;
    if (digits == end)
        while (*digits && !isdigit(static_cast<unsigned char>(*digits))) ++digits;
    return strtol(digits, nullptr, 10);
}

// Numbers arrive as text in the filter and are converted before comparing, so "01001" matches tag
// 1001. A null field sets no condition, and a null filter accepts every endpoint.
bool endpointPasses(const ISCSIProtEndPt *e, const ISCSIEndpointFilter *f) {
    if (!f) return true;
    if (f->portalGroupTag && strtol(f->portalGroupTag, nullptr, 10) != e->portalGroupTag)
        return false;
    if (f->interfaceName && !equalNoCase(f->interfaceName, e->interfaceName)) return false;
    if (f->ipAddress && !equalNoCase(f->ipAddress, e->ipAddress)) return false;
    if (f->port && portNumber(f->port) != e->ipPort) return false;
    return true;
}

}  // namespace

extern "C" {

// Serves both families, which name some elements differently: the interface is "interface-name" in
// cluster mode and "adapter" on 7-Mode. Null means the record was not made; apart from a null
// element or filer, the status then says why. The caller owns the result.
FCTPInfo *createFCTPInfo(Element *e, Filer *filer, ULDARStatus *status) {
    if (!e || !filer) return nullptr;
    auto *fc = static_cast<FCTPInfo *>(wsicalloc(1, sizeof(FCTPInfo)));
    if (!fc) {
        failMemory(status, "createFCTPInfo");
        return nullptr;
    }
    const bool cluster = filer->filerType == 1;
    const char *name = getStringElement(e, cluster ? "interface-name" : "adapter");
    if (!name) {
        inv::fail(status, "createFCTPInfo: adapter cannot be empty", "createFCTPInfo");
        freeFCTPInfo(fc);
        return nullptr;
    }
    bool ok = inv::copyText(&fc->interfaceName, name);
    if (ok) fc->encodedSystemName = encodeSystemNameULDAR(filer, status);
    // No memory failure is set here, since encodeSystemNameULDAR was given the status to report
    // its own.
    if (ok && !fc->encodedSystemName) {
        freeFCTPInfo(fc);
        return nullptr;
    }
    // The port name is stored without colons and in upper case, and getFCTPList filters on that
    // form. The node name is copied as it comes.
    fc->portName = ok ? getWWNfromMACAddress(getStringElement(e, "port-name")) : nullptr;
    ok = ok && fc->portName && inv::copyText(&fc->nodeName, getStringElement(e, "node-name"));
    if (ok && !cluster) ok = inv::copyText(&fc->state, getStringElement(e, "state"));
    if (!ok) {
        failMemory(status, "createFCTPInfo");
        freeFCTPInfo(fc);
        return nullptr;
    }
    fc->portAddress = portAddress(e, filer);
    fc->portId = getIntElement(e, cluster ? "relative-port-id" : "port-id", 0);
    // State, packet size and data link rate are read on 7-Mode alone; in cluster mode they stay
    // null or 0.
    if (!cluster) {
        fc->packetSize = getIntElement(e, "packet-size", 0);
        fc->dataLinkRate = getIntElement(e, "data-link-rate", 0);
    }
    return fc;
}

// The text copies are chained, so the first failure skips the rest, and freeFCTPInfo then takes
// whatever exists, including no record at all. New fields of FCTPInfo must be copied here to
// survive the cache.
FCTPInfo *copyFCTPInfo(const FCTPInfo *s, ULDARStatus *status) {
    auto *fc = static_cast<FCTPInfo *>(wsicalloc(1, sizeof(FCTPInfo)));
    bool ok = fc && inv::copyText(&fc->interfaceName, s->interfaceName) &&
              inv::copyText(&fc->nodeName, s->nodeName) &&
              inv::copyText(&fc->portName, s->portName) && inv::copyText(&fc->state, s->state) &&
              inv::copyText(&fc->encodedSystemName, s->encodedSystemName);
    if (!ok) {
        freeFCTPInfo(fc);
        failMemory(status, "copyFCTPInfo");
        return nullptr;
    }
    fc->portAddress = s->portAddress;
    fc->portId = s->portId;
    fc->packetSize = s->packetSize;
    fc->dataLinkRate = s->dataLinkRate;
    return fc;
}

void getFCPConfigAdapterInfo(Element *array, Filer *filer, ULDARStatus *status, WSIList *list) {
    ElementIterator *it = array ? createIterator(array) : nullptr;
    if (!it) {
        // No adapters listed is an empty list; adapters that cannot be walked
        // are a failure, not an empty list.
        if (array) failMemory(status, "getFCPConfigAdapterInfo");
        return;
    }
    for (Element *c = getNextElement(it); c; c = getNextElement(it)) {
        FCTPInfo *fc = createFCTPInfo(c, filer, status);
        // createFCTPInfo has set the status by now. Records already appended stay in the list, and
        // the caller discards them through listOrNull.
        if (!fc) break;
        if (!WSIList_append(list, fc)) {
            freeFCTPInfo(fc);
            failMemory(status, "getFCPConfigAdapterInfo");
            break;
        }
    }
    releaseIterator(it);
}

// Needs both an interface name and a node name, and the texts are copied, so e and nodeName may be
// freed afterwards. snmpPortalIndex stays 0 here and is filled later by getISCSIInterfaceInfoVREX.
ISCSIProtEndPt *createISCSIProtEndPt(Element *e, const char *nodeName, uint16_t reserved,
                                     ULDARStatus *status) {
    auto *ep = static_cast<ISCSIProtEndPt *>(wsicalloc(1, sizeof(ISCSIProtEndPt)));
    const char *name = getStringElement(e, "interface-name");
    bool ok = ep && name && nodeName && inv::copyText(&ep->interfaceName, name) &&
              inv::copyText(&ep->ipAddress, getStringElement(e, "ip-address")) &&
              inv::copyText(&ep->nodeName, nodeName) && (ep->interfaceNames = WSIList_new());
    // When an earlier step failed, copy is null and the test below stops there, so
    // ep->interfaceNames is not reached through a null ep.
    char *copy = ok ? wsistrdup(name) : nullptr;
    // The list starts with the endpoint's own name in a separate copy, because freeISCSIProtEndPt
    // frees interfaceName and the list elements independently.
    if (!copy || !WSIList_append(ep->interfaceNames, copy)) {
        wsifree(copy);
        freeISCSIProtEndPt(ep);
        failMemory(status, "createISCSIProtEndPt");
        return nullptr;
    }
    ep->portalGroupTag = getIntElement(e, "tpgroup-tag", 0);
    ep->ipPort = getIntElement(e, "ip-port", 0);
    ep->reserved = reserved;
    return ep;
}

ISCSIProtEndPt *copyISCSIProtEndPt(const ISCSIProtEndPt *s, ULDARStatus *status) {
    auto *ep = static_cast<ISCSIProtEndPt *>(wsicalloc(1, sizeof(ISCSIProtEndPt)));
    bool ok = ep && inv::copyText(&ep->interfaceName, s->interfaceName) &&
              inv::copyText(&ep->ipAddress, s->ipAddress) &&
              inv::copyText(&ep->nodeName, s->nodeName) &&
              (ep->interfaceNames = WSIList_copy(s->interfaceNames, [](const void *t) -> void * {
                   return wsistrdup(static_cast<const char *>(t));
               }, wsifree));
    if (!ok) {
        freeISCSIProtEndPt(ep);
        failMemory(status, "copyISCSIProtEndPt");
        return nullptr;
    }
    ep->portalGroupTag = s->portalGroupTag;
    ep->ipPort = s->ipPort;
    ep->reserved = s->reserved;
    // Copied as a plain value, because the copy has no other way to learn the index that the SNMP
    // step found.
    ep->snmpPortalIndex = s->snmpPortalIndex;
    return ep;
}

WBEMULDARI_API void freeFCTPInfo(FCTPInfo *fc) {
    if (!fc) return;
    wsifree(fc->interfaceName);
    wsifree(fc->nodeName);
    wsifree(fc->portName);
    wsifree(fc->state);
    wsifree(fc->encodedSystemName);
    wsifree(fc);
}

// The name list is freed together with its texts. Null and half-built endpoints are accepted, as
// createISCSIProtEndPt and copyISCSIProtEndPt rely on.
WBEMULDARI_API void freeISCSIProtEndPt(ISCSIProtEndPt *ep) {
    if (!ep) return;
    wsifree(ep->interfaceName);
    wsifree(ep->ipAddress);
    wsifree(ep->nodeName);
    WSIList_free(ep->interfaceNames, wsifree);
    wsifree(ep);
}

WBEMULDARI_API char *getFCPNodeNameVREX(ServerInfo *server, ULDARStatus *status) {
    Element *request = createElement("fcp-node-get-name");
    if (!request) {
        inv::fail(status, "FCPNodeName - Unable to create input element", "getFCPNodeNameVREX");
        return nullptr;
    }
    Element *reply = invokeServerElement(server, request);
    freeElement(request);
    char *name = nullptr;
    if (checkResultStatus(reply) != 1) {
        // The error text is allocated for the caller and can itself be null when memory is short,
        // hence the fallback message and the wsifree.
        char *text = getErrorWithIP(reply, server);
        inv::fail(status, text ? text : "Insufficient memory", "getFCPNodeNameVREX");
        wsifree(text);
    } else if (const char *n = getStringElement(reply, "node-name"); !n) {
        inv::fail(status, "FCPNodeName - node name was NULL!", "getFCPNodeNameVREX");
    } else if (!(name = getWWNfromMACAddress(n))) {
        // n is not null in this branch, so a null from getWWNfromMACAddress can only mean a failed
        // allocation.
        failMemory(status, "getFCPNodeNameVREX");
    }
    // Freed after the name has been converted, since n points into the reply. The returned name is
    // a separate allocation that the caller frees.
    freeElement(reply);
    return name;
}

WBEMULDARI_API WSIList *getFCPInterfaceInfoVREX(Filer *filer, ULDARStatus *status) {
    if (!filer) {
        inv::fail(status, "getFCPInterfaceInfoVREX - pFiler is NULL", "getFCPInterfaceInfoVREX");
        return nullptr;
    }
    WSIList *list = WSIList_new();
    if (!list) {
        failMemory(status, "getFCPInterfaceInfoVREX");
        return nullptr;
    }
    Element *request = createVerboseAPI(nullptr, nullptr, "fcp-adapter-list-info", 1, status);
    if (request) {
        VREXResult result = {};
        runAPI(request, filer->serverInfo, nullptr, "adapter", "fcp-config-adapter-info",
               "fcp-config-adapters", &result, status);
        // The array belongs to result, so the adapters must be turned into records before
        // clearVREXResult runs.
        if (!checkStatus(status)) getFCPConfigAdapterInfo(result.array, filer, status, list);
        clearVREXResult(&result);
        // A null request may or may not come with a failure in the status; the branch below adds
        // one if not, so an unsent request is not mistaken for an empty list.
        freeElement(request);
    } else if (!checkStatus(status)) {
        failMemory(status, "getFCPInterfaceInfoVREX");
    }
    return listOrNull(list, freeFCTPElement, status);
}

WBEMULDARI_API WSIList *getFCPInterfaceInfoVREXCMode(Filer *filer, ULDARStatus *status) {
    static const char *kNames[] = {"interface-name", "port-name", "node-name", "relative-port-id",
                                   "port-address", nullptr};
    // A null filer returns null without a failure in the status here, unlike in
    // getFCPInterfaceInfoVREX.
    if (!filer) return nullptr;
    WSIList *list = WSIList_new();
    if (!list) {
        failMemory(status, "getFCPInterfaceInfoVREXCMode");
        return nullptr;
    }
    Element *request = inventory::newGetIterRequest("fcp-interface-get-iter", "fcp-interface-info",
                                                    kNames, "Unable to create 'fcp-interface-get-iter' api",
                                                    status);
    if (request) {
        inv::forEachRecord(filer->serverInfo, request, status, [&](Element *record) {
            FCTPInfo *fc = createFCTPInfo(record, filer, status);
            // Returning ends this record only. The failure set by createFCTPInfo stays in the
            // status and makes listOrNull drop the list.
            if (!fc) return;
            if (!WSIList_append(list, fc)) {
                freeFCTPInfo(fc);
                failMemory(status, "getFCPInterfaceInfoVREXCMode");
                return;
            }
        });
        freeElement(request);
    }
    return listOrNull(list, freeFCTPElement, status);
}

WBEMULDARI_API WSIList *getISCSIInterfaceInfoVREXCMode(Filer *filer, ULDARStatus *status) {
    static const char *kNames[] = {"tpgroup-tag", "is-interface-enabled", "ip-port",
                                   "interface-name", "ip-address", nullptr};
    if (!filer) return nullptr;
    // The node name is read once, before any interface, because each endpoint carries a copy of
    // it. Without it no endpoint can be built, so the read ends here.
    char *node = getISCSINodeNameVREX(status, filer->serverInfo);
    if (!node) return nullptr;
    WSIList *list = WSIList_new();
    Element *request = nullptr;
    if (!list) {
        failMemory(status, "getISCSIInterfaceInfoVREXCMode");
    } else if ((request = inventory::newGetIterRequest(
                    "iscsi-interface-get-iter", "iscsi-interface-list-entry-info", kNames,
                    "Unable to create 'iscsi-interface-get-iter' api", status))) {
        inv::forEachRecord(filer->serverInfo, request, status, [&](Element *record) {
            // The callback borrows node, which is why node is freed only after the walk.
            ISCSIProtEndPt *ep = createISCSIProtEndPt(record, node, 0, status);
            if (!ep) return;
            if (!WSIList_append(list, ep)) {
                freeISCSIProtEndPt(ep);
                failMemory(status, "getISCSIInterfaceInfoVREXCMode");
                return;
            }
        });
    }
    freeElement(request);
    wsifree(node);
    return listOrNull(list, freeEndpointElement, status);
}

WBEMULDARI_API WSIList *getISCSIInterfaceInfoVREX(Filer *filer, ULDARStatus *status) {
    static const char kFn[] = "getISCSIInterfaceInfoVREX";
    if (!filer) return nullptr;
    char *node = getISCSINodeNameVREX(status, filer->serverInfo);
    if (!node) return nullptr;
    WSIList *list = WSIList_new();
    // A null request here stands for a failed list as well as a failed request, so the one test
    // below covers both.
    Element *request = list ? createElement("iscsi-portal-list-info") : nullptr;
    VREXResult result = {};
    if (!request) {
        failMemory(status, kFn);
    } else {
        runAPI(request, filer->serverInfo, nullptr, "interface-name", "iscsi-portal-list-entry-info",
               "iscsi-portal-list-entries", &result, status);
        ElementIterator *it = !checkStatus(status) && result.array ? createIterator(result.array) : nullptr;
        // Separates a cursor that could not be made from a result without an array; the latter is
        // an empty list.
        if (!it && !checkStatus(status) && result.array) failMemory(status, kFn);
        for (Element *c = it ? getNextElement(it) : nullptr; c; c = getNextElement(it)) {
            ISCSIProtEndPt *ep = createISCSIProtEndPt(c, node, 0, status);
            if (!ep || !WSIList_append(list, ep)) {
                freeISCSIProtEndPt(ep);
                failMemory(status, kFn);
                break;
            }
        }
        releaseIterator(it);
    }
    // The storage system's SNMP portal table numbers the portals by tag.
    if (!checkStatus(status)) {
        // No status is passed to the SNMP calls, so trouble there does not fail the read; the
        // endpoints just keep index 0.
        const int portals = getNumPortals(filer->serverInfo);
        // Rows count from 1, which leaves 0 free for "no row found". If row 2 holds "1001", each
        // endpoint with tag 1001 gets index 2, since several interfaces can share a tag. When two
        // rows hold the same tag, the later row wins.
        for (int i = 1; i <= portals; ++i) {
            char *value = nullptr;
            if (getObjectID2(filer->serverInfo, kSnmpPortalTagOid, 1, i, &value) && value &&
                *value) {
                const long tag = strtol(value, nullptr, 10);
                for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
                    auto *ep = static_cast<ISCSIProtEndPt *>(WSIList_getElement(p));
                    if (ep->portalGroupTag == tag) ep->snmpPortalIndex = i;
                }
            }
            // value is set to null at the start of each round and freed here, so a row that could
            // not be read does not reuse the text of the one before.
            wsifree(value);
        }
    }
    clearVREXResult(&result);
    freeElement(request);
    wsifree(node);
    return listOrNull(list, freeEndpointElement, status);
}

// Gives the first endpoint with the tag, or null. The result still belongs to the list, so it must
// not be freed and is valid only as long as the list.
WBEMULDARI_API ISCSIProtEndPt *findPortalInList(WSIList *list, int32_t tag) {
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        auto *ep = static_cast<ISCSIProtEndPt *>(WSIList_getElement(p));
        if (ep->portalGroupTag == tag) return ep;
    }
    return nullptr;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The cached getters.

namespace {

// The object exists for its constructor, which runs during static initialisation and tells the
// cache how to free the records of the three lists. It is not referenced elsewhere here, but
// without it the cache would not be given these functions.
const struct PortListFree {
    PortListFree() {
        setSpecificDataListFree(SpecificDataList::IPInterfaces, freeIPElement);
        setSpecificDataListFree(SpecificDataList::FCTargetPorts, freeFCTPElement);
        setSpecificDataListFree(SpecificDataList::ISCSIEndpoints, freeEndpointElement);
    }
} kPortListFree;

// Copies of the records of one cached list that pass, made by copy, into a
// new list; NULL with "Insufficient memory" naming function on failure.
template <typename T, typename Pass, typename Copy>
WSIList *copyCached(Filer *filer, WSIList *FilerSpecificData::*which, Pass pass, Copy copy,
                    void (*freeOne)(T *), const char *function, ULDARStatus *status) {
    // Made before the lock is taken, so running out of memory at this point leaves nothing to
    // unlock.
    WSIList *out = WSIList_new();
    if (!out) {
        failMemory(status, function);
        return nullptr;
    }
    // The records belong to the cache, so filtering and copying happen under the lock; the caller
    // gets copies that stay valid after the release. pass and copy therefore run with the entry
    // locked and should stay short.
    if (CachedFilerEntry *e = FilerCache_lockEntry(filer, status)) {
        FilerSpecificData *data = FilerCache_getFilerSpecificData(e);
        for (WSIList *p = data ? WSIList_getFirst(data->*which) : nullptr; p; p = WSIList_getNext(p)) {
            auto *r = static_cast<const T *>(WSIList_getElement(p));
            if (!pass(r)) continue;
            T *c = copy(r);
            if (!c || !WSIList_append(out, c)) {
                freeOne(c);
                failMemory(status, function);
                // Leaves the loop instead of returning, so that FilerCache_releaseEntry is reached
                // on the failure path too.
                break;
            }
        }
        FilerCache_releaseEntry();
    }
    // If the entry could not be locked but no failure was set, out is returned empty; null is kept
    // for failures.
    if (checkStatus(status)) {
        for (WSIList *p = WSIList_getFirst(out); p; p = WSIList_getNext(p))
            freeOne(static_cast<T *>(WSIList_getElement(p)));
        // freeOne takes a T pointer and does not fit the list's free function type, so the records
        // were freed in the loop above and null is passed here to free just the list.
        WSIList_free(out, nullptr);
        return nullptr;
    }
    return out;
}

}  // namespace

extern "C" {

// A null filter returns a copy of each cached interface. The caller owns the list and its records;
// an empty list means nothing matched, null means a failure.
WBEMULDARI_API WSIList *getIPInfo(Filer *filer, const IPInfoFilter *filter, ULDARStatus *status) {
    if (!filer) {
        inv::fail(status, "getIPInfo - pFiler is NULL", "getIPInfo");
        return nullptr;
    }
    return copyCached<IPInfo>(
        filer, &FilerSpecificData::ipInterfaces,
        [&](const IPInfo *ip) { return inventory::ipPassesFilter(ip, filter); },
        inventory::copyIPInfo, freeIPInfo, "getIPInfo", status);
}

WBEMULDARI_API IPInfo *findIPInfo(Filer *filer, const IPInfoFilter *filter, ULDARStatus *status) {
    WSIList *all = getIPInfo(filer, filter, status);
    WSIList *first = WSIList_getFirst(all);
    // Taking the first record out of the list hands it to the caller; the other matches are freed
    // with the list below. Null can mean no match or a failure, and the status tells which.
    auto *ip = first ? static_cast<IPInfo *>(WSIList_removeIter(&first)) : nullptr;
    WSIList_free(all, freeIPElement);
    return ip;
}

WBEMULDARI_API WSIList *getFCTPList(Filer *filer, const char *portNameFilter,
                                    const char *adapterFilter, ULDARStatus *status) {
    if (!filer) {
        inv::fail(status, "getFCTPList - pFiler is NULL", "getFCTPList");
        return nullptr;
    }
    return copyCached<FCTPInfo>(
        filer, &FilerSpecificData::fcTargetPorts,
        [&](const FCTPInfo *fc) {
            return passesStringFilter(adapterFilter, fc->interfaceName) &&
                   passesStringFilter(portNameFilter, fc->portName);
        },
        [&](const FCTPInfo *fc) { return copyFCTPInfo(fc, status); }, freeFCTPInfo, "getFCTPList",
        status);
}

WBEMULDARI_API WSIList *getISCSIList(Filer *filer, const ISCSIEndpointFilter *filter, void *unused,
                                     ULDARStatus *status) {
    if (!filer) {
        inv::fail(status, "getISCSIList - pFiler is NULL", "getISCSIList");
        return nullptr;
    }
    return copyCached<ISCSIProtEndPt>(
        filer, &FilerSpecificData::iscsiEndpoints,
        [&](const ISCSIProtEndPt *ep) { return endpointPasses(ep, filter); },
        [&](const ISCSIProtEndPt *ep) { return copyISCSIProtEndPt(ep, status); },
        freeISCSIProtEndPt, "getISCSIList", status);
}

}  // extern "C"
