// Disks: the record read from "disk-list-info", the cached disk getter, the
// has-spares flag, and the spare planning that picks disks for a RAID group.
#include "inventory/disks.h"

#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <new>

#include "cache/device_nodes.h"
#include "foundation/list_ptr.h"
#include "inventory/disk_fields.h"
#include "inventory/readers.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

// The RAID-group roll-up reads cached disks through their leading fields.
static_assert(offsetof(DiskInfo, name) == offsetof(inv::DiskFields, name) &&
                  offsetof(DiskInfo, raidState) == offsetof(inv::DiskFields, raidState) &&
                  offsetof(DiskInfo, physicalBlocks) == offsetof(inv::DiskFields, physicalBlocks) &&
                  offsetof(DiskInfo, raidType) == offsetof(inv::DiskFields, raidType),
              "the disk record must begin with the fields the roll-up reads");

namespace {

// Turns disk replies into DiskInfo records, hands out filtered copies of the cached ones, and
// plans which spares to use. Planning starts in getSpareDisksBySize:
// sortSpareDisksIntoEligiblePools copies the cached spares, buildEligiblePools groups them by size
// within the RAID group limit, and chooseDisks picks the names and the capacity. The cache entry
// is locked only while something is copied out, so planning works on private copies. This text
// stands in for a missing one, which leaves null to mean a failed allocation.
const char kEmpty[] = "Empty";

// Null matches nothing, not even another null.
bool equalNoCase(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// A copy of the element's text, or of "Empty" when it has none.
char *textOrEmpty(Element *e, const char *name) {
    const char *t = getStringElement(e, name);
    // The fallback is copied as well, so that freeDisk can free the field like any other.
    return wsistrdup(t ? t : kEmpty);
}

void freeDiskElement(void *d) { freeDisk(static_cast<DiskInfo *>(d)); }

// Accepts null because buildEligiblePools calls it when the allocation of the disk itself failed.
void freeSpareDisk(void *p) {
    auto *d = static_cast<SpareDisk *>(p);
    if (!d) return;
    wsifree(d->name);
    wsifree(d);
}

// One disk of the reply; NULL with the status set.
DiskInfo *readDisk(Element *e, const char *name, ULDARStatus *status) {
    auto *d = static_cast<DiskInfo *>(wsicalloc(1, sizeof(DiskInfo)));
    if (!d) {
        inv::fail(status, "Insufficient memory", "getDiskInfoVREX");
        return nullptr;
    }
    d->name = wsistrdup(name);
    d->raidState = textOrEmpty(e, "raid-state");
    d->physicalBlocks = getInt64Element(e, "physical-blocks", 0);
    d->raidType = textOrEmpty(e, "raid-type");
    d->id = textOrEmpty(e, "id");
    d->diskUid = textOrEmpty(e, "disk-uid");
    d->brokenDetails = textOrEmpty(e, "broken-details");
    d->firmwareRevision = textOrEmpty(e, "firmware-revision");
    d->diskType = textOrEmpty(e, "disk-type");
    d->bytesPerSector = getIntElement(e, "bytes-per-sector", 0);
    d->rpm = getIntElement(e, "rpm", 0);
    d->physicalSpace = getInt64Element(e, "physical-space", 0);
    d->usedSpace = getInt64Element(e, "used-space", 0);
    d->isPrefailed = getBoolElement(e, "is-prefailed", 0);
    d->isReplacing = getBoolElement(e, "is-replacing", 0);
    d->vendorId = textOrEmpty(e, "vendor-id");
    d->serialNumber = textOrEmpty(e, "serial-number");
    d->diskModel = textOrEmpty(e, "disk-model");
    // The copies are checked together after the reads. The record began zero-filled, so a failed
    // copy is simply null and freeDisk releases the rest.
    for (char *t : {d->name, d->raidState, d->raidType, d->id, d->diskUid, d->brokenDetails,
                    d->firmwareRevision, d->diskType, d->vendorId, d->serialNumber, d->diskModel})
        if (!t) {
            freeDisk(d);
            inv::fail(status, "Insufficient Memory", "getDiskInfoVREX");
            return nullptr;
        }
    return d;
}

// The array must end in null and must not be null itself; diskPasses checks the latter before it
// calls.
bool stateListed(const char **states, const char *state) {
    for (const char **s = states; *s; ++s)
        if (equalNoCase(*s, state)) return true;
    return false;
}

// Stable insertion sort of an array by a less-than; equal elements keep their order.
template <typename T, typename Less>
void insertionSort(T *a, int n, Less less) {
    for (int i = 1; i < n; ++i) {
        T x = a[i];
        int j = i - 1;
        // The shift stops at an equal element because less is strict, which is what keeps equal
        // ones in order. For 3, 1, 2 the passes give 1, 3, 2 and then 1, 2, 3.
        for (; j >= 0 && less(x, a[j]); --j) a[j + 1] = a[j];
        a[j + 1] = x;
    }
}

// The list's elements in an array (empty when memory runs out: ok says so).
template <typename T>
std::unique_ptr<T *[]> toArray(WSIList *list, int *n, bool *ok) {
    *n = WSIList_getLength(list);
    // The nothrow form turns a shortage into null, which callers report through the status instead
    // of letting an exception cross the C interface.
    std::unique_ptr<T *[]> a(new (std::nothrow) T *[*n > 0 ? *n : 1]);
    *ok = a != nullptr;
    if (!a) return a;
    int i = 0;
    // Only the pointers are copied; the elements still belong to the list.
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p))
        a[i++] = static_cast<T *>(WSIList_getElement(p));
    return a;
}

}  // namespace

