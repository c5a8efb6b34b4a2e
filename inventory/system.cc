// System information that both families answer the same way: the release,
// the protocol service flags, the volume and LUN limits, the battery records
// and the system's instance name.
#include "inventory/system.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "inventory/readers.h"
#include "wbemuldari/element.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::fail;

// Reads the decimal number at *p (0 when there is none) and moves past it.
int32_t takeNumber(const char *&p) {
    // 64 bits wide so that the step that passes INT32_MAX still fits. Further digits are skipped
    // but not added: "99999999999" stops growing at 9999999999 and gives 2147483647, with p past
    // the whole number.
    int64_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p)
        if (v < INT32_MAX) v = v * 10 + (*p - '0');
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// "ULDAR Release 8.1.2 7-Mode: ..." -> 8, 1, 2; missing parts are 0.
void parseRelease(const char *text, int32_t *major, int32_t *minor, int32_t *third) {
    // The first digit anywhere in the text starts the release; whatever comes before it is
    // ignored.
    const char *p = text;
    while (*p && !isdigit(static_cast<unsigned char>(*p))) ++p;
    *major = *minor = *third = 0;
    if (!*p) return;
    *major = takeNumber(p);
    if (*p != '.') return;
    ++p;
    *minor = takeNumber(p);
    // A part ends at the first character that is no digit, and only a dot leads on to the next:
    // "8.2RC1" gives 8, 2, 0, because the R stops the reading.
    if (*p != '.') return;
    ++p;
    *third = takeNumber(p);
}

// Asks one service-status API and reads its flag. A failure is a warning only,
// so that the per-system build goes on.
int serviceFlag(ServerInfo *server, ULDARStatus *status, const char *api, const char *flag,
                const char *function) {
    bool made;
    inv::TreePtr reply = inv::invokeBare(server, api, &made);
    // Not being able to make the request is the one failure that stays in status; a failed reply
    // is posted as a warning and cleared.
    if (!made) {
        _setULDARStatusMemory(status, function, __FILE__, __LINE__);
        return 0;
    }
    if (checkResultStatus(reply.get()) != 1) {
        setErrorULDARI(status, reply.get(), server);
        // Posted before the clear, which would drop the message. Status is dereferenced here, so
        // callers must pass one.
        postWarningMessage("wbemuldari", status->message ? status->message : "");
        clearULDARStatus(status);
        return 0;
    }
    return getBoolElement(reply.get(), flag, 0) ? 1 : 0;
}

// The project's own table of controller models (invented names) for the
// volume and LUN limits: whole names, and prefixes that match a name's start.
struct ModelList {
    // Both arrays end with a null pointer, and onList reads each up to it. A list without prefixes
    // therefore points to kNone and not to null.
    const char *const *whole;
    const char *const *prefixes;
};
const char *const kListAWhole[] = {"SIM-3240", "SIM-3210", "SIM-3140", "SIM-3160",
                                   "SIM-3170", "SIM-2020", "SIM-2040", "SIM-2050",
                                   "SIM-3020", "SIM-3050", "SIM-3070", nullptr};
const char *const kListAPrefixes[] = {"VXF-", "QMX7A", "TK9", nullptr};
const char *const kListBWhole[] = {"SIM-3240", "SIM-2020", "SIM-2040", "SIM-2050",
                                   "SIM-3020", "SIM-3050", nullptr};
const char *const kListBPrefixes[] = {"VXF-", nullptr};
const char *const kListCWhole[] = {"SIM-6280", "SIM-6240", nullptr};
const char *const kNone[] = {nullptr};
// List A lowers the volume limit for 7.3 and later 7.x releases and for 8.0 and 8.1; list B lowers
// the LUN limit for 7.x alone; list C lowers the volume limit for 8.2 outside cluster mode.
constexpr ModelList kListA{kListAWhole, kListAPrefixes};
constexpr ModelList kListB{kListBWhole, kListBPrefixes};
constexpr ModelList kListC{kListCWhole, kNone};

// Letter case is ignored in both passes, so "vxf-100" matches the prefix "VXF-". A whole name must
// match to its end: "SIM-3240A" is not on list A.
bool onList(const char *model, const ModelList &list) {
    for (const char *const *w = list.whole; *w; ++w)
        if (strcasecmp(model, *w) == 0) return true;
    for (const char *const *p = list.prefixes; *p; ++p)
        if (strncasecmp(model, *p, strlen(*p)) == 0) return true;
    return false;
}

// Takes a void pointer so that WSIList_free can call it for each element. It also serves
// appendBattery, where a record may have only some of its texts.
void freeBatteryElement(void *b) {
    auto *battery = static_cast<BatteryInfo *>(b);
    if (!battery) return;
    wsifree(battery->name);
    wsifree(battery->description);
    wsifree(battery);
}

}  // namespace

