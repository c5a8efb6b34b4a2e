// A running device cache holding one storage system's entry, whose device
// lists a test fills directly, the way a build leaves them. Records handed in
// belong to the cache from then on.
#pragma once

#include <gtest/gtest.h>

#include "cache/device_nodes.h"
#include "support/hand_filled_cache.h"
#include "inventory/filesystems.h"
#include "inventory/shares.h"
#include "inventory/volumes.h"
#include "registry/filer.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/cache_entries.h"

namespace inventory_test {

class CachedSystem {
public:
    explicit CachedSystem(bool cluster, const char *systemId = "CACHED-1") {
        testing_support::startHandFilledCache();
        ULDARStatus st{1, nullptr};
        filer_ = createFiler(&st, systemId, "127.0.0.1", "root", "unused", "1", "0", "0", cluster ? "1" : "0");
        clearULDARStatus(&st);
        EXPECT_NE(filer_, nullptr);
    }
    ~CachedSystem() {
        stopFilerCache();
        freeFiler(filer_);
    }
    CachedSystem(const CachedSystem &) = delete;
    CachedSystem &operator=(const CachedSystem &) = delete;

    Filer *filer() { return filer_; }

    // Adds a complete node under parent (may be NULL) to the entry.
    DeviceNode *add(int kind, void *record, char *name, DeviceNode *parent) {
        ULDARStatus st{1, nullptr};
        CachedFilerEntry *e = FilerCache_lockEntry(filer_, &st);
        EXPECT_NE(e, nullptr);
        DeviceNode *n = e ? addCompleteDeviceNode(record, name, kind, parent, &e->deviceLists, &st) : nullptr;
        if (e) FilerCache_releaseEntry();
        EXPECT_NE(n, nullptr);
        clearULDARStatus(&st);
        return n;
    }
    DeviceNode *aggregate(const char *name, const char *uuid) {
        auto *a = static_cast<AggregateInfo *>(wsicalloc(1, sizeof(AggregateInfo)));
        a->name = wsistrdup(name);
        a->uuid = wsistrdup(uuid);
        return add(DEVICE_KIND_AGGREGATE, a, a->name, nullptr);
    }
    // A volume with a junction path (cluster mode) or without one.
    DeviceNode *volume(const char *name, const char *uuid, DeviceNode *aggregate = nullptr,
                       const char *junction = nullptr, int32_t type = 1, uint8_t vaultlock = 0) {
        VolumeInfo *v = inv::newVolumeRecord();
        v->name = wsistrdup(name);
        v->uuid = wsistrdup(uuid);
        v->state = wsistrdup("online");
        v->junctionPath = junction ? wsistrdup(junction) : nullptr;
        v->type = type;
        v->isVaultlock = vaultlock;
        return add(DEVICE_KIND_VOLUME, v, v->name, aggregate);
    }
    // The local file system of a volume node (dir NULL: the whole volume).
    DeviceNode *localFS(DeviceNode *volume, const char *dir) {
        LocalFSInfo *fs = inv::newLocalFS(static_cast<VolumeInfo *>(volume->record), dir);
        EXPECT_NE(fs, nullptr);
        return add(DEVICE_KIND_LOCAL_FS, fs, fs->absolutePath, volume);
    }
    DeviceNode *share(DeviceNode *fs, ShareInfo *s) { return add(DEVICE_KIND_SHARE, s, s->name, fs); }
    DeviceNode *nameOnly(int kind, const char *name, DeviceNode *parent) {
        ULDARStatus st{1, nullptr};
        CachedFilerEntry *e = FilerCache_lockEntry(filer_, &st);
        DeviceNode *n = addNamedDeviceNode(name, kind, parent, &e->deviceLists, &st);
        FilerCache_releaseEntry();
        return n;
    }
    void setRootVolume(const char *name) {
        ULDARStatus st{1, nullptr};
        CachedFilerEntry *e = FilerCache_lockEntry(filer_, &st);
        wsifree(e->deviceLists.rootVolumeName);
        e->deviceLists.rootVolumeName = wsistrdup(name);
        FilerCache_releaseEntry();
    }

    // Runs fn(entry) with the entry held, for what the helpers above do not fill.
    template <class F>
    void edit(F fn) {
        ULDARStatus st{1, nullptr};
        CachedFilerEntry *e = FilerCache_lockEntry(filer_, &st);
        EXPECT_NE(e, nullptr);
        clearULDARStatus(&st);
        if (!e) return;
        fn(e);
        FilerCache_releaseEntry();
    }

private:
    Filer *filer_ = nullptr;
};

}  // namespace inventory_test
