// SNMP values read through "snmp-get" and "snmp-get-next": single values,
// tables and the two counts derived from them.
#include "inventory/snmp.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>

#include <wbemuldari/invoke.h>

#include "inventory/perf.h"

namespace {

// The reply of one SNMP request for oid, or null when the request could not
// be made; the caller judges it.
ElementPtr askSnmp(ServerInfo *server, const char *api, const char *oid) {
    ElementPtr request(createElement(api));
    if (!request || !oid || !addStringElement(request.get(), "object-id", oid)) return nullptr;
    return ElementPtr(invokeServerElement(server, request.get()));
}

// "value" of a passed snmp-get reply, or null.
const char *snmpValue(const ElementPtr &reply) {
    if (!reply || checkResultStatus(reply.get()) != 1) return nullptr;
    return getStringElement(reply.get(), "value");
}

// Orders two dotted identifiers the way an SNMP agent walks them: component
// by component, numbers by value (so .2 comes before .10), a leading dot
// ignored, a shorter identifier before the longer ones it begins. A component
// that is not all digits compares as text. Negative, 0 or positive.
int compareOids(std::string_view a, std::string_view b) {
    auto next = [](std::string_view &s) {
        size_t dot = s.find('.');
        std::string_view part = s.substr(0, dot);
        s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
        return part;
    };
    auto allDigits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!a.empty() && a.front() == '.') a.remove_prefix(1);
    if (!b.empty() && b.front() == '.') b.remove_prefix(1);
    while (!a.empty() && !b.empty()) {
        std::string_view x = next(a), y = next(b);
        if (allDigits(x) && allDigits(y)) {
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size() - 1));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size() - 1));
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        }
        if (int c = x.compare(y)) return c;
    }
    return a.empty() ? (b.empty() ? 0 : -1) : 1;
}

}  // namespace

int getNextObjectID(ServerInfo *server, ULDARStatus *status, const char *oid, char **next,
                    char **value) {
    ElementPtr request(createElement("snmp-get-next"));
    if (!request || !oid || !addStringElement(request.get(), "object-id", oid)) {
        setULDARStatus(status, 0, "getNextObjectID: Failed to add string element 'object-id'");
        return 0;
    }
    ElementPtr reply(invokeServerElement(server, request.get()));
    if (checkResultStatus(reply.get()) != 1) {
        setErrorULDARI(status, reply.get(), server);
        return 0;
    }
    const char *n = getStringElement(reply.get(), "next-object-id");
    if (!n) {
        setULDARStatus(status, 0, "getNextObjectID: 'next-object-id' tag missing from result");
        return 0;
    }
    const char *v = getStringElement(reply.get(), "value");
    if (!v) {
        setULDARStatus(status, 0, "getNextObjectID: 'value' tag missing from result");
        return 0;
    }
    *next = wsistrdup(n);
    *value = wsistrdup(v);
    if (!*next || !*value) {
        wsifree(*next);
        wsifree(*value);
        *next = *value = nullptr;
        setULDARStatus(status, 0, "getNextObjectID: Insufficient Memory");
        return 0;
    }
    return 1;
}

extern "C" {

WBEMULDARI_API int getObjectID(ServerInfo *server, const char *oid, char **value) {
    ElementPtr reply = askSnmp(server, "snmp-get", oid);
    const char *v = snmpValue(reply);
    if (!v) return 0;
    if (value) {
        *value = wsistrdup(v);
        if (!*value) return 0;
    }
    return 1;
}

WBEMULDARI_API int getObjectID1(ServerInfo *server, const char *base, unsigned int index,
                                char **value) {
    if (!base) return 0;
    std::string oid = std::string(base) + "." + std::to_string(index);
    return getObjectID(server, oid.c_str(), value);
}

WBEMULDARI_API int getObjectID2(ServerInfo *server, const char *base, int first, int second,
                                char **value) {
    if (!base) return 0;
    std::string oid =
        std::string(base) + "." + std::to_string(first) + "." + std::to_string(second);
    return getObjectID(server, oid.c_str(), value);
}

WBEMULDARI_API int getUINT64ByOID(ServerInfo *server, const char *oid, uint64_t *value) {
    ElementPtr reply = askSnmp(server, "snmp-get", oid);
    const char *v = snmpValue(reply);
    if (!v) return 0;
    if (value) *value = counterValue(v, 1);
    return 1;
}

WBEMULDARI_API int getUINT64ByOID1(ServerInfo *server, const char *base, unsigned int index,
                                   uint64_t *value) {
    if (!base) return 0;
    std::string oid = std::string(base) + "." + std::to_string(index);
    return getUINT64ByOID(server, oid.c_str(), value);
}

WBEMULDARI_API void getNextObjectIDValues(ULDARStatus *status, ServerInfo *server,
                                          const char *base, WSIList *out) {
    if (!base || !out) return;
    const size_t baseLength = strlen(base);
    char *asked = wsistrdup(base);
    if (!asked) {
        setULDARStatus(status, 0, "getNextObjectIDValues: Insufficient Memory");
        return;
    }
    for (;;) {
        char *next = nullptr, *value = nullptr;
        if (!getNextObjectID(server, status, asked, &next, &value)) break;
        // Past the table the answer leaves the base, or repeats the question.
        if (strncmp(next, base, baseLength) != 0 || strcmp(next, asked) == 0) {
            wsifree(next);
            wsifree(value);
            break;
        }
        // A get-next answer always follows the question; one that does not
        // (the walk turning back, and so every cycle) would walk for ever.
        if (compareOids(next, asked) <= 0) {
            wsifree(next);
            wsifree(value);
            setULDARStatus(status, 0,
                           "getNextObjectIDValues: the storage system answered an object id that does not "
                           "follow the one asked for");
            break;
        }
        if (!WSIList_append(out, value)) {
            wsifree(next);
            wsifree(value);
            setULDARStatus(status, 0, "Insufficient memory");
            break;
        }
        wsifree(asked);
        asked = next;
    }
    wsifree(asked);
}

WBEMULDARI_API int getNumNodes(ServerInfo *server) {
    return getObjectID(server, kSnmpNodeNameOid, nullptr) ? 1 : 0;
}

WBEMULDARI_API int getNumPortals(ServerInfo *server) {
    int count = 0;
    while (count < INT32_MAX &&
           getObjectID1(server, kSnmpPortalTableOid, static_cast<unsigned>(count) + 1, nullptr))
        count++;
    return count;
}

}  // extern "C"
