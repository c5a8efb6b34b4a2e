// Test helpers for the share, file-system, qtree, quota and snapshot suites:
// a list's records as a vector, an owned list, and texts that may be NULL.
#pragma once

#include <string>
#include <vector>

#include "foundation/platform.h"
#include "wbemuldari/list.h"

namespace inventory_test {

template <class T>
std::vector<T *> recordsOf(const WSIList *list) {
    std::vector<T *> out;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p))
        out.push_back(static_cast<T *>(WSIList_getElement(p)));
    return out;
}

// A list freed with its records at the end of a scope.
template <class T, void (*FreeRecord)(T *)>
struct RecordList {
    WSIList *l = nullptr;
    RecordList() : l(WSIList_new()) {}
    explicit RecordList(WSIList *list) : l(list) {}
    RecordList(const RecordList &) = delete;
    RecordList &operator=(const RecordList &) = delete;
    ~RecordList() {
        if (l) WSIList_free(l, [](void *e) { FreeRecord(static_cast<T *>(e)); });
    }
    std::vector<T *> records() const { return recordsOf<T>(l); }
};

inline std::string orNull(const char *s) { return s ? s : "(null)"; }

// Runs attempt with the nth allocation through the memory wrappers failing,
// for n = 1, 2, ..., until `quiet` attempts in a row succeed (then no
// allocation of the call is left untried). attempt returns true on success
// and checks itself that a failure left nothing half made. Returns the number
// of attempts.
template <class Attempt>
int failEachAllocation(Attempt attempt, int quiet = 25, int limit = 20000) {
    int streak = 0, n = 1;
    for (; n < limit && streak < quiet; ++n) {
        wsi::failAllocationAt(n);
        bool ok = attempt();
        wsi::failAllocationAt(0);
        streak = ok ? streak + 1 : 0;
    }
    return n;
}

}  // namespace inventory_test
