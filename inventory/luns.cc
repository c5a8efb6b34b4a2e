// LUNs: the records of both families' listings, completed from their
// containing volumes, and the cached LUN queries.
#include "inventory/luns.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/device_nodes.h"
#include "inventory/cmode_walk.h"
#include "inventory/igroups.h"
#include "inventory/readers.h"
#include "wbemuldari/blast.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/vrexinfo.h"
#include "wbemuldari/strutil.h"

namespace {

// The line recorded is the one in this helper, so the function name passed in is what tells one
// failure from another.
void failMemory(ULDARStatus *status, const char *function) {
    _setULDARStatusMemory(status, function, __FILE__, __LINE__);
}

// A byte count of the element, or dflt when it has none.
uint64_t countOr(Element *e, const char *name, uint64_t dflt) {
    // Presence is tested first, so a count the element does carry is taken as it stands and dflt
    // stands in only for an absent one.
    return getStringElement(e, name) ? inv::childU64(e, name) : dflt;
}

// The record starts zeroed: every text pointer is NULL, so freeLun can take it at any stage of
// filling.
LunInfo *newLun() { return static_cast<LunInfo *>(wsicalloc(1, sizeof(LunInfo))); }

// The fields both families read alike from a LUN element.
void readLunState(LunInfo *lun, Element *e) {
    // A flag missing from the element reads as 0, so a LUN that does not report "online" counts as
    // offline.
    lun->isMapped = getBoolElement(e, "mapped", 0);
    lun->isOnline = getBoolElement(e, "online", 0);
    lun->isReadOnly = getBoolElement(e, "read-only", 0);
    lun->size = countOr(e, "size", 0);
    lun->sizeUsed = countOr(e, "size-used", 0);
}

// The constructor of this one static object registers freeLun as the way to free LUN records held
// by device nodes. It runs during static initialization, so no build step has to call it.
const struct LunRecordFree {
    LunRecordFree() {
        setDeviceKindRecordFree(DEVICE_KIND_LUN, [](void *l) { freeLun(static_cast<LunInfo *>(l)); });
    }
} kLunRecordFree;

}  // namespace