namespace inventory {

DiskInfo *copyDisk(const DiskInfo *s) {
    auto *d = static_cast<DiskInfo *>(wsicalloc(1, sizeof(DiskInfo)));
    if (!d) return nullptr;
    *d = *s;
    char **texts[] = {&d->name, &d->raidState, &d->raidType, &d->id, &d->diskUid,
                      &d->brokenDetails, &d->firmwareRevision, &d->diskType, &d->vendorId,
                      &d->serialNumber, &d->diskModel};
    bool ok = true;
    // copyText stands before "&& ok" so that it runs for each field even after one has failed. A
    // skipped field would still point at the text of s, and freeDisk would then free it under the
    // source record.
    for (char **t : texts) ok = inv::copyText(t, *t) && ok;
    if (!ok) {
        freeDisk(d);
        return nullptr;
    }
    return d;
}

// A null include or exclude list sets no limit, while an include list with no entries lets nothing
// through. A state in both lists is rejected.
bool diskPasses(const DiskInfo *d, const char *nameFilter, const char **include,
                const char **exclude) {
    if (!passesStringFilter(nameFilter, d->name)) return false;
    if (include && !stateListed(include, d->raidState)) return false;
    if (exclude && stateListed(exclude, d->raidState)) return false;
    return true;
}

// With raidType 1 the limit is 7 or 14, with raidType 2 it is 16 or 28; "TK9" or an ATA spare
// selects the lower one. A null model or another raidType gives 7.
int raidGroupLimit(const char *model, bool hasAtaSpare, uint16_t raidType) {
    if (!model) return 7;
    const bool small = equalNoCase(model, "TK9");
    if (raidType == 1) {
        if (small) return 7;
        // Tested before the ATA rule, so this model keeps 14 even with ATA spares. Unlike "TK9",
        // it must match in case.
        if (strcmp(model, "QMX7A") == 0) return 14;
        return hasAtaSpare ? 7 : 14;
    }
    if (raidType == 2) {
        if (small) return 16;
        return hasAtaSpare ? 16 : 28;
    }
    return 7;
}

// The state is compared without regard to case, but the disk type must be exactly "ATA". A disk
// without a type does not count.
bool hasAtaSpare(WSIList *disks) {
    for (WSIList *p = WSIList_getFirst(disks); p; p = WSIList_getNext(p)) {
        auto *d = static_cast<const DiskInfo *>(WSIList_getElement(p));
        if (equalNoCase(d->raidState, "spare") && d->diskType && strcmp(d->diskType, "ATA") == 0)
            return true;
    }
    return false;
}

// Appends one pool for each disk size that can form a group, smallest size first. The SpareDisk
// entries are copies, so the input list stays untouched. After a failure, pools already appended
// stay in pools for the caller to free, and limitOut is not written when no spare qualifies.
void buildEligiblePools(WSIList *disks, int maxPerGroup, uint16_t raidType, int mirrored,
                        uint64_t exactSize, int reserve, int *limitOut, WSIList *pools,
                        ULDARStatus *status) {
    static const char kFn[] = "sortSpareDisksIntoEligiblePools";
    // 1. The spare disks (of the exact size when one is asked for), in cache order.
    wsi::ListPtr spares = wsi::makeList(freeSpareDisk);
    if (!spares) return inv::fail(status, " Insufficient memory", kFn);
    for (WSIList *p = WSIList_getFirst(disks); p; p = WSIList_getNext(p)) {
        auto *d = static_cast<const DiskInfo *>(WSIList_getElement(p));
        if (!equalNoCase(d->raidState, "spare")) continue;
        // An exactSize of 0 accepts disks of any size.
        if (exactSize != 0 && d->physicalSpace != exactSize) continue;
        if (!d->name) return inv::fail(status, " disk-detail-info.name is NULL", kFn);
        auto *s = static_cast<SpareDisk *>(wsicalloc(1, sizeof(SpareDisk)));
        if (s) s->name = wsistrdup(d->name);
        if (!s || !s->name || !WSIList_append(spares.get(), s)) {
            freeSpareDisk(s);
            return inv::fail(status, " Insufficient memory", kFn);
        }
        // The list holds a pointer to the same object, so the size may be filled in after the
        // append.
        s->size = d->physicalSpace;
    }
    // 2. Smallest first; disks of one size keep their cache order.
    int n = 0;
    bool ok = false;
    auto sorted = toArray<SpareDisk>(spares.get(), &n, &ok);
    // The list still owns the disks here, so this return frees them through its deleter.
    if (!ok) return inv::fail(status, " Insufficient memory", kFn);
    insertionSort(sorted.get(), n, [](SpareDisk *a, SpareDisk *b) { return a->size < b->size; });
    // From here the array owns the disks until a pool takes them.
    spares.get_deleter().freeElement = nullptr;

    // A group needs raidType parity disks and at least one data disk, twice over when mirrored:
    // raidType 2 gives 3, or 6 mirrored.
    const uint64_t minimum = static_cast<uint64_t>(raidType + 1) * (mirrored ? 2 : 1);
    int i = 0;
    // Each pass handles one size. Disks before i are already freed or owned by a pool, and both
    // ways through the loop set i to end.
    while (i < n) {
        // 3. The candidate: every disk of the first remaining size.
        int end = i;
        while (end < n && sorted[end]->size == sorted[i]->size) ++end;
        // 4. The group limit, doubled for a mirrored aggregate (whose two
        // halves need an even count).
        int limit = maxPerGroup - reserve;
        *limitOut = limit;
        // Surplus disks are freed from the front as first moves up, so first to end - 1 is what
        // this pass still owns.
        int first = i;
        if (mirrored) {
            // Dropping the odd disk first and then capping at an even limit keeps the count even.
            // With maxPerGroup 14 and reserve 1 the limit is 13, doubled to 26, so 31 disks shrink
            // to 30 and then to 26.
            if ((end - first) % 2 == 1) freeSpareDisk(sorted[first++]);
            // limitOut already holds the limit for one half; the doubling changes the local value
            // alone.
            limit *= 2;
        }
        // 5. A reserve larger than the limit leaves room for no disk at all,
        // rather than lifting the limit.
        const int cap = limit > 0 ? limit : 0;
        while (end - first > cap) freeSpareDisk(sorted[first++]);
        const int count = end - first;
        // 6. and 7. Keep it only when it can form a group.
        if (static_cast<uint64_t>(count) < minimum) {
            // Too few disks of this size, such as a single one where the minimum is 2; they are
            // freed and the next size is tried.
            for (int k = first; k < end; ++k) freeSpareDisk(sorted[k]);
            i = end;
            continue;
        }
        auto *pool = static_cast<SpareDiskPool *>(wsicalloc(1, sizeof(SpareDiskPool)));
        if (pool) pool->disks = WSIList_new();
        if (!pool || !pool->disks || !WSIList_append(pools, pool)) {
            if (pool) WSIList_free(pool->disks, nullptr);
            wsifree(pool);
            // Frees from first up to n, not just this size, because nobody else owns the sizes not
            // yet visited.
            for (int k = first; k < n; ++k) freeSpareDisk(sorted[k]);
            return inv::fail(status, " Insufficient memory", kFn);
        }
        pool->raidType = raidType;
        pool->mirrored = mirrored ? 1 : 0;
        pool->diskCount = count;
        pool->diskSize = sorted[first]->size;
        // Data disks of one half. 26 mirrored disks with raidType 2 give 13 - 2 = 11, and the
        // minimum checked above ensures at least 1.
        pool->dataDiskCount = (mirrored ? count / 2 : count) - raidType;
        for (int k = first; k < end; ++k) {
            if (!WSIList_append(pool->disks, sorted[k])) {
                // Disks before k are already in the pool and go with it when the caller frees
                // pools; those from k on have no other owner.
                for (int r = k; r < n; ++r) freeSpareDisk(sorted[r]);
                return inv::fail(status, " Insufficient memory", kFn);
            }
        }
        i = end;
    }
}

// Returns a list of copied names that the caller frees, and writes the usable size to capacity;
// when nothing fits, capacity is left alone. It relies on the pools arriving in the ascending size
// order buildEligiblePools gives them.
WSIList *chooseDisks(WSIList *pools, uint64_t requested, uint64_t *capacity,
                     ULDARStatus *status) {
    static const char kFn[] = "getSpareDisksBySize";
    WSIList *chosen = nullptr;
    for (WSIList *p = WSIList_getFirst(pools); p; p = WSIList_getNext(p)) {
        auto *pool = static_cast<SpareDiskPool *>(WSIList_getElement(p));
        int need = 0;
        // Finds the smallest number of data disks whose total exceeds the request. The comparison
        // is strict: with disks of 100, a request of 250 needs 3 and a request of 300 needs 4.
        for (int i = 1; i <= pool->dataDiskCount; ++i)
            if (static_cast<uint64_t>(i) * pool->diskSize > requested) {
                need = i;
                break;
            }
        // Even with all its data disks this pool does not exceed the request.
        if (need == 0) continue;
        int n = 0;
        bool ok = false;
        auto disks = toArray<SpareDisk>(pool->disks, &n, &ok);
        // A failed array and a failed list both end as null, so one check covers them.
        WSIList *names = ok ? WSIList_new() : nullptr;
        if (!names) {
            WSIList_free(chosen, wsifree);
            inv::fail(status, "Insufficient memory", kFn);
            return nullptr;
        }
        // Orders the borrowed pointers by name without regard to case, so the choice does not
        // depend on cache order. The pool's own list keeps its order.
        insertionSort(disks.get(), n,
                      [](SpareDisk *a, SpareDisk *b) { return strcasecmp(a->name, b->name) < 0; });
        // Adds the parity disks and doubles for a mirror: raidType 2 with 3 data disks takes 5, or
        // 10 mirrored.
        const int take = (pool->raidType + need) * (pool->mirrored ? 2 : 1);
        for (int k = 0; k < take && k < n; ++k) {
            char *name = wsistrdup(disks[k]->name);
            if (!name || !WSIList_append(names, name)) {
                wsifree(name);
                WSIList_free(names, wsifree);
                WSIList_free(chosen, wsifree);
                inv::fail(status, "Insufficient memory", kFn);
                return nullptr;
            }
        }
        // A later pool holds larger disks: its choice replaces the earlier one.
        WSIList_free(chosen, wsifree);
        chosen = names;
        *capacity = static_cast<uint64_t>(need) * pool->diskSize;
    }
    if (!chosen && !checkStatus(status))
        inv::fail(status,
             "There are not enough same-sized spare disks in the filer to satisfy the requested "
             "size",
             kFn);
    return chosen;
}

}  // namespace inventory