namespace inv {

// Appends a battery record with this status; "NVRAM Battery Info:Insufficient
// memory" naming `function` when it cannot be made or appended.
void appendBattery(WSIList *out, uint16_t value, ULDARStatus *status, const char *function) {
    auto *b = static_cast<BatteryInfo *>(wsicalloc(1, sizeof(BatteryInfo)));
    if (b) {
        b->name = wsistrdup("NVRAM Battery");
        b->description = wsistrdup("Current NVRAM Battery Status");
        b->status = value;
    }
    // All four ways to fail meet here. The list owns the record only after a successful append, so
    // until then it is freed here; the zeroed allocation leaves texts that were not made as null.
    if (!b || !b->name || !b->description || !WSIList_append(out, b)) {
        freeBatteryElement(b);
        _setULDARStatus(status, 0, "NVRAM Battery Info:Insufficient memory", function, __FILE__,
                        __LINE__);
    }
}

}  // namespace inv

extern "C" {

// Each output is optional. The numbers are written only after the reply has passed and its version
// text was found, so on a failure they keep the caller's values.
WBEMULDARI_API void getSystemVersionVREX(Filer *filer, char **version, int32_t *major,
                                         int32_t *minor, int32_t *third, int32_t *clustered,
                                         ULDARStatus *status) {
    static const char kFn[] = "getSystemVersionVREX";
    ServerInfo *server = filer ? filer->serverInfo : nullptr;
    bool made;
    inv::TreePtr reply = inv::invokeBare(server, "system-get-version", &made);
    if (!made) return fail(status, "Insufficient memory", kFn);
    if (checkResultStatus(reply.get()) != 1) return setErrorULDARI(status, reply.get(), server);
    const char *flag = getStringElement(reply.get(), "is-clustered");
    // Only ever set to 1, so the caller must start it at 0. It is written before the version is
    // read and can be set even when the call then fails.
    if (flag && strcmp(flag, "true") == 0 && clustered) *clustered = 1;
    const char *text = getStringElement(reply.get(), "version");
    if (!text) return fail(status, "system-get-version: Failed to get version element", kFn);
    if (version) {
        // Copied through a local, so *version does not change when memory runs out. On success the
        // caller owns the text.
        char *copy = wsistrdup(text);
        if (!copy) return fail(status, "Insufficient memory", kFn);
        *version = copy;
    }
    int32_t a, b, c;
    parseRelease(text, &a, &b, &c);
    if (major) *major = a;
    if (minor) *minor = b;
    if (third) *third = c;
}

// A result of 0 means either that the service is not available or that the question failed; a
// failed reply leaves only the posted warning to tell them apart.
WBEMULDARI_API int getFCPStatusVREX(ServerInfo *server, ULDARStatus *status) {
    return serviceFlag(server, status, "fcp-service-status", "is-available", "getFCPStatusVREX");
}

WBEMULDARI_API int getISCSIStatusVREX(ServerInfo *server, ULDARStatus *status) {
    return serviceFlag(server, status, "iscsi-service-status", "is-available", "getISCSIStatusVREX");
}

// This reply carries its flag under "is-enabled", where the FCP and iSCSI ones use "is-available".
WBEMULDARI_API int getNFSStatusVREX(ServerInfo *server, ULDARStatus *status) {
    return serviceFlag(server, status, "nfs-status", "is-enabled", "getNFSStatusVREX");
}

// A release outside the three branches, such as 7.2 or 8.3, leaves both limits untouched, so the
// caller has to set defaults first. Example: "SIM-3210" on 7.3 is on list A but not on list B,
// which gives 200 volumes and 2048 LUNs.
WBEMULDARI_API void getVolLunLimits(const char *model, int32_t major, int32_t minor,
                                    int32_t clusterMode, int32_t *maxVolumes, int32_t *maxLuns) {
    if (!model || !maxVolumes || !maxLuns) return;
    if (major == 7 && minor >= 3) {
        *maxVolumes = onList(model, kListA) ? 200 : 500;
        *maxLuns = onList(model, kListB) ? 1024 : 2048;
    } else if (major == 8 && (minor == 0 || minor == 1)) {
        *maxVolumes = onList(model, kListA) ? 200 : 500;
        *maxLuns = 2048;
    } else if (major == 8 && minor == 2) {
        // Cluster mode counts only for 8.2 and only as exactly 1; the model then plays no part.
        if (clusterMode == 1) {
            *maxVolumes = 500;
            *maxLuns = 4096;
        } else {
            *maxVolumes = onList(model, kListC) ? 200 : 500;
            *maxLuns = 2048;
        }
    }
}

WBEMULDARI_API void freeBatteryInfo(WSIList *batteries) { WSIList_free(batteries, freeBatteryElement); }

WBEMULDARI_API void freeFilerRAIDConfigInfo(FilerRAIDConfigInfo *info) { wsifree(info); }

// The caller frees the returned name. Both null results set status, with different messages for a
// missing filer and for lack of memory.
WBEMULDARI_API char *encodeSystemNameULDAR(Filer *filer, ULDARStatus *status) {
    static const char kFn[] = "encodeSystemNameULDAR";
    if (!filer) {
        fail(status, "Filer structure is NULL", kFn);
        return nullptr;
    }
    char *name = newDelimitedStringCat("ULDAR", ":", filer->systemId);
    if (!name) fail(status, "Insufficient memory", kFn);
    return name;
}

}  // extern "C"
