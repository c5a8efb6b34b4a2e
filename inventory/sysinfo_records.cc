// The system-information, failover and CIFS server records: empty forms,
// copies and frees.
#include "inventory/sysinfo_records.h"

namespace {

// Copies one text while every earlier copy succeeded; a null text stays null.
void copyText(char **out, const char *text, bool *ok) {
    // After one failure the remaining calls do nothing, so a caller can list all its copies and
    // test ok once at the end. The target is not written in that case or for a null text, so it
    // must already be null.
    if (!*ok || !text) return;
    *out = wsistrdup(text);
    if (!*out) *ok = false;
}

}  // namespace

CFStatus *newCFStatus(int32_t isEnabled, const char *state) {
    char *text = wsistrdup(state ? state : "Unknown");
    if (!text) return nullptr;
    auto *cf = static_cast<CFStatus *>(wsicalloc(1, sizeof(CFStatus)));
    if (!cf) {
        // The text has no owner until the record exists, so it is released by hand here.
        wsifree(text);
        return nullptr;
    }
    cf->isEnabled = isEnabled;
    cf->state = text;
    return cf;
}

CIFSServerInfo *copyCIFSServerInfo(const CIFSServerInfo *info) {
    if (!info) return nullptr;
    // Zeroed memory matters: if a later text cannot be copied, the fields not yet reached are null
    // and the half-made record can go through the ordinary free.
    auto *c = static_cast<CIFSServerInfo *>(wsicalloc(1, sizeof(CIFSServerInfo)));
    if (!c) return nullptr;
    bool ok = true;
    copyText(&c->status, info->status, &ok);
    copyText(&c->authStyle, info->authStyle, &ok);
    copyText(&c->serverName, info->serverName, &ok);
    copyText(&c->domainWorkgroup, info->domainWorkgroup, &ok);
    c->isSMB2Enabled = info->isSMB2Enabled;
    c->isSMB3Enabled = info->isSMB3Enabled;
    if (!ok) {
        freeCIFSServerInfo(c);
        return nullptr;
    }
    return c;
}

extern "C" {

// The copy shares no text with its source, so the two can be freed in either order and the source
// may be a record that only borrows its texts.
WBEMULDARI_API ULDARSysInfo *copyULDARSysInfo(const ULDARSysInfo *info) {
    if (!info) return nullptr;
    auto *c = static_cast<ULDARSysInfo *>(wsicalloc(1, sizeof(ULDARSysInfo)));
    if (!c) return nullptr;
    bool ok = true;
    c->isRunning = info->isRunning;
    c->port = info->port;
    copyText(&c->systemModel, info->systemModel, &ok);
    copyText(&c->systemId, info->systemId, &ok);
    copyText(&c->systemRevision, info->systemRevision, &ok);
    copyText(&c->systemName, info->systemName, &ok);
    copyText(&c->serialNumber, info->serialNumber, &ok);
    copyText(&c->hostName, info->hostName, &ok);
    copyText(&c->productType, info->productType, &ok);
    if (!ok) {
        freeULDARSysInfo(c);
        return nullptr;
    }
    return c;
}

WBEMULDARI_API ULDARSysInfo *getULDARSysInfoEmpty(const Filer *filer, ULDARStatus *status) {
    // The placeholder only borrows its texts; the copy is what the caller owns.
    char unknown[] = "unknown";
    // Fields not set below stay zero or null. Without a filer the system id and host name are
    // therefore null in the result, not "unknown", and the port is 0.
    ULDARSysInfo placeholder{};
    placeholder.systemModel = unknown;
    placeholder.systemRevision = unknown;
    placeholder.systemName = unknown;
    placeholder.serialNumber = unknown;
    placeholder.productType = unknown;
    if (filer) {
        // These pointers still belong to the filer; the placeholder must never be passed to
        // freeULDARSysInfo.
        placeholder.systemId = filer->systemId;
        placeholder.hostName = filer->hostName;
        placeholder.port = filer->port;
    }
    ULDARSysInfo *info = copyULDARSysInfo(&placeholder);
    if (!info)
        _setULDARStatus(status, 0, "Insufficient memory", "getULDARSysInfoEmpty", __FILE__,
                        __LINE__);
    return info;
}

// Frees the same seven texts that copyULDARSysInfo duplicates. A new text field has to be added in
// both places, or it leaks or is missing from copies.
WBEMULDARI_API void freeULDARSysInfo(ULDARSysInfo *info) {
    if (!info) return;
    wsifree(info->systemModel);
    wsifree(info->systemId);
    wsifree(info->systemRevision);
    wsifree(info->systemName);
    wsifree(info->serialNumber);
    wsifree(info->hostName);
    wsifree(info->productType);
    wsifree(info);
}

// The state is "ERROR", which differs from the "Unknown" that newCFStatus puts in for a null
// state, so a reader can tell the two cases apart.
WBEMULDARI_API CFStatus *getCFStatusEmpty(ULDARStatus *status) {
    CFStatus *cf = newCFStatus(0, "ERROR");
    if (!cf)
        _setULDARStatus(status, 0, "Insufficient memory", "getCFStatusEmpty", __FILE__, __LINE__);
    return cf;
}

WBEMULDARI_API void freeCFStatus(CFStatus *cf) {
    if (!cf) return;
    wsifree(cf->state);
    wsifree(cf);
}

// All texts start as null and both flags as 0. Texts stored later must come from the wsi
// allocator, because freeCIFSServerInfo releases them with wsifree.
WBEMULDARI_API CIFSServerInfo *newCIFSServerInfo(ULDARStatus *status) {
    auto *info = static_cast<CIFSServerInfo *>(wsicalloc(1, sizeof(CIFSServerInfo)));
    if (!info)
        _setULDARStatus(status, 0, "Insufficient memory", "newCIFSServerInfo", __FILE__,
                        __LINE__);
    return info;
}

WBEMULDARI_API void freeCIFSServerInfo(CIFSServerInfo *info) {
    if (!info) return;
    wsifree(info->status);
    wsifree(info->authStyle);
    wsifree(info->serverName);
    wsifree(info->domainWorkgroup);
    wsifree(info);
}

}  // extern "C"
