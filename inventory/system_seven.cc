// System information as a 7-Mode system answers it: identity and model,
// failover, file-system health and battery through SNMP, the CIFS service and
// the RAID group size limits.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "inventory/readers.h"
#include "inventory/snmp.h"
#include "inventory/sysinfo_records.h"
#include "inventory/system.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::fail;

// Sets a status to the plain failure text of a reply (no "Filer return: ").
void setPlainError(ULDARStatus *status, Element *reply, ServerInfo *server, const char *function) {
    // The text is allocated and belongs to this function, which frees it once the status is set. A
    // null text is taken as lack of memory.
    char *t = getErrorWithIP(reply, server);
    _setULDARStatus(status, 0, t ? t : "Insufficient memory", function, __FILE__, __LINE__);
    wsifree(t);
}

struct SysField {
    char *ULDARSysInfo::*field;
    const char *element;
};
// Pairs each text field with its element in the reply, so that one loop can fill them. A further
// text needs just a row here.
constexpr SysField kSysFields[] = {{&ULDARSysInfo::systemModel, "system-model"},
                                   {&ULDARSysInfo::systemId, "system-id"},
                                   {&ULDARSysInfo::systemRevision, "system-revision"},
                                   {&ULDARSysInfo::systemName, "system-name"},
                                   {&ULDARSysInfo::serialNumber, "system-serial-number"},
                                   {&ULDARSysInfo::productType, "prod-type"}};

}  // namespace

