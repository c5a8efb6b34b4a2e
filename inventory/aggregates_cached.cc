// Aggregates, plexes and RAID groups copied out of the device cache.
#include "inventory/aggregates.h"
#include "inventory/cached.h"
#include "inventory/readers.h"
#include "wbemuldari/strutil.h"

namespace {

// Answers queries by walking one kind list of the filer's cache entry and deep-copying the records
// that pass the filters. walkCached holds the entry during the walk, so the copies are made inside
// the visitor and stay valid after the release. The caller owns what it gets and frees it with the
// free function of its type. These numbers select the kind list to walk.
constexpr int kKindRAIDGroup = 1;
constexpr int kKindPlex = 2;
constexpr int kKindAggregate = 3;

// The three conditions must all hold; AGGREGATE_TYPE_ANY switches the type test off.
bool matches(const AggregateInfo *a, const char *uuidFilter, const char *nameFilter, int typeKey) {
    return (typeKey == AGGREGATE_TYPE_ANY || a->type == typeKey) && passesStringFilter(uuidFilter, a->uuid) &&
           passesStringFilter(nameFilter, a->name);
}

// A copy of the first cached record of `kind` whose name passes the filter.
template <class T, T *(*Copy)(const T *)>
T *firstNamed(ULDARStatus *status, Filer *filer, int kind, const char *nameFilter, const char *prefix,
              const char *failure, const char *function) {
    T *out = nullptr;
    inv::walkCached(filer, status, kind, prefix, [&](void *record) {
        auto *r = static_cast<T *>(record);
        if (!passesStringFilter(nameFilter, r->name)) return true;
        // Returns false after the first match whether or not the copy worked, so a failed copy is
        // reported and no later record is tried.
        if (!(out = Copy(r))) inv::fail(status, failure, function);
        return false;
    });
    return out;
}

}  // namespace

extern "C" {

// Appends to out and does not empty it. When memory runs out, the copies already appended stay
// there for the caller to free.
WBEMULDARI_API void getAggregateInfo(ULDARStatus *status, Filer *filer, const char *uuidFilter,
                                     const char *nameFilter, int typeKey, int, WSIList *out) {
    static const char kFn[] = "getAggregateInfo";
    if (!out) return;
    inv::walkCached(filer, status, kKindAggregate, "AggregateInfo:", [&](void *record) {
        auto *a = static_cast<AggregateInfo *>(record);
        if (!matches(a, uuidFilter, nameFilter, typeKey)) return true;
        AggregateInfo *c = inv::copyAggregate(a);
        if (!c || !WSIList_append(out, c)) {
            freeAggregate(c);
            inv::fail(status, "AggregateInfo:Insufficient memory", kFn);
            return false;
        }
        return true;
    });
}

// Answers only for a unique match: none, or two and more, give null without a failure being set
// here.
WBEMULDARI_API AggregateInfo *findAggregateInfo(ULDARStatus *status, Filer *filer, const char *uuidFilter,
                                                const char *nameFilter, int typeKey) {
    WSIList *found = WSIList_new();
    if (!found) {
        inv::fail(status, "Insufficient memory", "findAggregateInfo");
        return nullptr;
    }
    getAggregateInfo(status, filer, uuidFilter, nameFilter, typeKey, 0, found);
    AggregateInfo *one = nullptr;
    if (!checkStatus(status) && WSIList_getLength(found) == 1) {
        WSIList *first = WSIList_getFirst(found);
        // Taken out of the list first, so that freeAggregateInfo below frees the list but not the
        // returned record.
        one = static_cast<AggregateInfo *>(WSIList_removeIter(&first));
    }
    freeAggregateInfo(found);
    return one;
}

WBEMULDARI_API PlexInfo *getPlexInfo(ULDARStatus *status, Filer *filer, const char *nameFilter) {
    return firstNamed<PlexInfo, inv::copyPlex>(status, filer, kKindPlex, nameFilter, "PlexInfo:",
                                               "PlexInfo:Insufficient memory", "getPlexInfo");
}

WBEMULDARI_API RAIDInfo *getRAIDInfo(ULDARStatus *status, Filer *filer, const char *nameFilter) {
    return firstNamed<RAIDInfo, inv::copyRAID>(status, filer, kKindRAIDGroup, nameFilter, "RaidInfo:",
                                               "Insufficient memory", "getRAIDInfo");
}

}  // extern "C"
