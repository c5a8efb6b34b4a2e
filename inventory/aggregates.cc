// Aggregates, plexes and RAID groups: the records, the roll-ups of each level
// over the records below it in the device tree, and the aggregate reader.
#include "inventory/aggregates.h"

#include <string.h>
#include <strings.h>

#include <string_view>
#include <utility>

#include "inventory/disk_fields.h"
#include "inventory/members.h"
#include "inventory/readers.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::fail;

// Health, extent status, block totals and disk counts are built bottom up: getRAIDInfoVREX folds
// disk records into a RAIDInfo, getPlexInfoVREX folds those into a PlexInfo, and
// getAggregateInfoVREX joins plex records with one aggregate of the reply. The lower level must
// therefore have its records first, since a node without one adds to the member count and nothing
// else. Builders and copiers return heap records that the caller owns, and the frees registered at
// load time let the device cache dispose of those it holds. Aggregates and plexes keep their
// extent status as a list of separately allocated codes, without duplicates.
void freeText(void *t) { wsifree(t); }

// A list element is a pointer, so a code needs a heap cell of its own, which freeText later
// releases.
void *copyCode(const void *c) {
    auto *cell = static_cast<uint16_t *>(wsicalloc(1, sizeof(uint16_t)));
    if (cell) *cell = *static_cast<const uint16_t *>(c);
    return cell;
}

void *copyTextElement(const void *t) { return wsistrdup(static_cast<const char *>(t)); }

// RAID states that decide a RAID group's extent status; any other state that
// is not "present" degrades the group without deciding its status.
struct StateCode {
    const char *state;
    uint16_t code;
};
constexpr StateCode kRaidStates[] = {{"reconstructing", EXTENT_STATUS_REBUILD},
                                     {"zeroing", EXTENT_STATUS_READYING},
                                     {"spare", EXTENT_STATUS_SPARE_IN_USE},
                                     {"pending", EXTENT_STATUS_VERIFY_IN_PROGRESS},
                                     {"broken", EXTENT_STATUS_BROKEN},
                                     {"other", EXTENT_STATUS_BROKEN}};

// The extent status an aggregate takes from its state, when not online.
constexpr StateCode kAggregateStates[] = {{"failed", EXTENT_STATUS_BROKEN},
                                          {"partial", EXTENT_STATUS_OTHER},
                                          {"restricted", EXTENT_STATUS_OTHER},
                                          {"offline", EXTENT_STATUS_OTHER},
                                          {"creating", EXTENT_STATUS_READYING}};