extern "C" {

// Accepts null and records with some texts missing, which readDisk and copyDisk count on when they
// give up halfway.
WBEMULDARI_API void freeDisk(DiskInfo *d) {
    if (!d) return;
    for (char *t : {d->name, d->raidState, d->raidType, d->id, d->diskUid, d->brokenDetails,
                    d->firmwareRevision, d->diskType, d->vendorId, d->serialNumber, d->diskModel})
        wsifree(t);
    wsifree(d);
}

WBEMULDARI_API void freeDiskInfo(WSIList *disks) { WSIList_free(disks, freeDiskElement); }

// Frees the SpareDisk entries along with the pools, so names needed later must be copied first, as
// chooseDisks does.
WBEMULDARI_API void freeSpareDiskPools(WSIList *pools) {
    WSIList_free(pools, [](void *p) {
        auto *pool = static_cast<SpareDiskPool *>(p);
        WSIList_free(pool->disks, freeSpareDisk);
        wsifree(pool);
    });
}

// Appends the matching disks to out. A reply without "disk-details" adds nothing and sets no
// failure, and after a failure the disks already appended remain in out.
WBEMULDARI_API void getDiskInfoVREX(Element *reply, const char *nameFilter, WSIList *out,
                                    ULDARStatus *status) {
    Element *details = getChildElement(reply, "disk-details");
    if (!details || !out) return;
    ElementIterator *it = createIterator(details);
    if (!it) return inv::fail(status, "ULDARI: Iterator creation failed", "getDiskInfoVREX");
    for (Element *c = getNextElement(it); c; c = getNextElement(it)) {
        const char *name = getStringElement(c, "name");
        if (!name) {
            inv::fail(status, "'name' tag missing", "getDiskInfoVREX");
            break;
        }
        // The filter comes before the "raid-state" check, so a disk that is not wanted cannot fail
        // the read by lacking a state. A missing name fails it for any disk reached.
        if (!passesStringFilter(nameFilter, name)) continue;
        if (!getStringElement(c, "raid-state")) {
            inv::fail(status, "'raid-state' tag missing", "getDiskInfoVREX");
            break;
        }
        DiskInfo *d = readDisk(c, name, status);
        if (!d) break;
        if (!WSIList_append(out, d)) {
            freeDisk(d);
            inv::fail(status, "Insufficient Memory", "getDiskInfoVREX");
            break;
        }
    }
    releaseIterator(it);
}

WBEMULDARI_API void changeDiskState(const char *state, DiskInfo *disk, ULDARStatus *status) {
    if (!disk || !state) return;
    // Copied before the old text is freed: a failure then leaves the disk as it was, and state may
    // even point at the disk's present raidState.
    char *copy = wsistrdup(state);
    if (!copy) return inv::fail(status, "Insufficient memory", "changeDiskState");
    wsifree(disk->raidState);
    disk->raidState = copy;
}

// Asks the server itself, not the cache. The result is 1 when some disk is spare, pending or
// reconstructing. A failure also returns 0, so the caller has to look at the status to tell it
// from having no spares.
WBEMULDARI_API int getSparesVREX(ServerInfo *server, ULDARStatus *status) {
    static const char kFn[] = "getSparesVREX";
    Element *request = createElement("disk-list-info");
    if (!request) {
        inv::fail(status, "ULDARI: createElement(disk-list-info) failed", kFn);
        return 0;
    }
    Element *reply = invokeServerElement(server, request);
    freeElement(request);
    int spares = 0;
    if (checkResultStatus(reply) != 1) {
        // The error is taken from the reply, so this must run before the reply is freed below.
        setErrorULDARI(status, reply, server);
    } else if (Element *details = getChildElement(reply, "disk-details"); !details) {
        inv::fail(status, "No 'disk-details' property", kFn);
    } else if (ElementIterator *it = createIterator(details); !it) {
        inv::fail(status, "Can not create disk iterator", kFn);
    } else {
        // Ends at the first disk that qualifies, since one is enough.
        for (Element *c = getNextElement(it); c && !spares; c = getNextElement(it)) {
            const char *state = getStringElement(c, "raid-state");
            spares = equalNoCase(state, "spare") || equalNoCase(state, "pending") ||
                     equalNoCase(state, "reconstructing");
        }
        releaseIterator(it);
    }
    // The branches above fall through to here instead of returning, so the reply is freed on
    // success and failure alike.
    freeElement(reply);
    return spares;
}

WBEMULDARI_API int getSparesVREXCMode(void) { return 0; }

}  // extern "C"