namespace {

// A text compared without case (ASCII, as strcasecmp does) as a map key.
std::string foldedKey(const char *text) {
    // Both the filling of the index maps and the lookups in them must go through this folding, or
    // names differing only in case would miss each other. "/vol/Vol1/LunA" becomes
    // "/vol/vol1/luna"; bytes outside A to Z stay as they are.
    std::string s(text);
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

namespace inventory {

// The element and result pointers are borrowed from the bundle and nothing here frees them. One
// pass over the listing fills both position lists, so each is in ascending order, which the merge
// in getLunInfoVREXIndexed depends on.
struct SevenLunIndex {
    std::vector<Element *> elements;  // the listing's LUN elements, in reply order
    // Positions of the elements that can land in a volume, by its exact name.
    std::unordered_map<std::string, std::vector<size_t>> byVolume;
    // Positions of the elements that fail the listing whatever the volume
    // (no path, or no volume name in it); each volume's walk meets them.
    std::vector<size_t> failing;
    // Kept apart from the map below, because results without a name leave that map empty while a
    // LUN must still have a result to be listed.
    bool bulkAsked = false;  // the bundle holds per-LUN results
    std::unordered_map<std::string, VREXBlastResult *> bulk;  // first result by folded name
    // Tells a stats list that lacks a LUN (block size 1) from a reply without any stats (a
    // failure).
    bool statsPresent = false;
    std::unordered_map<std::string, uint64_t> blockSize;  // first stats entry by folded path
};

// Defined here because the struct is complete only in this file; the header just declares its
// name.
void SevenLunIndexFree::operator()(SevenLunIndex *index) const { delete index; }

}  // namespace inventory

namespace {

using inventory::SevenLunIndex;

// The block size of the LUN from the "lun-stats-list-info" reply; 1 when the
// reply does not list it, 0 with the status set when the reply has no stats.
uint64_t getBlockSize(FilerVREXInfo *bundle, const char *path, const SevenLunIndex *index,
                      ULDARStatus *status) {
    // With an index but no stats in the reply, control falls through to the lookup below, which
    // then sets the same failure as a call without an index.
    if (index && index->statsPresent) {
        auto found = index->blockSize.find(foldedKey(path));
        return found == index->blockSize.end() ? 1 : found->second;
    }
    Element *stats = getChildElement(bundle->lunStats.reply, "lun-stats");
    if (!stats) {
        inv::fail(status, "LunInfo:Failed to get 'luns' tag for lun-stats", "getBlockSize");
        return 0;
    }
    ElementIterator *it = createIterator(stats);
    if (!it) {
        inv::fail(status, "LunInfo:Iterator creation failed", "getBlockSize");
        return 0;
    }
    // The first entry whose path matches decides, as with the emplace that fills the index; a
    // matching entry without "block-size" also gives 1.
    uint64_t size = 1;
    for (Element *c = getNextElement(it); c; c = getNextElement(it)) {
        const char *p = getStringElement(c, "path");
        if (p && strcasecmp(p, path) == 0) {
            size = countOr(c, "block-size", 1);
            break;
        }
    }
    releaseIterator(it);
    return size;
}

// One 7-Mode LUN record from its listing element, its per-LUN result (may be
// NULL) and its volume; NULL with the status set.
LunInfo *createLUN(Element *e, VREXBlastResult *bulk, FilerVREXInfo *bundle, const char *path,
                   const VolumeInfo *volume, const SevenLunIndex *index, ULDARStatus *status) {
    // The record is filled in stages, each run only while the status is clear, and the check at
    // the end frees it if any stage failed. The status must therefore be clear on entry.
    LunInfo *lun = newLun();
    if (!lun || !inv::copyText(&lun->path, path)) {
        freeLun(lun);
        failMemory(status, "createLUN");
        return nullptr;
    }
    readLunState(lun, e);
    if (!inv::copyText(&lun->backingSnapshot, getStringElement(e, "backing-snapshot"))) {
        failMemory(status, "getLUNBackingSnapshot");
    } else {
        // A used size of 0 also stands for an absent "size-used", so in both cases the per-LUN
        // result supplies the figure when there is one.
        if (lun->sizeUsed == 0 && bulk) lun->sizeUsed = VREXBlast_getLUNOccupiedSize(bulk);
        // The serial number of the listing comes first and the per-LUN result is only the
        // fallback; with neither, the LUN fails.
        const char *serial = getStringElement(e, "serial-number");
        if (!serial && bulk) serial = VREXBlast_getLUNSerialNumber(bulk);
        if (!serial)
            inv::fail(status, "LunInfo:Unable to retrieve 'serial number'", "getLUNSerialNumber");
        else if (!inv::copyText(&lun->serialNumber, serial))
            failMemory(status, "getLUNSerialNumber");
    }
    if (!checkStatus(status)) lun->blockSize = getBlockSize(bundle, path, index, status);
    if (!checkStatus(status)) {
        // A uuid is required: a missing one ends the record through the same failure as a copy
        // that did not succeed.
        const char *uuid = getStringElement(e, "uuid");
        if (!uuid || !inv::copyText(&lun->uuid, uuid)) failMemory(status, "createLUN");
    }
    if (!checkStatus(status)) {
        // The listing's own flag wins, then the per-LUN result, then 1. This must be settled
        // before takeVolumeFacts, which picks the reserve percentage by it.
        if (getStringElement(e, "is-space-reservation-enabled"))
            lun->spaceReservationEnabled = getBoolElement(e, "is-space-reservation-enabled", 1);
        else
            lun->spaceReservationEnabled = bulk ? VREXBlast_getReservationInfoEnabled(bulk) : 1;
        if (!inventory::takeVolumeFacts(lun, volume)) failMemory(status, "createLUN");
        lun->parityCount = volume->parityCount;
        lun->plexCount = volume->plexCount;
    }
    // The caller gets either a complete record or NULL with the status set, never a half-filled
    // one.
    if (checkStatus(status)) {
        freeLun(lun);
        return nullptr;
    }
    return lun;
}

// Appends the LUN of element e when it passes the path filter, has its
// per-LUN result (when the bundle holds any) and lies in the volume. The
// index (may be null) answers the lookups of the bundle.
void addOneLUN(Element *e, FilerVREXInfo *bundle, const char *pathFilter, const VolumeInfo *volume,
               const SevenLunIndex *index, WSIList *out, ULDARStatus *status) {
    // The order of these checks is mirrored by newSevenLunIndex: a missing path fails, a missing
    // per-LUN result passes the element over silently, and only then can a path without a volume
    // name fail. Changing the order here without changing it there would make the two walks
    // differ.
    const char *path = getStringElement(e, "path");
    if (!path) return inv::fail(status, "LunInfo:'path' element name not found", "addOneLUN");
    if (!passesStringFilter(pathFilter, path)) return;
    VREXBlastResult *bulk = nullptr;
    // Both branches ask the same question; the index merely holds the answer worked out once from
    // the same list.
    if (index ? index->bulkAsked : !WSIList_isEmpty(bundle->lunBulk)) {
        if (index) {
            auto found = index->bulk.find(foldedKey(path));
            bulk = found == index->bulk.end() ? nullptr : found->second;
        } else {
            bulk = VREXBlast_findResultByName(path, bundle->lunBulk);
        }
        if (!bulk) return;
    }
    // The name is an allocated copy that must be freed before any return. When it is NULL the
    // status has already been set.
    char *name = getVolumeNameFromLUNPath(path, status);
    if (!name) return;
    // The comparison is exact, as are the keys of byVolume, although LUN paths are matched without
    // case.
    const bool here = volume->name && strcmp(name, volume->name) == 0;
    wsifree(name);
    if (!here) return;
    LunInfo *lun = createLUN(e, bulk, bundle, path, volume, index, status);
    // Once appended, the record belongs to the list. A NULL record needs no handling here because
    // createLUN has set the status.
    if (lun && !WSIList_append(out, lun)) {
        freeLun(lun);
        failMemory(status, "addOneLUN");
    }
}

}  // namespace

namespace inventory {

// The volume facts every LUN record carries.
bool takeVolumeFacts(LunInfo *lun, const VolumeInfo *v) {
    // Reads spaceReservationEnabled, so callers must set that first. With a volume reserve of 20,
    // a space-reserved LUN gets 50 and any other gets 20.
    lun->reservePercent = lun->spaceReservationEnabled ? 50 : v->snapshotReservePercent;
    lun->inRootVolume = v->isRoot;
    wsifree(lun->volumeState);
    wsifree(lun->volumeRaidStatus);
    return inv::copyText(&lun->volumeState, v->state) &&
           inv::copyText(&lun->volumeRaidStatus, v->raidStatus);
}

// The igroup condition is left to getLunInfo, which has the group's mapped entries at hand.
bool lunPassesFilter(const LunInfo *lun, const VolumeInfo *volume, const LunFilter *f) {
    // This comes before the test for a NULL filter, so LUNs of an offline volume are left out even
    // when no filter is given.
    if (!volume->isOnline) return false;
    if (!f) return true;
    // An unset condition passes; a set one fails against a record whose text is NULL.
    auto same = [](const char *want, const char *have) { return !want || (have && strcmp(want, have) == 0); };
    if (!same(f->path, lun->path) || !same(f->volumeName, volume->name) ||
        !same(f->volumeUuid, volume->uuid) || !same(f->serialNumber, lun->serialNumber))
        return false;
    // The uuid is the one text condition compared without case.
    if (f->uuid && !(lun->uuid && strcasecmp(f->uuid, lun->uuid) == 0)) return false;
    if (f->mappedOnly && !lun->isMapped) return false;
    if (f->backedBySnapshotOnly && !lun->backingSnapshot) return false;
    // A separate flag says whether the count is a condition at all, so a wanted count of 0 can be
    // expressed.
    if (f->matchParityCount && lun->parityCount != f->parityCount) return false;
    if (f->matchPlexCount && lun->plexCount != f->plexCount) return false;
    return true;
}

// One pass over each of the bundle's three lists. For a listing of /vol/a/x, /vol/b/y, an element
// without a path and /vol/a/z, byVolume gets a = {0, 3} and b = {1}, and failing gets {2}.
SevenLunIndexPtr newSevenLunIndex(FilerVREXInfo *bundle) {
    if (!bundle) return nullptr;
    try {
        SevenLunIndexPtr index(new SevenLunIndex);
        index->bulkAsked = !WSIList_isEmpty(bundle->lunBulk);
        for (WSIList *p = WSIList_getFirst(bundle->lunBulk); p; p = WSIList_getNext(p)) {
            auto *r = static_cast<VREXBlastResult *>(WSIList_getElement(p));
            if (r && r->name) index->bulk.emplace(foldedKey(r->name), r);  // the first one wins
        }
        if (Element *stats = getChildElement(bundle->lunStats.reply, "lun-stats")) {
            // Set before the entries are read, so an empty stats list still counts as present.
            index->statsPresent = true;
            ElementIterator *it = createIterator(stats);
            if (!it) return nullptr;
            for (Element *c = getNextElement(it); c; c = getNextElement(it))
                if (const char *p = getStringElement(c, "path"))
                    index->blockSize.emplace(foldedKey(p), countOr(c, "block-size", 1));
            releaseIterator(it);
        }
        Element *luns = getChildElement(bundle->luns.reply, "luns");
        ElementIterator *it = luns ? createIterator(luns) : nullptr;
        if (luns && !it) return nullptr;
        // The iterator is NULL when the reply has no "luns"; the loop then ends at once and never
        // steps it.
        for (Element *c = it ? getNextElement(it) : nullptr; c; c = getNextElement(it)) {
            // Taken before any continue, so a position always equals the element's place in the
            // reply.
            const size_t at = index->elements.size();
            index->elements.push_back(c);
            const char *path = getStringElement(c, "path");
            if (!path) {
                index->failing.push_back(at);
                continue;
            }
            // Without its result the element is passed over before its volume is asked.
            if (index->bulkAsked && !index->bulk.count(foldedKey(path))) continue;
            // A failure here is only noted by position, not reported. addOneLUN examines the
            // element again during a volume's walk and sets the caller's status then, as the walk
            // without an index would.
            ULDARStatus local = {1, nullptr};
            char *name = getVolumeNameFromLUNPath(path, &local);
            clearULDARStatus(&local);
            if (name)
                index->byVolume[name].push_back(at);
            else
                index->failing.push_back(at);
            wsifree(name);
        }
        if (it) releaseIterator(it);
        return index;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Picks the elements by position from the index and hands each to addOneLUN, which repeats its
// checks, so the index decides only what is visited and not what is accepted.
void getLunInfoVREXIndexed(FilerVREXInfo *bundle, const SevenLunIndex &index, DeviceNode *volumeNode,
                           WSIList *out, ULDARStatus *status) {
    const VolumeInfo *volume = volumeNode ? static_cast<const VolumeInfo *>(volumeNode->record) : nullptr;
    // The volume test also covers a NULL node, so it must come before the node's kind is read.
    // Unsuitable arguments add nothing and leave the status alone.
    if (!bundle || !volume || !out || volumeNode->kind != DEVICE_KIND_VOLUME) return;
    if (!getChildElement(bundle->luns.reply, "luns")) return;
    // The elements the whole listing would act on for this volume, in reply
    // order: those of its name and those that fail anywhere; every other
    // element is passed over without effect.
    static const std::vector<size_t> kNone;
    // Points at an empty list until the volume is found, so a volume without LUNs still meets the
    // failing elements below.
    const std::vector<size_t> *mine = &kNone;
    if (volume->name) {
        auto found = index.byVolume.find(volume->name);
        if (found != index.byVolume.end()) mine = &found->second;
    }
    auto a = mine->begin(), b = index.failing.begin();
    while (!checkStatus(status) && (a != mine->end() || b != index.failing.end())) {
        // Merges two ascending lists by taking the smaller position. With mine = {0, 3} and
        // failing = {2}, element 0 is added, element 2 sets the failure and the loop stops, so 3
        // is never reached, just as in a walk of the whole listing.
        size_t at = (b == index.failing.end() || (a != mine->end() && *a < *b)) ? *a++ : *b++;
        addOneLUN(index.elements[at], bundle, nullptr, volume, &index, out, status);
    }
}

// Builds the request, narrows it and hands each record to getLunInfoCModeResults. Records appended
// before a failure stay in out, so the caller must look at the status as well as the list.
void listLunsCMode(Filer *filer, const char *pathFilter, WSIList *out, ULDARStatus *status) {
    // These are the fields that getLunInfoCModeResults and readLunState read; a new field read
    // there has to be named here too. The nullptr ends the list.
    static const char *kNames[] = {"path", "backing-snapshot", "block-size", "serial-number",
                                   "mapped", "online", "read-only", "size", "size-used",
                                   "is-space-reservation-enabled", "uuid", nullptr};
    Element *request = createCModeGetIterElement("lun-get-iter", nullptr, 0, status);
    if (!request) {
        inv::fail(status, "Unable to create 'lun-get-iter' api", "getLunInfoVREXCMode");
        return;
    }
    // The path goes into the query of the request, unlike the 7-Mode walk, which tests each
    // element itself.
    if (pathFilter) {
        Element *body = addAndReturnQueryBody(request, "lun-info", status);
        if (!body || !addStringElement(body, "path", pathFilter)) {
            inv::fail(status, "failed to add path to 'lun-get-iter'", "getLunInfoVREXCMode");
            freeElement(request);
            return;
        }
    }
    addDesiredAttributes(request, "lun-info", kNames, status);
    if (!checkStatus(status)) {
        inv::forEachRecord(filer->serverInfo, request, status, [&](Element *record) {
            LunInfo *lun = getLunInfoCModeResults(record, status);
            if (!lun) return;
            if (!WSIList_append(out, lun)) {
                freeLun(lun);
                failMemory(status, "getLunInfoVREXCMode");
                return;
            }
        });
    }
    // Reached on success and on failure alike, since the request belongs to this function
    // throughout.
    freeElement(request);
}

}  // namespace inventory

extern "C" {

// A new text field in LunInfo needs three changes: cleared here, copied here and freed in freeLun.
LunInfo *copyLun(const LunInfo *s) {
    if (!s) return nullptr;
    LunInfo *c = newLun();
    if (!c) return nullptr;
    *c = *s;
    // The struct assignment has just copied the source's pointers. They must be cleared before the
    // first copy can fail, or freeLun would free texts that still belong to the source.
    c->path = c->serialNumber = c->uuid = c->backingSnapshot = nullptr;
    c->volumeState = c->volumeRaidStatus = nullptr;
    if (!inv::copyText(&c->path, s->path) || !inv::copyText(&c->serialNumber, s->serialNumber) ||
        !inv::copyText(&c->uuid, s->uuid) ||
        !inv::copyText(&c->backingSnapshot, s->backingSnapshot) ||
        !inv::copyText(&c->volumeState, s->volumeState) ||
        !inv::copyText(&c->volumeRaidStatus, s->volumeRaidStatus)) {
        freeLun(c);
        return nullptr;
    }
    return c;
}

// Fills only what the record itself holds. The volume's state, RAID status, reserve percentage and
// counts stay zero until addVolumeInfoToLUNCMode is called.
LunInfo *getLunInfoCModeResults(Element *record, ULDARStatus *status) {
    const char *path = getStringElement(record, "path");
    const char *serial = getStringElement(record, "serial-number");
    if (!path || !serial) {
        inv::fail(status, "LunInfo:LUN path or Serial Number is NULL", "getLunInfoCModeResults");
        return nullptr;
    }
    LunInfo *lun = newLun();
    const char *uuid = getStringElement(record, "uuid");
    // Path, serial number and uuid are all required here; there is no per-LUN result to fall back
    // on as in 7-Mode.
    if (!lun || !uuid || !inv::copyText(&lun->path, path) ||
        !inv::copyText(&lun->serialNumber, serial) || !inv::copyText(&lun->uuid, uuid) ||
        !inv::copyText(&lun->backingSnapshot, getStringElement(record, "backing-snapshot"))) {
        freeLun(lun);
        failMemory(status, "getLunInfoCModeResults");
        return nullptr;
    }
    readLunState(lun, record);
    // The same default as getBlockSize gives a 7-Mode LUN that has no block size listed.
    lun->blockSize = countOr(record, "block-size", 1);
    lun->spaceReservationEnabled = getBoolElement(record, "is-space-reservation-enabled", 1);
    return lun;
}

// Accepts NULL and partly filled records, which the error paths of the readers and copyLun rely
// on.
WBEMULDARI_API void freeLun(LunInfo *lun) {
    if (!lun) return;
    wsifree(lun->path);
    wsifree(lun->serialNumber);
    wsifree(lun->uuid);
    wsifree(lun->backingSnapshot);
    wsifree(lun->volumeState);
    wsifree(lun->volumeRaidStatus);
    wsifree(lun);
}

WBEMULDARI_API void freeLunInfo(WSIList *luns) {
    WSIList_free(luns, [](void *l) { freeLun(static_cast<LunInfo *>(l)); });
}

// Compares without case, and a NULL path is never present. Each element of the list must be a
// record, since it is read without a test.
WBEMULDARI_API int isLUNNamePresent(WSIList *luns, const char *path) {
    if (!path) return 0;
    for (WSIList *p = WSIList_getFirst(luns); p; p = WSIList_getNext(p)) {
        auto *l = static_cast<const LunInfo *>(WSIList_getElement(p));
        if (l->path && strcasecmp(l->path, path) == 0) return 1;
    }
    return 0;
}

WBEMULDARI_API char *getVolumeNameFromLUNPath(const char *path, ULDARStatus *status) {
    static const char kFn[] = "getVolumeNameFromLUNPath";
    if (!path) {
        failMemory(status, kFn);
        return nullptr;
    }
    // The text after "/vol/" up to the next '/'.
    const size_t n = strlen(path);
    // The prefix is skipped by its length of 5. "/vol/vol1/lun0" leaves "vol1/lun0", where the
    // next slash is at 4, giving "vol1"; "/vol/vol1" gives the whole rest. "/vol/" and "/vol//x"
    // both give length 0 and fail.
    const size_t len = n > 5 ? strcspn(path + 5, "/") : 0;
    if (len == 0) {
        inv::fail(status, "LunInfo:Failed to isolate volume name in LUN path", kFn);
        return nullptr;
    }
    // The extra zeroed byte ends the string, so the memcpy need not add one. The caller frees the
    // result with wsifree.
    char *name = static_cast<char *>(wsicalloc(len + 1, 1));
    if (!name) {
        failMemory(status, kFn);
        return nullptr;
    }
    memcpy(name, path + 5, len);
    return name;
}

// Completes a record from getLunInfoCModeResults, which has already set the space reservation flag
// that the reserve percentage depends on.
WBEMULDARI_API void addVolumeInfoToLUNCMode(const VolumeInfo *volume, LunInfo *lun,
                                            ULDARStatus *status) {
    if (!volume || !lun) return;
    if (!inventory::takeVolumeFacts(lun, volume)) failMemory(status, "addVolumeInfoToLUNCMode");
    // Cluster-mode records get fixed counts, whereas createLUN copies the volume's own.
    lun->parityCount = 2;
    lun->plexCount = 1;
}

// Appends to the caller's list, and what was appended before a failure stays there.
WBEMULDARI_API void getLunInfoVREX(FilerVREXInfo *bundle, const char *pathFilter,
                                   DeviceNode *volumeNode, WSIList *out, ULDARStatus *status) {
    const VolumeInfo *volume = volumeNode ? static_cast<const VolumeInfo *>(volumeNode->record) : nullptr;
    if (!bundle || !volume || !out || volumeNode->kind != DEVICE_KIND_VOLUME) return;
    Element *luns = getChildElement(bundle->luns.reply, "luns");
    if (!luns) return;
    ElementIterator *it = createIterator(luns);
    if (!it) return inv::fail(status, "LunInfo:Iterator creation failed", "getLunInfoVREX");
    // The status is tested before each element, so the first failure ends the walk, and a status
    // already set on entry adds nothing.
    for (Element *c = getNextElement(it); c && !checkStatus(status); c = getNextElement(it))
        addOneLUN(c, bundle, pathFilter, volume, nullptr, out, status);
    releaseIterator(it);
}

// Apart from a failure to create the list, the list is returned even when the status is set; the
// caller must check the status and free the list either way.
WBEMULDARI_API WSIList *getLunInfoVREXCMode(Filer *filer, const char *pathFilter,
                                            FilerDeviceLists *lists, ULDARStatus *status) {
    WSIList *out = WSIList_new();
    if (!out) {
        failMemory(status, "getLunInfoVREXCMode");
        return nullptr;
    }
    // The cache fills the root volume name before it lists LUNs.
    if (!lists || !lists->rootVolumeName)
        inv::fail(status, "Unable to retrieve root volume", "getLunInfoVREXCMode");
    else if (filer)
        inventory::listLunsCMode(filer, pathFilter, out, status);
    return out;
}

// Answers from the cache with copies that the caller frees through freeLunInfo. NULL means the
// list itself could not be made; otherwise a failure leaves the status set and the list holding
// what was copied so far.
WBEMULDARI_API WSIList *getLunInfo(ULDARStatus *status, Filer *filer, const LunFilter *filter) {
    WSIList *out = WSIList_new();
    if (!out) {
        failMemory(status, "getLunInfo");
        return nullptr;
    }
    if (!filer) return out;
    // A group narrows the LUNs to its mapped ones; each of its entries matches once.
    IGroupInfo *group = nullptr;
    if (filter && filter->igroup) {
        IGroupFilter gf = {};
        populateGroupNameOrUUIDFilter(filer, &gf, filter->igroup);
        group = findIGroupInfo(filer, &gf, status);
        // An unknown group or one without mapped LUNs gives an empty list, not the unfiltered one.
        if (!group || WSIList_isEmpty(group->mappedLuns)) {
            freeIGroup(group);
            return out;
        }
    }
    // Each of these is taken to identify a single LUN, so the search ends at the first match.
    const bool one = filter && (filter->path || filter->uuid || filter->serialNumber);
    if (CachedFilerEntry *e = FilerCache_lockEntry(filer, status)) {
        int warned = 0;
        WSIList *luns = FilerCache_getCurrentDevices(DEVICE_KIND_LUN, e);
        for (WSIList *p = firstValidNode(luns); p; p = nextValidNode(p)) {
            auto *node = static_cast<DeviceNode *>(WSIList_getElement(p));
            DeviceNode *vnode = node->parent;
            // A LUN needs both its own record and its volume's, because the filter reads both; a
            // node holding only a name, on either level, is passed over.
            if (checkNodeIsString(node, &warned, "LunInfo:") || !vnode ||
                checkNodeIsString(vnode, &warned, "LunInfo:") || !node->record || !vnode->record)
                continue;
            auto *lun = static_cast<const LunInfo *>(node->record);
            if (!inventory::lunPassesFilter(lun, static_cast<const VolumeInfo *>(vnode->record), filter))
                continue;
            if (group) {
                // The group is this function's own, so its mapped list can be used up as a
                // checklist. With entries for /vol/a/x and /vol/b/y, matching x removes its entry
                // and leaves one to search for later LUNs.
                WSIList *m = WSIList_getFirst(group->mappedLuns);
                while (m && strcmp(static_cast<MappedLunInfo *>(WSIList_getElement(m))->path, lun->path) != 0)
                    m = WSIList_getNext(m);
                if (!m) continue;
                freeMappedLunInfo(static_cast<MappedLunInfo *>(WSIList_removeIter(&m)));
            }
            // The record belongs to the cache and the entry is about to be released, so the caller
            // gets a deep copy.
            LunInfo *c = copyLun(lun);
            if (!c || !WSIList_append(out, c)) {
                freeLun(c);
                failMemory(status, "getLunInfo");
                // Leaves the loop rather than the function, so the cache entry is still released
                // and the group still freed.
                break;
            }
            if (one) break;
        }
        // Paired with a successful lock only; when the lock fails this is not reached.
        FilerCache_releaseEntry();
    }
    freeIGroup(group);
    return out;
}

// Detaches the first match from the list, so freeing the list afterwards leaves that record to the
// caller, who frees it with freeLun. NULL with a clear status means nothing matched; with the
// status set, even LUNs already copied are dropped.
WBEMULDARI_API LunInfo *findLunInfo(ULDARStatus *status, Filer *filer, const LunFilter *filter) {
    WSIList *all = getLunInfo(status, filer, filter);
    WSIList *first = checkStatus(status) ? nullptr : WSIList_getFirst(all);
    auto *lun = first ? static_cast<LunInfo *>(WSIList_removeIter(&first)) : nullptr;
    freeLunInfo(all);
    return lun;
}

}  // extern "C"
