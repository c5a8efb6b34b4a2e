// The system values the device cache holds for each storage system, copied
// out while the entry is held: release, records, service flags, limits.
#include <string.h>

#include "inventory/cached.h"
#include "inventory/readers.h"
#include "inventory/sysinfo_records.h"
#include "inventory/system.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::fail;

// Runs read(data) on the entry's per-system data while the entry is held.
// Returns false (with the lock's failure in the status) when the entry could
// not be locked; read gets null when the entry holds no per-system data.
template <class Read>
bool withData(Filer *filer, ULDARStatus *status, Read read) {
    // Locking and releasing are paired here so that the getters below need not do it. A `return`
    // inside `read` leaves just the lambda, so the release is still reached.
    CachedFilerEntry *entry = inv::lockEntryOf(filer, status);
    if (!entry) return false;
    // The data is used under the lock: `read` must copy out what it wants and keep no pointer into
    // it past the release.
    read(FilerCache_getFilerSpecificData(entry));
    FilerCache_releaseEntry();
    return true;
}

constexpr char kNoData[] = "FilerSpecificData is NULL.";

CFStatus *copyCFStatusRecord(const CFStatus *cf) { return newCFStatus(cf->isEnabled, cf->state); }

// A cached service flag.
int cachedFlag(Filer *filer, ULDARStatus *status, int32_t FilerSpecificData::*flag, const char *function) {
    // A flag of 0 and a failed lookup both come back as 0; the status tells them apart.
    int value = 0;
    withData(filer, status, [&](FilerSpecificData *d) {
        if (!d) return fail(status, kNoData, function);
        value = d->*flag;
    });
    return value;
}

// A copy of one cached record, made by copy; "Insufficient memory" naming
// `function` when the copy fails.
template <class T, class Copy>
T *cachedRecord(Filer *filer, ULDARStatus *status, T *FilerSpecificData::*field, Copy copy, const char *function,
                bool needData) {
    // Null has four causes: the entry could not be locked, it has no per-system data, the field is
    // empty, or the copy failed. An empty field leaves the status as it was, so null alone does
    // not prove a failure.
    T *out = nullptr;
    withData(filer, status, [&](FilerSpecificData *d) {
        if (!d) {
            // getULDARSysInfo passes false here, so for it missing data is a plain null with the
            // status untouched; the CF and CIFS getters report it.
            if (needData) fail(status, kNoData, function);
            return;
        }
        if (!(d->*field)) return;
        out = copy(d->*field);
        if (!out) fail(status, "Insufficient memory", function);
    });
    return out;
}

struct StatusCode {
    const char *text;
    int code;
};
// Both "started" and "up" give 2, both "stopped" and "down" give 5. These are the two codes
// flagCode returns, so CIFS answers on the same scale as the flag services.
constexpr StatusCode kCIFSCodes[] = {{"started", 2}, {"up", 2},       {"starting", 3},
                                     {"stopping", 4}, {"stopped", 5}, {"down", 5}};

int flagCode(int flag) { return flag ? 2 : 5; }

}  // namespace