// Null on either side is a mismatch, so a disk without a raidState is not "present" and degrades
// its RAID group.
bool sameNoCase(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// Saturates instead of wrapping: 70000 becomes 65535, where a bare cast would give 4464.
uint16_t clampU16(uint64_t v) { return v > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(v); }

// Sets the flags of the comma-separated "raid-status" tokens. A token keeps its
// blanks, so "raid_dp, reconstruct" sets only the RAID-DP flag.
void setRaidFlags(AggregateInfo *a, const char *text) {
    // The view reads text in place, so text must not be null; buildAggregate rejects a missing
    // "raid-status" before it calls.
    std::string_view rest(text);
    for (;;) {
        size_t comma = rest.find(',');
        // Without a comma, find gives npos and substr takes all that is left, which is how the
        // last token gets read.
        std::string_view token = rest.substr(0, comma);
        struct Flag {
            const char *name;
            uint8_t *field;
        };
        // The lengths must agree before the text is compared, and strncasecmp is bounded by that
        // length because a token ending at a comma has no terminator. "raid4,growing" sets isRAID4
        // on the first pass and isGrowing on the second.
        for (const Flag &f : {Flag{"raid0", &a->isRAID0}, Flag{"raid4", &a->isRAID4},
                              Flag{"reconstruct", &a->isReconstructing}, Flag{"raid_dp", &a->isRAIDDP},
                              Flag{"initializing", &a->isInitializing}, Flag{"growing", &a->isGrowing}})
            if (token.size() == strlen(f.name) && strncasecmp(token.data(), f.name, token.size()) == 0)
                *f.field = 1;
        // This exit must come before remove_prefix: npos + 1 wraps to 0, so the last token would
        // be read again without end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

// Every plex of the reply's "plexes" is online (a plex that does not say is
// offline); false with the status set when the element is missing.
bool plexesOnline(Element *aggr, ULDARStatus *status) {
    static const char kFn[] = "getAggregateInfoVREX";
    Element *plexes = getChildElement(aggr, "plexes");
    if (!plexes) {
        fail(status, "AggregateInfo: 'plexes' tag missing", kFn);
        return false;
    }
    ElementIterator *it = _createIterator(plexes, __FILE__, __LINE__);
    if (!it) {
        fail(status, "AggregateInfo: unable to create iterator", kFn);
        return false;
    }
    bool online = true;
    // Stops at the first offline plex. A "plexes" element without children yields true, the
    // starting value.
    for (Element *p; online && (p = getNextElement(it));) online = getBoolElement(p, "is-online", 0) != 0;
    releaseIterator(it);
    return online;
}

// Fills a new record from one "aggr-info" and the plex records below it.
AggregateInfo *buildAggregate(Element *e, WSIList *plexNodes, ULDARStatus *status) {
    static const char kFn[] = "getAggregateInfoVREX";
    auto *a = static_cast<AggregateInfo *>(wsicalloc(1, sizeof(AggregateInfo)));
    if (!a) {
        fail(status, "AggregateInfo:Insufficient memory", kFn);
        return nullptr;
    }
    // Frees the half-built record on the early returns below; the final return empties the guard
    // first.
    struct Guard {
        AggregateInfo *a;
        ~Guard() { freeAggregate(a); }
    } guard{a};
    if (!inv::copyChild(&a->name, e, "name", nullptr) || !inv::copyChild(&a->uuid, e, "uuid", nullptr)) {
        fail(status, "AggregateInfo:Insufficient memory", kFn);
        return nullptr;
    }
    const char *type = getStringElement(e, "type");
    // The first letter alone decides: "aggr" gives AGGREGATE_TYPE_AGGR, while "traditional" or a
    // missing type gives AGGREGATE_TYPE_TRADITIONAL.
    a->type = type && type[0] == 'a' ? AGGREGATE_TYPE_AGGR : AGGREGATE_TYPE_TRADITIONAL;
    const char *raid = getStringElement(e, "raid-status");
    // Unlike "type", whose absence selects a default, a missing "raid-status" or "mirror-status"
    // ends the build.
    if (!raid) {
        fail(status, "AggregateInfo: raid-status tag not found", kFn);
        return nullptr;
    }
    setRaidFlags(a, raid);
    const char *mirror = getStringElement(e, "mirror-status");
    if (!mirror) {
        fail(status, "AggregateInfo:'mirror-status' tag missing", kFn);
        return nullptr;
    }
    if (!inv::copyText(&a->mirrorStatus, mirror)) {
        fail(status, "AggregateInfo: Insufficient memory", kFn);
        return nullptr;
    }
    a->diskCount = clampU16(inv::childU64(e, "disk-count"));
    a->sizeUsed = inv::childU64(e, "size-used");
    a->sizeTotal = inv::childU64(e, "size-total");
    a->sizeAvailable = inv::childU64(e, "size-available");
    if (!inv::copyChild(&a->state, e, "state", "Empty")) {
        fail(status, "AggregateInfo:Insufficient memory", kFn);
        return nullptr;
    }

    a->extentStatus = WSIList_new();
    bool ok = a->extentStatus != nullptr;
    // An online aggregate takes the union of its plexes' codes: lists of NONE and REBUILD, and of
    // NONE, leave NONE and REBUILD once each. In any other state the plexes are ignored and one
    // code comes from the state itself.
    if (ok && sameNoCase(a->state, "online")) {
        inv::forEachMember(plexNodes, [&](void *record) {
            auto *p = static_cast<PlexInfo *>(record);
            if (!p || !p->extentStatus) return ok;
            for (WSIList *c = WSIList_getFirst(p->extentStatus); ok && c; c = WSIList_getNext(c))
                ok = addExtentStatusStateUnique(*static_cast<uint16_t *>(WSIList_getElement(c)), a->extentStatus);
            return ok;
        });
    } else if (ok) {
        // Stays in place for a state that kAggregateStates does not list, the "Empty" placeholder
        // included.
        uint16_t code = EXTENT_STATUS_UNKNOWN;
        for (const StateCode &s : kAggregateStates)
            if (sameNoCase(a->state, s.state)) code = s.code;
        ok = addExtentStatusStateUnique(code, a->extentStatus);
    }
    if (!ok) {
        fail(status, "AggregateInfo: Insufficient memory", kFn);
        return nullptr;
    }

    a->healthCode = HEALTH_OK;
    // Summed in 64 bits so that clampU16 sees the true total rather than one that has already
    // wrapped.
    uint64_t parity = 0;
    inv::forEachMember(plexNodes, [&](void *record) {
        // Counted before the record is looked at, so a plex without a record still shows in
        // plexCount.
        ++a->plexCount;
        if (auto *p = static_cast<PlexInfo *>(record)) {
            a->totalBlocks += p->totalBlocks;
            parity += p->parityDiskCount;
            // Total blocks and parity disks add up over the plexes, but data blocks and groups per
            // plex are taken from the last plex that has a record. Two plexes of 1000 total and
            // 800 data blocks each give 2000 and 800.
            a->dataBlocks = p->dataBlocks;
            a->raidGroupsPerPlex = p->raidGroupCount;
            if (p->healthCode == HEALTH_DEGRADED) a->healthCode = HEALTH_DEGRADED;
        }
        return true;
    });
    a->parityDiskCount = clampU16(parity);

    // An aggregate that does not say is taken as online, the opposite of the default plexesOnline
    // uses for a plex.
    bool self = getBoolElement(e, "is-online", 1) != 0;
    // Called even when the aggregate itself is offline, so a missing "plexes" element fails the
    // build in either case.
    bool plexes = plexesOnline(e, status);
    // False from plexesOnline can mean an offline plex or a failure; the status tells them apart.
    if (checkStatus(status)) return nullptr;
    a->isOnline = self && plexes;
    // The exchange leaves null in the guard, and freeAggregate does nothing with null.
    return std::exchange(guard.a, nullptr);
}

// The cache frees the records of these kinds with their own free operations.
[[maybe_unused]] const bool kFreesRegistered = [] {
    // Initialising the constant does the registering, when the library is loaded. The lambdas
    // restore the record type that the void pointer lost.
    setDeviceKindRecordFree(DEVICE_KIND_RAID_GROUP, [](void *r) { freeRAIDInfo(static_cast<RAIDInfo *>(r)); });
    setDeviceKindRecordFree(DEVICE_KIND_PLEX, [](void *p) { freePlexInfo(static_cast<PlexInfo *>(p)); });
    setDeviceKindRecordFree(DEVICE_KIND_AGGREGATE, [](void *a) { freeAggregate(static_cast<AggregateInfo *>(a)); });
    return true;
}();

}  // namespace

extern "C" {

// Returns 1 when the code is in the list afterwards, whether added now or found there, and 0 for a
// null list or when memory runs out. Callers treat 0 as a memory failure, so a duplicate must not
// return it.
WBEMULDARI_API int addExtentStatusStateUnique(uint16_t code, WSIList *codes) {
    if (!codes) return 0;
    for (WSIList *p = WSIList_getFirst(codes); p; p = WSIList_getNext(p))
        if (*static_cast<uint16_t *>(WSIList_getElement(p)) == code) return 1;
    void *cell = copyCode(&code);
    if (!cell) return 0;
    // The list owns the cell once the append succeeds; until then it has to be freed here.
    if (!WSIList_append(codes, cell)) {
        wsifree(cell);
        return 0;
    }
    return 1;
}

// Folds the disks of one group in a single walk. A parity, a dparity and a data disk of 1000
// blocks each give diskCount 3, parityDiskCount 2, totalBlocks 3000 and dataBlocks 1000.
WBEMULDARI_API RAIDInfo *getRAIDInfoVREX(const char *name, WSIList *diskNodes, ULDARStatus *status) {
    static const char kFn[] = "getRAIDInfoVREX";
    auto *r = static_cast<RAIDInfo *>(wsicalloc(1, sizeof(RAIDInfo)));
    // freeRAIDInfo accepts null, so one branch serves both a failed record and a failed name.
    if (!r || !inv::copyText(&r->name, name)) {
        freeRAIDInfo(r);
        fail(status, "Insufficient memory", kFn);
        return nullptr;
    }
    // NONE doubles as the "not decided yet" mark that the walk below tests.
    r->extentStatus = EXTENT_STATUS_NONE;
    r->healthCode = HEALTH_OK;
    uint64_t disks = 0, parity = 0;
    inv::forEachMember(diskNodes, [&](void *record) {
        ++disks;
        // A disk named by the layout but absent from the disk list has no
        // record: it counts as a member and adds nothing else.
        auto *d = static_cast<const inv::DiskFields *>(record);
        if (!d) return true;
        // The first state listed in kRaidStates decides and later disks cannot change it. With
        // "Empty", "zeroing", "broken" in that order, the first disk only degrades the group, the
        // second sets EXTENT_STATUS_READYING and the third is skipped; health is already degraded
        // by then.
        if (r->extentStatus == EXTENT_STATUS_NONE && !sameNoCase(d->raidState, "present")) {
            r->healthCode = HEALTH_DEGRADED;
            for (const StateCode &s : kRaidStates)
                if (sameNoCase(d->raidState, s.state)) r->extentStatus = s.code;
        }
        if (sameNoCase(d->raidType, "parity") || sameNoCase(d->raidType, "dparity")) ++parity;
        r->totalBlocks += d->physicalBlocks;
        if (sameNoCase(d->raidType, "data")) r->dataBlocks += d->physicalBlocks;
        return true;
    });
    r->diskCount = clampU16(disks);
    r->parityDiskCount = clampU16(parity);
    return r;
}

// Sums blocks over the RAID groups, but takes the lowest parity count and a duplicate-free list of
// their extent codes. The group names are copied, so the plex does not depend on the RAIDInfo
// records afterwards.
WBEMULDARI_API PlexInfo *getPlexInfoVREX(const char *name, WSIList *raidGroupNodes, ULDARStatus *status) {
    static const char kFn[] = "getPlexInfoVREX";
    auto *p = static_cast<PlexInfo *>(wsicalloc(1, sizeof(PlexInfo)));
    if (!p || !inv::copyText(&p->name, name)) {
        freePlexInfo(p);
        fail(status, "PlexInfo:Insufficient Memory", kFn);
        return nullptr;
    }
    p->extentStatus = WSIList_new();
    p->raidGroupNames = WSIList_new();
    bool ok = p->extentStatus && p->raidGroupNames;
    uint64_t groups = 0;
    bool first = true;
    inv::forEachMember(raidGroupNodes, [&](void *record) {
        ++groups;
        auto *r = static_cast<RAIDInfo *>(record);
        if (!r) return true;
        char *n = wsistrdup(r->name ? r->name : "");
        ok = n && WSIList_append(p->raidGroupNames, n);
        if (!ok) {
            wsifree(n);
            return false;
        }
        ok = addExtentStatusStateUnique(r->extentStatus, p->extentStatus);
        // Keeps the minimum: groups with 2 and 1 parity disks give 1. The first flag is needed
        // because the zero-filled field would otherwise win against any group.
        if (first || r->parityDiskCount < p->parityDiskCount) p->parityDiskCount = r->parityDiskCount;
        first = false;
        p->totalBlocks += r->totalBlocks;
        p->dataBlocks += r->dataBlocks;
        return ok;
    });
    // A plex without RAID groups would have no code at all, so it reports EXTENT_STATUS_READYING.
    if (ok && groups == 0) ok = addExtentStatusStateUnique(EXTENT_STATUS_READYING, p->extentStatus);
    if (!ok) {
        freePlexInfo(p);
        fail(status, "PlexInfo:Insufficient memory", kFn);
        return nullptr;
    }
    p->raidGroupCount = clampU16(groups);
    // The weakest group decides: a minimum of 1 or more is healthy, 0 is degraded. A plex without
    // groups keeps 0 and so is degraded too.
    p->healthCode = p->parityDiskCount > 0 ? HEALTH_OK : HEALTH_DEGRADED;
    return p;
}

// Builds the first aggregate whose name passes the filter. plexNodes is applied to that one
// without a check, so the caller must pass the nodes of the same aggregate. Finding no match is a
// failure, not an empty result.
WBEMULDARI_API AggregateInfo *getAggregateInfoVREX(Element *reply, const char *nameFilter,
                                                   WSIList *plexNodes, ULDARStatus *status) {
    static const char kFn[] = "getAggregateInfoVREX";
    Element *list = reply ? getChildElement(reply, "aggregates") : nullptr;
    if (!list) {
        fail(status, "AggregateInfo:Aggregate list info is NULL", kFn);
        return nullptr;
    }
    ElementIterator *it = _createIterator(list, __FILE__, __LINE__);
    if (!it) {
        fail(status, "AggregateInfo: Iterator creation failed", kFn);
        return nullptr;
    }
    AggregateInfo *built = nullptr;
    // The status is tested before the iterator moves, so a status that has already failed on entry
    // builds nothing.
    for (Element *e; !built && !checkStatus(status) && (e = getNextElement(it));) {
        // Checked ahead of the name filter, so an entry without a uuid ends the search even when
        // another aggregate is wanted.
        if (!getStringElement(e, "uuid")) {
            fail(status, "AggregateInfo:'uuid' tag is NULL", kFn);
            break;
        }
        const char *name = getStringElement(e, "name");
        if (!name) {
            fail(status, "AggregateInfo:'name' tag is NULL", kFn);
            break;
        }
        if (!passesStringFilter(nameFilter, name)) continue;
        built = buildAggregate(e, plexNodes, status);
        if (!built) break;
    }
    // The loop is left by break, not return, so that the iterator is released on failures too.
    releaseIterator(it);
    // Posted only when nothing failed earlier, which keeps the more exact message.
    if (!built && !checkStatus(status)) fail(status, "AggregateInfo:Aggregate does not exist in VREX results", kFn);
    return built;
}

WBEMULDARI_API void freeAggregate(AggregateInfo *a) {
    if (!a) return;
    wsifree(a->name);
    wsifree(a->uuid);
    wsifree(a->mirrorStatus);
    wsifree(a->state);
    WSIList_free(a->extentStatus, freeText);
    wsifree(a);
}

WBEMULDARI_API void freeAggregateInfo(WSIList *aggregates) {
    WSIList_free(aggregates, [](void *a) { freeAggregate(static_cast<AggregateInfo *>(a)); });
}

// Null means no list or no memory; copyAggregate tests the source list first to tell the two
// apart.
WBEMULDARI_API WSIList *copyAggregateExtentStatus(const AggregateInfo *a) {
    return a && a->extentStatus ? WSIList_copy(a->extentStatus, copyCode, freeText) : nullptr;
}

// Moves the list to the caller, who must free it; the record is left with null, so freeAggregate
// will not free it again.
WBEMULDARI_API WSIList *yankAggregateExtentStatus(AggregateInfo *a) {
    return a ? std::exchange(a->extentStatus, nullptr) : nullptr;
}

WBEMULDARI_API void freePlexInfo(PlexInfo *p) {
    if (!p) return;
    wsifree(p->name);
    WSIList_free(p->extentStatus, freeText);
    WSIList_free(p->raidGroupNames, freeText);
    wsifree(p);
}

WBEMULDARI_API void freeRAIDInfo(RAIDInfo *r) {
    if (!r) return;
    wsifree(r->name);
    wsifree(r);
}

}  // extern "C"

namespace inv {

AggregateInfo *copyAggregate(const AggregateInfo *a) {
    auto *c = static_cast<AggregateInfo *>(wsicalloc(1, sizeof(AggregateInfo)));
    if (!c) return nullptr;
    *c = *a;
    // The struct assignment made these point at the source's memory. They must be null before
    // anything can fail, or freeAggregate would free the strings and codes of the original.
    c->name = c->uuid = c->mirrorStatus = c->state = nullptr;
    c->extentStatus = nullptr;
    bool ok = copyText(&c->name, a->name) && copyText(&c->uuid, a->uuid) &&
              copyText(&c->mirrorStatus, a->mirrorStatus) && copyText(&c->state, a->state);
    // A source without a list is copied as such and is not a failure.
    if (ok && a->extentStatus) ok = (c->extentStatus = copyAggregateExtentStatus(a)) != nullptr;
    if (!ok) {
        freeAggregate(c);
        return nullptr;
    }
    return c;
}

PlexInfo *copyPlex(const PlexInfo *p) {
    auto *c = static_cast<PlexInfo *>(wsicalloc(1, sizeof(PlexInfo)));
    if (!c) return nullptr;
    *c = *p;
    // Cleared for the same reason as in copyAggregate: freePlexInfo must not reach the source's
    // name or lists.
    c->name = nullptr;
    c->extentStatus = c->raidGroupNames = nullptr;
    bool ok = copyText(&c->name, p->name);
    if (ok && p->extentStatus) ok = (c->extentStatus = WSIList_copy(p->extentStatus, copyCode, freeText));
    if (ok && p->raidGroupNames)
        ok = (c->raidGroupNames = WSIList_copy(p->raidGroupNames, copyTextElement, freeText));
    if (!ok) {
        freePlexInfo(c);
        return nullptr;
    }
    return c;
}

RAIDInfo *copyRAID(const RAIDInfo *r) {
    auto *c = static_cast<RAIDInfo *>(wsicalloc(1, sizeof(RAIDInfo)));
    if (!c) return nullptr;
    *c = *r;
    // Detached from the source before copyText can fail and freeRAIDInfo runs.
    c->name = nullptr;
    if (!copyText(&c->name, r->name)) {
        freeRAIDInfo(c);
        return nullptr;
    }
    return c;
}

}  // namespace inv