// ---------------------------------------------------------------------------
// The cached disks and the planning that reads them.

namespace {

// Disk records are freed with the cache's disk nodes.
const struct DiskRecordFree {
    // Runs when the library is loaded, as kDiskRecordFree is constructed.
    DiskRecordFree() {
        setDeviceKindRecordFree(DEVICE_KIND_DISK, [](void *d) { freeDisk(static_cast<DiskInfo *>(d)); });
    }
} kDiskRecordFree;

// The cached system model (a copy, wsifree), or NULL when the system
// information cannot be read.
char *cachedModel(Filer *filer) {
    // A private status keeps a failed lock away from the caller, who sees nothing but null.
    ULDARStatus st = {1, nullptr};
    CachedFilerEntry *e = FilerCache_lockEntry(filer, &st);
    clearULDARStatus(&st);
    if (!e) return nullptr;
    FilerSpecificData *data = FilerCache_getFilerSpecificData(e);
    const char *model = data && data->sysInfo ? data->sysInfo->systemModel : nullptr;
    // The model belongs to the cache entry, so it has to be copied before the release.
    char *copy = model ? wsistrdup(model) : nullptr;
    FilerCache_releaseEntry();
    return copy;
}

// Ends in null because stateListed walks the array up to that mark.
const char *kSpareOnly[] = {"spare", nullptr};

}  // namespace