extern "C" {

// Any of the four output pointers may be null. The outputs are not written when the lock fails or
// the data is missing, so the caller must set them beforehand if it reads them regardless.
WBEMULDARI_API void getSystemVersion(Filer *filer, ULDARStatus *status, int32_t *major, int32_t *minor,
                                     int32_t *third, char **version) {
    static const char kFn[] = "getSystemVersion";
    withData(filer, status, [&](FilerSpecificData *d) {
        if (!d) return fail(status, "Unable to access filer data", kFn);
        if (major) *major = d->majorVersion;
        if (minor) *minor = d->minorVersion;
        if (third) *third = d->thirdVersion;
        if (version) {
            *version = nullptr;
            // A system without a version text gives null and no failure. If the duplicate fails,
            // the three numbers have already been written and stay.
            if (d->versionText && !(*version = wsistrdup(d->versionText))) fail(status, "Insufficient memory", kFn);
        }
    });
}

WBEMULDARI_API ULDARSysInfo *getULDARSysInfo(ULDARStatus *status, Filer *filer) {
    return cachedRecord(filer, status, &FilerSpecificData::sysInfo, copyULDARSysInfo, "getULDARSysInfo", false);
}

WBEMULDARI_API CFStatus *getCFStatus(Filer *filer, ULDARStatus *status) {
    return cachedRecord(filer, status, &FilerSpecificData::cfStatus, copyCFStatusRecord, "getCFStatus", true);
}

WBEMULDARI_API CIFSServerInfo *getCIFSServerInfo(Filer *filer, ULDARStatus *status) {
    return cachedRecord(filer, status, &FilerSpecificData::cifsServerInfo, copyCIFSServerInfo,
                        "getCIFSServerInfo", true);
}

WBEMULDARI_API int getFCPStatus(Filer *filer, ULDARStatus *status) {
    return cachedFlag(filer, status, &FilerSpecificData::fcpStatus, "getFCPStatus");
}

WBEMULDARI_API int getISCSIStatus(Filer *filer, ULDARStatus *status) {
    return cachedFlag(filer, status, &FilerSpecificData::iscsiStatus, "getISCSIStatus");
}

WBEMULDARI_API int getNFSStatus(Filer *filer, ULDARStatus *status) {
    return cachedFlag(filer, status, &FilerSpecificData::nfsStatus, "getNFSStatus");
}

// Returns 0 for a null argument and 5 for an unknown service name. For nfs, iscsi and fcp a failed
// lookup reads as flag 0 and so also becomes 5; check the status to tell it from a stopped
// service.
WBEMULDARI_API int getServiceOperatingStatus(Filer *filer, const char *service, ULDARStatus *status) {
    if (!filer || !service) return 0;
    if (strCompare(service, "nfs") == 0) return flagCode(getNFSStatus(filer, status));
    if (strCompare(service, "iscsi") == 0) return flagCode(getISCSIStatus(filer, status));
    if (strCompare(service, "fcp") == 0) return flagCode(getFCPStatus(filer, status));
    if (strCompare(service, "cifs") != 0) return 5;
    CIFSServerInfo *cifs = getCIFSServerInfo(filer, status);
    // Code 0 remains when there is no CIFS record, no status text, or a text outside the table:
    // "up" gives 2, while "unknown" gives 0.
    int code = 0;
    if (cifs && cifs->status)
        for (const StatusCode &c : kCIFSCodes)
            if (strCompare(cifs->status, c.text) == 0) code = c.code;
    freeCIFSServerInfo(cifs);
    return code;
}

WBEMULDARI_API int32_t getMaxVolumes(Filer *filer, ULDARStatus *status) {
    // This default survives a failed lock and missing data; the latter does not touch the status.
    int32_t v = 200;
    withData(filer, status, [&](FilerSpecificData *d) {
        if (d) v = d->maxVolumes;
    });
    return v;
}

WBEMULDARI_API int32_t getMaxLuns(Filer *filer, ULDARStatus *status) {
    int32_t v = 1048;
    withData(filer, status, [&](FilerSpecificData *d) {
        if (d) v = d->maxLuns;
    });
    return v;
}

WBEMULDARI_API FilerRAIDConfigInfo *getFilerRAIDConfigInfo(ULDARStatus *status, Filer *filer) {
    // Allocated before the lock is taken, and zeroed, so missing data or a failed lock still
    // returns a record, with every size 0.
    auto *info = static_cast<FilerRAIDConfigInfo *>(wsicalloc(1, sizeof(FilerRAIDConfigInfo)));
    if (!info) {
        fail(status, "Insufficient memory", "getFilerRAIDConfigInfo");
        return nullptr;
    }
    withData(filer, status, [&](FilerSpecificData *d) {
        if (!d) return;
        // The initializer below is positional: it must follow the field order of
        // FilerRAIDConfigInfo.
        const int32_t *s = d->raidGroupSizes;
        *info = {s[RAID_SIZE_RAID0_MIN],  s[RAID_SIZE_RAID0_DEFAULT],  s[RAID_SIZE_RAID0_MAX],
                 s[RAID_SIZE_RAID4_MIN],  s[RAID_SIZE_RAID4_DEFAULT],  s[RAID_SIZE_RAID4_MAX],
                 s[RAID_SIZE_RAIDDP_MIN], s[RAID_SIZE_RAIDDP_DEFAULT], s[RAID_SIZE_RAIDDP_MAX]};
    });
    return info;
}

}  // extern "C"
