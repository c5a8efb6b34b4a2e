// Quota records, the cluster-mode quota report with the quota switch that
// comes before it, and the space figures of one quota.
#include "inventory/quotas.h"

#include <string.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/list_ptr.h"
#include "cache/device_nodes.h"
#include "inventory/cache_walk.h"
#include "inventory/readers.h"
#include "inventory/record_walk.h"
#include "provisioning/quota_switch.h"
#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::ElemPtr;
using inv::fail;

constexpr size_t kMaxTarget = 511;

// The record's texts after the target, with the report's names for them.
struct ReportField {
    const char *name;
    char *QuotaInfo::*member;
};
constexpr ReportField kReportFields[] = {
    {"volume", &QuotaInfo::volume},         {"tree", &QuotaInfo::tree},
    {"disk-limit", &QuotaInfo::diskLimit},  {"disk-used", &QuotaInfo::diskUsed},
    {"file-limit", &QuotaInfo::fileLimit},  {"files-used", &QuotaInfo::filesUsed},
    {"quota-type", &QuotaInfo::quotaType},  {"soft-disk-limit", &QuotaInfo::softDiskLimit},
    {"soft-file-limit", &QuotaInfo::softFileLimit},
};

// The names of the volumes that have quota rules, each once per run.
std::vector<std::string> getQuotaVolumeEntries(ServerInfo *server, ULDARStatus *status) {
    std::vector<std::string> names;
    ElemPtr request = inv::newElement("quota-list-entries-iter");
    if (!request) {
        _setULDARStatusMemory(status, "getQuotaVolumeEntries", __FILE__, __LINE__);
        return names;
    }
    const char *attributes[] = {"volume", nullptr};
    addDesiredAttributes(request.get(), "quota-entry", attributes, status);
    if (checkStatus(status)) return names;
    inv::forEachRecord(server, request.get(), status, [&](Element *r) {
        const char *v = getStringElement(r, "volume");
        if (v && (names.empty() || names.back() != v)) names.emplace_back(v);
    });
    return names;
}

// The record as a quota; null for a record that lacks a value (passed over),
// and null with *noMemory set when the quota could not be made.
QuotaInfo *createQuota(Element *r, bool *noMemory) {
    std::string target;
    const char *rawTarget = getStringElement(r, "quota-target");
    if (!rawTarget || !inv::reworkQuotaTarget(rawTarget, &target)) return nullptr;
    for (const ReportField &f : kReportFields)
        if (!getStringElement(r, f.name)) return nullptr;
    auto *q = static_cast<QuotaInfo *>(wsicalloc(1, sizeof(QuotaInfo)));
    bool ok = q && inv::copyText(&q->target, target.c_str());
    for (const ReportField &f : kReportFields) ok = ok && inv::copyText(&(q->*f.member), getStringElement(r, f.name));
    if (!ok) {
        freeQuotaInfo(q);
        *noMemory = true;
        return nullptr;
    }
    return q;
}

void getQuotasCMode(ServerInfo *server, const char *rootVolume, const char *path, WSIList *out,
                    ULDARStatus *status) {
    static const char kFn[] = "getQuotasCMode";
    if (!rootVolume) return fail(status, "Unable to retrieve root volume", kFn);
    ElemPtr request = inv::newElement("quota-report-iter");
    if (!request) return fail(status, "Unable to create 'quota-report-iter' api", kFn);
    if (path && !addStringElement(request.get(), "path", path))
        return fail(status, "failed to add path to 'quota-report-iter'", kFn);
    inv::forEachRecord(server, request.get(), status, [&](Element *r) {
        // A record that lacks a value is passed over. One that cannot be kept
        // for lack of memory fails the listing: passing it over would hand out
        // part of the quotas as all of them.
        bool noMemory = false;
        QuotaInfo *q = createQuota(r, &noMemory);
        if (q && !WSIList_append(out, q)) {
            freeQuotaInfo(q);
            noMemory = true;
        }
        if (noMemory) _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    });
}

}  // namespace

