// One storage system's cache entry filled directly through the cache-entry
// structures, as a build would leave it, for the tests of the cached getters.
#pragma once

#include <gtest/gtest.h>

#include "cache/device_nodes.h"
#include "support/hand_filled_cache.h"
#include "registry/filer.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/volumes.h"

namespace testing_support {

class CachedEntry {
public:
    explicit CachedEntry(bool clusterMode = false) {
        // Volume records go with their nodes like every other kind's.
        if (!deviceKindDescriptor(DEVICE_KIND_VOLUME)->freeRecord)
            setDeviceKindRecordFree(DEVICE_KIND_VOLUME,
                                    [](void *v) { freeVolume(static_cast<VolumeInfo *>(v)); });
        testing_support::startHandFilledCache();
        ULDARStatus st = {1, nullptr};
        filer = createFiler(&st, "cached-1", "127.0.0.1", "root", "none", "1", "0", "0",
                            clusterMode ? "1" : "0");
        clearULDARStatus(&st);
    }
    ~CachedEntry() {
        stopFilerCache();
        freeFiler(filer);
    }
    CachedEntry(const CachedEntry &) = delete;
    CachedEntry &operator=(const CachedEntry &) = delete;

    // Runs fn(entry) with the entry held.
    template <typename F>
    void edit(F fn) {
        ULDARStatus st = {1, nullptr};
        CachedFilerEntry *e = FilerCache_lockEntry(filer, &st);
        ASSERT_NE(e, nullptr) << (st.message ? st.message : "");
        fn(e);
        FilerCache_releaseEntry();
    }

    // A node of kind holding record (named by name, a text inside it); NULL
    // record: a name-only node.
    DeviceNode *add(int kind, void *record, const char *name, DeviceNode *parent = nullptr) {
        DeviceNode *n = nullptr;
        edit([&](CachedFilerEntry *e) {
            ULDARStatus st = {1, nullptr};
            n = record ? addCompleteDeviceNode(record, const_cast<char *>(name), kind, parent,
                                               &e->deviceLists, &st)
                       : addNamedDeviceNode(name, kind, parent, &e->deviceLists, &st);
            clearULDARStatus(&st);
        });
        return n;
    }

    Filer *filer = nullptr;
};

}  // namespace testing_support