extern "C" {

// Appends copies, so the results stay usable after the entry is released. When memory runs out,
// earlier copies remain in out for the caller to free.
WBEMULDARI_API void getDiskInfo(ULDARStatus *status, Filer *filer, const char *nameFilter,
                                const char **include, const char **exclude, WSIList *out) {
    if (!filer || !out) return;
    CachedFilerEntry *e = FilerCache_lockEntry(filer, status);
    if (!e) return;
    int warned = 0;
    WSIList *disks = FilerCache_getCurrentDevices(DEVICE_KIND_DISK, e);
    for (WSIList *p = firstValidNode(disks); p; p = nextValidNode(p)) {
        auto *node = static_cast<DeviceNode *>(WSIList_getElement(p));
        // Skips nodes that hold just a name or no record; warned limits the warning to one for the
        // whole call.
        if (checkNodeIsString(node, &warned, "DiskInfo:") || !node->record) continue;
        auto *d = static_cast<const DiskInfo *>(node->record);
        if (!inventory::diskPasses(d, nameFilter, include, exclude)) continue;
        DiskInfo *c = inventory::copyDisk(d);
        if (!c || !WSIList_append(out, c)) {
            freeDisk(c);
            inv::fail(status, "Insufficient memory", "getDiskInfo");
            // Leaves by break so that the entry is still released.
            break;
        }
    }
    FilerCache_releaseEntry();
}

WBEMULDARI_API int getMaximumNumDisksPerRAID(Filer *filer, uint16_t raidType) {
    char *model = filer ? cachedModel(filer) : nullptr;
    bool ata = false;
    // Without a model raidGroupLimit returns 7 whatever the disks are, so the look at the spares
    // is left out.
    if (model) {
        // A failed look counts as no ATA spare disk.
        ULDARStatus st = {1, nullptr};
        WSIList *spares = WSIList_new();
        if (spares) getDiskInfo(&st, filer, nullptr, kSpareOnly, nullptr, spares);
        ata = !checkStatus(&st) && inventory::hasAtaSpare(spares);
        freeDiskInfo(spares);
        clearULDARStatus(&st);
    }
    int limit = inventory::raidGroupLimit(model, ata, raidType);
    wsifree(model);
    return limit;
}

// Fills pools from the cached spares and writes the limit for one group. A null filer, limit or
// pools makes it return without touching the status.
WBEMULDARI_API void sortSpareDisksIntoEligiblePools(Filer *filer, uint16_t raidType, int mirrored,
                                                    uint64_t exactSize, int reserve, int *limit,
                                                    WSIList *pools, ULDARStatus *status) {
    if (!filer || !limit || !pools) return;
    WSIList *spares = WSIList_new();
    ULDARStatus st = {1, nullptr};
    if (spares) getDiskInfo(&st, filer, nullptr, kSpareOnly, nullptr, spares);
    if (!spares || checkStatus(&st)) {
        inv::fail(status, " Insufficient memory", "sortSpareDisksIntoEligiblePools");
    } else {
        // getMaximumNumDisksPerRAID locks the cache entry on its own, and getDiskInfo has released
        // it by now, so the two locks do not nest.
        inventory::buildEligiblePools(spares, getMaximumNumDisksPerRAID(filer, raidType), raidType,
                                      mirrored, exactSize, reserve, limit, pools, status);
    }
    clearULDARStatus(&st);
    // buildEligiblePools made its own copies of the names, so the pools outlive this list.
    freeDiskInfo(spares);
}

WBEMULDARI_API WSIList *getSpareDisksBySize(Filer *filer, uint64_t requested, uint16_t raidType,
                                            int mirrored, uint64_t exactSize, int reserve,
                                            int *limit, uint64_t *capacity, ULDARStatus *status) {
    if (!limit || !capacity) return nullptr;
    WSIList *pools = WSIList_new();
    if (!pools) {
        inv::fail(status, "Insufficient memory", "getSpareDisksBySize");
        return nullptr;
    }
    sortSpareDisksIntoEligiblePools(filer, raidType, mirrored, exactSize, reserve, limit, pools, status);
    // After a failed sort nothing is chosen, yet the pools built so far are still freed below. The
    // chosen names are copies and survive that.
    WSIList *names = checkStatus(status) ? nullptr : inventory::chooseDisks(pools, requested, capacity, status);
    freeSpareDiskPools(pools);
    return names;
}

// Returns the flag stored in the cache without asking the filer. A null filer, an entry that
// cannot be locked and an entry without data all read as 0.
WBEMULDARI_API int filerHasSpares(Filer *filer) {
    if (!filer) return 0;
    ULDARStatus st = {1, nullptr};
    CachedFilerEntry *e = FilerCache_lockEntry(filer, &st);
    clearULDARStatus(&st);
    if (!e) return 0;
    FilerSpecificData *data = FilerCache_getFilerSpecificData(e);
    int spares = data ? data->hasSpares : 0;
    FilerCache_releaseEntry();
    return spares;
}

}  // extern "C"