extern "C" {

// Returns a record owned by the caller, to be freed with freeULDARSysInfo. On the 7-Mode path a
// failure gives null.
WBEMULDARI_API ULDARSysInfo *getULDARSysInfoVREX(Filer *filer, ULDARStatus *status) {
    static const char kFn[] = "getULDARSysInfoVREX";
    if (!filer) {
        fail(status, "Filer structure is NULL", kFn);
        return nullptr;
    }
    // The cluster form can return a record with null texts after a failure, unlike the code below.
    // Callers serving both families must therefore look at the status too.
    if (filer->filerType == 1) return inv::getULDARSysInfoVREXCMode(filer, status);
    bool made;
    inv::TreePtr reply = inv::invokeBare(filer->serverInfo, "system-get-info", &made);
    if (!made) {
        fail(status, "ULDARI: createElement(system-get-info) failed", kFn);
        return nullptr;
    }
    if (checkResultStatus(reply.get()) != 1) {
        setErrorULDARI(status, reply.get(), filer->serverInfo);
        return nullptr;
    }
    auto *info = static_cast<ULDARSysInfo *>(wsicalloc(1, sizeof(ULDARSysInfo)));
    if (!info) {
        fail(status, "Insufficient memory", kFn);
        return nullptr;
    }
    Element *e = getChildElement(reply.get(), "system-info");
    // From here on `info` is allocated, so each failing exit frees it before returning.
    if (!e) {
        freeULDARSysInfo(info);
        fail(status, "No 'system-info' property\n", kFn);
        return nullptr;
    }
    bool ok = true;
    // Once a copy fails, `ok` short-circuits the remaining ones. A missing element is no failure:
    // its field becomes "Empty".
    for (const SysField &f : kSysFields) ok = ok && inv::copyChild(&(info->*f.field), e, f.element, "Empty");
    if (ok && info->systemRevision) {
        // The revision comes padded; keep the trimmed text in a block of its own.
        char *trimmed = wsistrdup(trimWhitespace(info->systemRevision));
        // The duplicate must be made before this free, because the trimmed text may lie inside the
        // old block. The field then takes the new pointer even when it is null, so the cleanup
        // below cannot free the old block twice.
        wsifree(info->systemRevision);
        info->systemRevision = trimmed;
        ok = trimmed != nullptr;
    }
    ok = ok && inv::copyText(&info->hostName, filer->hostName);
    if (!ok) {
        freeULDARSysInfo(info);
        fail(status, "Insufficient memory", kFn);
        return nullptr;
    }
    info->port = filer->port;
    // Nothing in the reply is consulted for this: a system that answered counts as running. The
    // cluster form compares the virtual server's state instead.
    info->isRunning = 1;
    // Status 1 marks success here, against the 0 used for failures in this file.
    _setULDARStatus(status, 1, nullptr, kFn, __FILE__, __LINE__);
    return info;
}

// A refused request still yields a record: disabled, with the error text as its state. Null is
// returned when the request could not be built or the record could not be allocated.
WBEMULDARI_API CFStatus *getCFStatusVREX(ServerInfo *server, ULDARStatus *status) {
    static const char kFn[] = "getCFStatusVREX";
    bool made;
    inv::TreePtr reply = inv::invokeBare(server, "cf-status", &made);
    if (!made) {
        fail(status, "CF-Status: Failed to create VREX call", kFn);
        return nullptr;
    }
    CFStatus *cf;
    if (checkResultStatus(reply.get()) == 1) {
        cf = newCFStatus(getBoolElement(reply.get(), "is-enabled", 0), getStringElement(reply.get(), "state"));
    } else {
        // The text is used twice, for the status and for the record, so its owner must live until
        // both calls are done.
        std::unique_ptr<char, decltype(&wsifree)> t(getErrorWithIP(reply.get(), server), wsifree);
        _setULDARStatus(status, 0, t ? t.get() : "Insufficient memory", kFn, __FILE__, __LINE__);
        cf = newCFStatus(0, t ? t.get() : nullptr);
    }
    // This message replaces a failure text set just above, as lack of memory is then why the
    // caller gets no record.
    if (!cf) fail(status, "CF-Status: Insufficient memory", kFn);
    return cf;
}

WBEMULDARI_API CIFSServerInfo *getCIFSServerInfoVREX(ServerInfo *server, ULDARStatus *status) {
    static const char kFn[] = "getCIFSServerInfoVREX";
    bool made;
    inv::TreePtr reply = inv::invokeBare(server, "cifs-status", &made);
    if (!made) {
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        return nullptr;
    }
    if (checkResultStatus(reply.get()) != 1) {
        // Only a warning: the per-system build goes on without a CIFS server.
        setErrorULDARI(status, reply.get(), server);
        // The warning must be posted before the status is cleared, since it takes its text from
        // there.
        postWarningMessage("wbemuldari", status->message ? status->message : "");
        // With the status cleared, the caller sees null and no failure, which it must take as "no
        // CIFS server".
        clearULDARStatus(status);
        return nullptr;
    }
    CIFSServerInfo *info = newCIFSServerInfo(status);
    if (!info) return nullptr;
    // The status text is the one value copied from this reply; the cluster form also fills the
    // authentication style, server name and workgroup.
    if (!inv::copyChild(&info->status, reply.get(), "status", nullptr)) {
        freeCIFSServerInfo(info);
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        return nullptr;
    }
    return info;
}

// Writes straight into the caller's per-system data. On a failure before the loop the limits keep
// their earlier values, and so do those of a RAID type the reply does not mention.
WBEMULDARI_API void getSystemRAIDConfigVREX(ServerInfo *server, FilerSpecificData *data, ULDARStatus *status) {
    static const char kFn[] = "getSystemRAIDConfigVREX";
    if (!data) return;
    bool made;
    inv::TreePtr reply = inv::invokeBare(server, "aggr-get-filer-info", &made);
    if (!made) return fail(status, "aggr-get-filer-info: Failed to create VREX call", kFn);
    if (checkResultStatus(reply.get()) != 1) return setPlainError(status, reply.get(), server, kFn);
    Element *sizes = getChildElement(reply.get(), "raidgroup-size");
    if (!sizes) return fail(status, "aggr-get-filer-info: Failed to get RAID element", kFn);
    ElementIterator *it = _createIterator(sizes, __FILE__, __LINE__);
    if (!it) return fail(status, "aggr-get-filer-info: Failed to create iterator", kFn);
    int32_t *limits = data->raidGroupSizes;
    for (Element *c; (c = getNextElement(it));) {
        const char *type = getStringElement(c, "raidtype");
        // The slot is the first of three neighbours: minimum, default, maximum. For "raid_dp" it
        // is 6, so the sizes go to 6, 7 and 8. A missing or unknown type gives -1 and is skipped.
        int slot = !type                         ? -1
                   : strcmp(type, "raid0") == 0   ? 0
                   : strcmp(type, "raid4") == 0   ? 3
                   : strcmp(type, "raid_dp") == 0 ? 6
                                                  : -1;
        if (slot < 0) continue;
        // A size missing from the element is stored as 0 and replaces the earlier limit.
        limits[slot] = getIntElement(c, "minimum-size", 0);
        limits[slot + 1] = getIntElement(c, "default-size", 0);
        limits[slot + 2] = getIntElement(c, "maximum-size", 0);
    }
    releaseIterator(it);
}

// A failed read returns 0, which neither good reading produces.
WBEMULDARI_API uint16_t getFileSystemStatusVREX(ServerInfo *server, ULDARStatus *status) {
    char *value = nullptr;
    if (!getObjectID(server, WBEMULDARI_SNMP_ENTERPRISE ".1.5.7.1.0", &value)) {
        fail(status, "Unable to get filer file system status", "getFileSystemStatusVREX");
        return 0;
    }
    // A text starting with '1' gives 5; other texts, including a null or empty one, give 10.
    uint16_t health = value && value[0] == '1' ? 5 : 10;
    wsifree(value);
    return health;
}

WBEMULDARI_API void getBatteryInfo(void *, ULDARStatus *status, Filer *filer, WSIList *out) {
    static const char kFn[] = "getBatteryInfo";
    if (!filer || !out) return fail(status, "Filer structure is NULL", kFn);
    // A handle of its own, so that the read never waits on the record's one.
    ServerInfo *server = _createServerInfo(filer->hostName, filer->userName, filer->password, filer->deviceType,
                                           filer->comType, filer->port, __FILE__, __LINE__);
    // Without a connection no battery record is appended. A failed read further down does append
    // one.
    if (!server) {
        fail(status, "NVRAM Battery Info:Failed to create connection to server", kFn);
        return;
    }
    char *value = nullptr;
    uint16_t battery = 0;
    if (!getObjectID(server, WBEMULDARI_SNMP_ENTERPRISE ".1.2.5.1.0", &value)) {
        fail(status, "NVRAM Battery Info:Unable to get NVRAM Battery Status", kFn);
    } else {
        // A null, empty or non-numeric text converts to 0, so a reading of 0 cannot be told from a
        // failed conversion and is reported as one. The text "2" gives battery value 2.
        uint16_t low = static_cast<uint16_t>(strtol(value ? value : "", nullptr, 10));
        if (low == 0)
            fail(status, "NVRAM Battery Info:ASCII to Integer conversion failed", kFn);
        else
            battery = low;
    }
    wsifree(value);
    // Runs after a failed read too: the list then gets a record with value 0 carrying the failure
    // status.
    inv::appendBattery(out, battery, status, kFn);
    destroyServerInfo(server);
}

}  // extern "C"