namespace inv {

QuotaInfo *copyQuotaInfo(const QuotaInfo *quota) {
    if (!quota) return nullptr;
    auto *c = static_cast<QuotaInfo *>(wsicalloc(1, sizeof(QuotaInfo)));
    if (!c) return nullptr;
    bool ok = copyText(&c->target, quota->target);
    for (const ReportField &f : kReportFields) ok = ok && copyText(&(c->*f.member), quota->*f.member);
    if (!ok) {
        freeQuotaInfo(c);
        return nullptr;
    }
    return c;
}

void freeQuotaElement(void *q) { freeQuotaInfo(static_cast<QuotaInfo *>(q)); }

bool reworkQuotaTarget(const char *target, std::string *out) {
    const char *open = strchr(target, '(');
    if (!open) {
        *out = target;
    } else {
        // Split as a tokenizer would: runs of "(" before the first part and of
        // ")" before the dropped part count as separators.
        const char *first = target;
        while (*first == '(') ++first;
        const char *firstEnd = strchr(first, '(');
        if (!*first) return false;
        if (!firstEnd) return false;  // nothing follows the only "("
        const char *dropped = firstEnd + 1;
        while (*dropped == ')') ++dropped;
        if (!*dropped) return false;
        const char *droppedEnd = strchr(dropped, ')');
        std::string joined(first, static_cast<size_t>(firstEnd - first));
        if (droppedEnd && droppedEnd[1]) joined += droppedEnd + 1;
        *out = std::move(joined);
    }
    if (out->size() > kMaxTarget) out->resize(kMaxTarget);
    return true;
}

WSIList *listQuotas(Filer *filer, const char *volumePath, const char *rootVolume,
                    const std::vector<std::string> &cachedVolumes, ULDARStatus *status) {
    static const char kFn[] = "getQuotaInfosVREX";
    if (!filer) return nullptr;
    wsi::ListPtr out = wsi::makeList(freeQuotaElement);
    if (!out) {
        fail(status, "Insufficient memory", kFn);
        return nullptr;
    }
    if (filer->filerType != 1) return out.release();
    if (!filer->serverInfo) {
        fail(status, "Invalid parameters", kFn);
        return nullptr;
    }
    if (!volumePath) {
        // Changed rules show in the report only after the quotas were
        // switched off and on again.
        std::vector<std::string> ruledList = getQuotaVolumeEntries(filer->serverInfo, status);
        const std::unordered_set<std::string> ruled(ruledList.begin(), ruledList.end());
        for (const std::string &v : cachedVolumes) {
            if (checkStatus(status)) break;
            if (!ruled.count(v)) continue;
            // Quotas that did not come on for one volume are posted by the
            // switch and do not keep the others from being read.
            prov::switchQuotaOffAndOn(filer, v.c_str(), status, nullptr);
        }
    }
    if (!checkStatus(status)) getQuotasCMode(filer->serverInfo, rootVolume, volumePath, out.get(), status);
    if (checkStatus(status)) return nullptr;
    return out.release();
}

// The cache frees the quotas it holds the way this family makes them.
[[maybe_unused]] const bool kFreeRegistered = (setDeviceKindRecordFree(DEVICE_KIND_QUOTA, freeQuotaElement), true);

}  // namespace inv

extern "C" {


WBEMULDARI_API WSIList *getQuotaInfo(Filer *filer, const char *targetFilter, const char *volumeFilter,
                                     const char *quotaTypeFilter, ULDARStatus *status) {
    static const char kFn[] = "getQuotaInfo";
    wsi::ListPtr out = wsi::makeList(inv::freeQuotaElement);
    if (!out) {
        inv::fail(status, "Insufficient memory", kFn);
        return nullptr;
    }
    inv::forEachCachedNode(filer, DEVICE_KIND_QUOTA, "QuotaInfo:", status, [&](DeviceNode *node) {
        auto *q = static_cast<QuotaInfo *>(node->record);
        if (!passesStringFilterWithCase(targetFilter, q->target) || !passesStringFilterWithCase(volumeFilter, q->volume) ||
            !passesStringFilterWithCase(quotaTypeFilter, q->quotaType))
            return;
        QuotaInfo *copy = inv::copyQuotaInfo(q);
        if (!copy) return;
        if (!WSIList_append(out.get(), copy)) {
            freeQuotaInfo(copy);
            inv::fail(status, "Insufficient memory", kFn);
        }
    });
    if (checkStatus(status)) return nullptr;
    return out.release();
}

WBEMULDARI_API QuotaInfo *findQuotaInfo(Filer *filer, const char *target, const char *fsName, ULDARStatus *status) {
    if (!target && !fsName) return nullptr;
    char *path = target ? nullptr : getRootNameFromLocalFSName(filer, fsName);
    const char *wanted = target ? target : path;
    QuotaInfo *found = nullptr;
    if (wanted) {
        WSIList *all = getQuotaInfo(filer, wanted, nullptr, nullptr, status);
        if (all) {
            WSIList *p = WSIList_getFirst(all);
            if (p) found = static_cast<QuotaInfo *>(WSIList_removeIter(&p));
            WSIList_free(all, inv::freeQuotaElement);
        }
    }
    wsifree(path);
    return found;
}

WBEMULDARI_API WSIList *getQuotaInfosVREX(Filer *filer, const char *volumePath, FilerDeviceLists *lists,
                                          ULDARStatus *status) {
    if (!filer) return nullptr;
    std::vector<std::string> volumes;
    if (lists) inv::forEachListedRecord(lists, DEVICE_KIND_VOLUME, [&](void *r) {
        auto *v = static_cast<VolumeInfo *>(r);
        if (v->name) volumes.emplace_back(v->name);
    });
    return inv::listQuotas(filer, volumePath, inv::rootVolumeOf(lists), volumes, status);
}

WBEMULDARI_API void freeQuotaInfo(QuotaInfo *quota) {
    if (!quota) return;
    wsifree(quota->target);
    for (const ReportField &f : kReportFields) wsifree(quota->*f.member);
    wsifree(quota);
}

WBEMULDARI_API uint64_t getMaxQuotaSpace(const QuotaInfo *quota, ULDARStatus *status) {
    if (!quota) return 0;
    return strToUINT64Safe(quota->diskLimit, 1024, status);
}

WBEMULDARI_API uint64_t getAvailableQuotaSpace(const QuotaInfo *quota, ULDARStatus *status) {
    if (!quota) return 0;
    ULDARStatus parse{1, nullptr};
    uint64_t limit = strToUINT64Safe(quota->diskLimit, 1024, &parse);
    uint64_t used = checkStatus(&parse) ? 0 : strToUINT64Safe(quota->diskUsed, 1024, &parse);
    bool failed = checkStatus(&parse) != 0;
    if (failed) _setULDARStatus(status, 0, parse.message, "getAvailableQuotaSpace", __FILE__, __LINE__);
    clearULDARStatus(&parse);
    // Over its limit a quota has nothing left, not nearly 2^64 bytes.
    if (failed || used > limit) return 0;
    return limit - used;
}

}  // extern "C"
