// Cache entries: the unbuilt entry, the list lock, the walks over kind lists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cache/device_nodes.h"
#include "cache/entries.h"
#include "cache/monitor.h"
#include "foundation/platform.h"
#include "registry/filer.h"
#include "support/sink_capture.h"

namespace {

// Deleter that hands a Filer back through freeFiler, so a test that an ASSERT ends early still
// frees the ones it made.
struct FilerFree {
    void operator()(Filer *f) const { freeFiler(f); }
};
using FilerPtr = std::unique_ptr<Filer, FilerFree>;

// Type "0" gives the unclustered system and "1" the clustered one. A failed creation is only
// recorded as an EXPECT failure: the caller still gets a pointer, and it is null.
FilerPtr makeFiler(const char *id, const char *filerType = "0") {
    ULDARStatus st = {1, nullptr};
    Filer *f = createFiler(&st, id, "127.0.0.1", "root", "secret", "443", "0", "0", filerType);
    EXPECT_NE(f, nullptr) << (st.message ? st.message : "");
    // Comes after the check above, which still reads the message out of the status.
    clearULDARStatus(&st);
    return FilerPtr(f);
}

// A record of the test's own that knows when it is freed.
struct TestRecord {
    // Released with wsifree, so it has to come from wsistrdup.
    char *name;
    // Counter owned by the fixture; it must outlive the record, because the free writes through
    // it.
    int *freed;
};
// Takes a void pointer because it is installed as the record free of every device kind. That makes
// it valid only for nodes whose record is a TestRecord.
void freeTestRecord(void *r) {
    auto *t = static_cast<TestRecord *>(r);
    ++*t->freed;
    wsifree(t->name);
    delete t;
}

// Runs the cache without its monitor and swaps the record free of each device kind for one that
// counts. Records can then be small test structs, and a test can tell from freed_ how many were
// given up.
class CacheEntries : public ::testing::Test {
protected:
    // The record families' own frees are put back afterwards.
    void SetUp() override {
        // Entries here are filled by hand: no monitor may refresh them.
        setCacheMonitorAutostart(false);
        startFilerCache();
        for (int k = 0; k < DEVICE_KIND_COUNT; k++) {
            // The descriptor is shared beyond this fixture, so the old free is kept for TearDown
            // before it is replaced.
            saved_[k] = deviceKindDescriptor(k)->freeRecord;
            setDeviceKindRecordFree(k, freeTestRecord);
        }
    }
    void TearDown() override {
        // The cache stops while the counting free is still installed; putting the old ones back
        // first would hand any TestRecord left in it to a free meant for another type.
        stopFilerCache();
        setCacheMonitorAutostart(true);
        for (int k = 0; k < DEVICE_KIND_COUNT; k++) setDeviceKindRecordFree(k, saved_[k]);
    }
    DeviceRecordFree saved_[DEVICE_KIND_COUNT] = {};
    // Adds a complete node, one with a record behind it, as opposed to the name-only nodes of
    // addNamedDeviceNode. From here on the record is released through the node, by freeTestRecord.
    DeviceNode *add(FilerDeviceLists *lists, int kind, const char *name, DeviceNode *parent) {
        auto *r = new TestRecord{wsistrdup(name), &freed_};
        ULDARStatus st = {1, nullptr};
        DeviceNode *n = addCompleteDeviceNode(r, r->name, kind, parent, lists, &st);
        EXPECT_NE(n, nullptr);
        return n;
    }
    // gtest builds a new fixture object for each test, so the count starts at zero every time.
    int freed_ = 0;
};

// OLDER is put in the list first, because with an empty list the front would prove nothing about
// where a new entry goes.
TEST_F(CacheEntries, UnseenSystemGetsUnbuiltEntryAtTheFront) {
    FilerPtr older = makeFiler("OLDER"), seven = makeFiler("F1"), cluster = makeFiler("C1", "1");
    ULDARStatus st = {1, nullptr};
    ASSERT_NE(FilerCache_lockEntry(older.get(), &st), nullptr);
    FilerCache_releaseEntry();

    struct Expect {
        Filer *filer;
        int major, minor;
    } cases[] = {{seven.get(), 7, 3}, {cluster.get(), 8, 2}};
    for (const Expect &c : cases) {
        CachedFilerEntry *e = FilerCache_lockEntry(c.filer, &st);
        ASSERT_NE(e, nullptr) << st.message;
        // A second hold by the same thread. The release two lines down gives back only this one,
        // so e stays protected until the release at the end of the loop body.
        WSIList *entries = lockCachedFilers(&st);
        EXPECT_EQ(WSIList_getFirstElement(entries, 0, nullptr), e);
        FilerCache_releaseEntry();
        EXPECT_NE(e->filer, c.filer);  // an own copy
        EXPECT_STREQ(e->filer->systemId, c.filer->systemId);
        EXPECT_EQ(e->cached + e->refreshInProgress + e->refreshed, 0);
        EXPECT_EQ(e->lastRefresh, 0);
        for (int k = 0; k < DEVICE_KIND_COUNT; k++) {
            ASSERT_NE(FilerCache_getCurrentDevices(k, e), nullptr);
            EXPECT_TRUE(WSIList_isEmpty(FilerCache_getCurrentDevices(k, e)));
        }
        // Kinds run from 0 to DEVICE_KIND_COUNT - 1, so the count itself is the first value out of
        // range and must give null.
        EXPECT_EQ(FilerCache_getCurrentDevices(DEVICE_KIND_COUNT, e), nullptr);
        FilerSpecificData *d = FilerCache_getFilerSpecificData(e);
        EXPECT_EQ(d->versionText, nullptr);
        // With no version text yet, the numbers depend on the type alone: 7.3 for type 0 and 8.2
        // for type 1.
        EXPECT_EQ(d->majorVersion, c.major);
        EXPECT_EQ(d->minorVersion, c.minor);
        EXPECT_EQ(d->thirdVersion, 0);
        EXPECT_EQ(d->clustered, c.filer->filerType);
        EXPECT_EQ(d->maxVolumes, 200);
        EXPECT_EQ(d->maxLuns, 1048);
        const int32_t raid[9] = {1, 0, 0, 2, 0, 0, 3, 0, 0};
        for (int i = 0; i < 9; i++) EXPECT_EQ(d->raidGroupSizes[i], raid[i]) << i;
        ASSERT_NE(d->sysInfo, nullptr);
        EXPECT_STREQ(d->sysInfo->systemModel, "unknown");
        EXPECT_STREQ(d->sysInfo->systemId, c.filer->systemId);
        ASSERT_NE(d->cfStatus, nullptr);
        // ERROR is the starting state of an entry that was not refreshed yet; the lookup itself
        // succeeded, as the status check after the loop confirms.
        EXPECT_STREQ(d->cfStatus->state, "ERROR");
        EXPECT_EQ(d->cifsServerInfo, nullptr);
        EXPECT_EQ(d->fcTargetPorts, nullptr);
        EXPECT_EQ(d->hasSpares + d->fcpStatus + d->iscsiStatus + d->nfsStatus, 0);
        FilerCache_releaseEntry();
    }
    EXPECT_TRUE(checkStatus(&st) == 0);
}

// B is added in between and goes to the front, so the lookup of FILER-A has to walk past it to
// reach filer-a. A comparison that minded case would leave three entries instead of two.
TEST_F(CacheEntries, IdentifiersDifferingInCaseReachOneEntry) {
    FilerPtr lower = makeFiler("filer-a"), upper = makeFiler("FILER-A"), other = makeFiler("B");
    ULDARStatus st = {1, nullptr};
    CachedFilerEntry *a = FilerCache_lockEntry(lower.get(), &st);
    FilerCache_releaseEntry();
    CachedFilerEntry *b = FilerCache_lockEntry(other.get(), &st);
    FilerCache_releaseEntry();
    CachedFilerEntry *c = FilerCache_lockEntry(upper.get(), &st);
    FilerCache_releaseEntry();
    EXPECT_EQ(a, c);
    EXPECT_NE(a, b);
    WSIList *entries = lockCachedFilers(&st);
    EXPECT_EQ(WSIList_getLength(entries), 2);
    FilerCache_releaseEntry();
}

// Whether another thread can take the list lock now (it gives up after a while).
bool otherThreadCanLock() {
    std::atomic<bool> got{false};
    std::thread t([&] {
        ULDARStatus st = {1, nullptr};
        // Either outcome of the lookup is fine; reaching it is the point.
        if (lockCachedFilers(&st)) FilerCache_releaseEntry();
        clearULDARStatus(&st);
        got = true;
    });
    // At most 500 waits of 10 ms, about five seconds, before the lock counts as stuck.
    for (int i = 0; i < 500 && !got; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Copied before the release below, which lets the thread finish and set got after all.
    bool result = got;
    if (!result) {
        // Works only if the stuck hold belongs to the calling thread, and drops just one hold;
        // without it the join would wait forever.
        FilerCache_releaseEntry();  // let the thread finish before it is joined
    }
    t.join();
    return result;
}

// A plain TEST, since the fixture would start the cache. A null result means that the caller holds
// nothing and must not release.
TEST(CacheNotRunning, LockFailsAndIsNotHeld) {
    testing_support::SinkCapture sinks;
    FilerPtr f = makeFiler("F1");
    ULDARStatus st = {1, nullptr};
    EXPECT_EQ(FilerCache_lockEntry(f.get(), &st), nullptr);
    EXPECT_STREQ(st.message, "Filer Cache: Filer cache is not running");
    bool posted = false;
    for (const auto &w : sinks.warningLines())
        posted |= w.source == "Filer Cache: " && w.message == "Filer Cache: Filer cache is not running";
    EXPECT_TRUE(posted);
    // Has to be asked from another thread: the lock is reentrant, so this one would get in even if
    // the failed lookup had kept a hold.
    EXPECT_TRUE(otherThreadCanLock());
    clearULDARStatus(&st);

    // After a stop as well, and the entries are gone.
    setCacheMonitorAutostart(false);
    // Autostart is off just around the start, so that no monitor thread comes up with the cache.
    startFilerCache();
    setCacheMonitorAutostart(true);
    ASSERT_NE(FilerCache_lockEntry(f.get(), &st), nullptr);
    FilerCache_releaseEntry();
    stopFilerCache();
    EXPECT_EQ(FilerCache_lockEntry(f.get(), &st), nullptr);
    EXPECT_STREQ(st.message, "Filer Cache: Filer cache is not running");
    clearULDARStatus(&st);
}

// The main thread takes two holds and writes 7 before the first release and 9 before the second.
// Had the other thread been let in after one release, it would see 7 and released still false.
TEST_F(CacheEntries, LockIsHeldUntilReleaseAndReentrant) {
    FilerPtr f = makeFiler("F1");
    ULDARStatus st = {1, nullptr};
    CachedFilerEntry *e = FilerCache_lockEntry(f.get(), &st);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(FilerCache_lockEntry(f.get(), &st), e);  // the same thread again

    std::atomic<bool> trying{false}, released{false};
    // Stays -1 if the other thread never gets as far as reading; -2 means that its lookup returned
    // null.
    std::atomic<int> seenCached{-1};
    std::atomic<bool> releasedFirst{false};
    std::thread other([&] {
        ULDARStatus s = {1, nullptr};
        trying = true;
        CachedFilerEntry *mine = FilerCache_lockEntry(f.get(), &s);
        releasedFirst = released.load();
        seenCached = mine ? mine->cached : -2;
        if (mine) FilerCache_releaseEntry();
        clearULDARStatus(&s);
    });
    while (!trying) std::this_thread::yield();
    // trying is set just before the lock call, so the pause gives the thread time to block in it.
    // A pause too short could only hide an error, not cause a failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e->cached = 7;
    FilerCache_releaseEntry();  // one hold still remains
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e->cached = 9;
    // Set before the last release; afterwards the other thread could already be in and read false.
    released = true;
    FilerCache_releaseEntry();
    other.join();
    EXPECT_TRUE(releasedFirst);
    EXPECT_EQ(seenCached, 9);
}

// Fails the first allocation of a lookup, then the second, and so on, until n lies beyond the last
// one and the lookup succeeds. Each failed round must leave the list as empty as before, so the
// next starts from the same state.
TEST_F(CacheEntries, FailedAllocationLeavesNoEntryAndNoLock) {
    FilerPtr f = makeFiler("F1");
    testing_support::SinkCapture sinks;
    for (long n = 1;; n++) {
        ULDARStatus st = {1, nullptr};
        wsi::failAllocationAt(n);
        CachedFilerEntry *e = FilerCache_lockEntry(f.get(), &st);
        // Switched off at once, so that the checks below and the helper thread can allocate.
        wsi::failAllocationAt(0);
        if (e) {
            FilerCache_releaseEntry();
            // Success first at n = 4 or later shows that at least three separate allocations were
            // made to fail.
            EXPECT_GT(n, 3);
            break;
        }
        ASSERT_NE(st.message, nullptr);
        EXPECT_NE(std::string(st.message).find("Insufficient memory"), std::string::npos) << n;
        clearULDARStatus(&st);
        WSIList *entries = lockCachedFilers(&st);
        ASSERT_NE(entries, nullptr);
        EXPECT_TRUE(WSIList_isEmpty(entries)) << n;
        FilerCache_releaseEntry();
        // The own hold is released first, so a lock still taken here can only come from the failed
        // lookup.
        ASSERT_TRUE(otherThreadCanLock()) << n;
    }
}

// Builds a small tree in local lists: vol0 has a LUN, a file system and a quota as members, and
// the share hangs below the file system. Deleting vol0 must reach all of them, but not its parent
// aggregate.
TEST_F(CacheEntries, WalksPassDeletedNodesBy) {
    FilerDeviceLists lists{};
    ULDARStatus st = {1, nullptr};
    setFilerDeviceListsToDefaults(&lists, &st);
    ASSERT_EQ(checkStatus(&st), 0);
    DeviceNode *aggr = add(&lists, DEVICE_KIND_AGGREGATE, "aggr0", nullptr);
    DeviceNode *vol = add(&lists, DEVICE_KIND_VOLUME, "vol0", aggr);
    DeviceNode *lun = add(&lists, DEVICE_KIND_LUN, "/vol/vol0/l1", vol);
    DeviceNode *fs = add(&lists, DEVICE_KIND_LOCAL_FS, "/vol/vol0", vol);
    add(&lists, DEVICE_KIND_SHARE, "share1", fs);
    DeviceNode *quota = addNamedDeviceNode("/vol/vol0/q", DEVICE_KIND_QUOTA, vol, &lists, &st);
    ASSERT_NE(quota, nullptr);
    // A volume names its aggregate as parent without being its member.
    EXPECT_EQ(vol->parent, aggr);
    EXPECT_EQ(countValidNodes(aggr->members), 0);
    EXPECT_EQ(countValidNodes(vol->members), 3);
    EXPECT_EQ(lun->parent, vol);
    EXPECT_EQ(findDeviceNodeByName("VOL0", lists.devices[DEVICE_KIND_VOLUME]), vol);

    unlinkDeviceNode(vol);
    deleteDeviceNode(vol);
    EXPECT_EQ(freed_, 4);  // volume, LUN, file system, share; the name-only quota has none
    const int emptied[] = {DEVICE_KIND_VOLUME, DEVICE_KIND_LUN, DEVICE_KIND_LOCAL_FS,
                           DEVICE_KIND_SHARE, DEVICE_KIND_QUOTA};
    for (int k : emptied) {
        WSIList *list = lists.devices[k];
        EXPECT_EQ(WSIList_getLength(list), 1) << k;  // the deleted node stays
        EXPECT_EQ(firstValidNode(list), nullptr) << k;
        EXPECT_EQ(countValidNodes(list), 0) << k;
        // Read straight from the list, since the valid-node walk would skip it.
        auto *n = static_cast<DeviceNode *>(WSIList_getFirstElement(list, 0, nullptr));
        EXPECT_EQ(n->kind, DEVICE_KIND_DELETED);
        EXPECT_STREQ(n->name, ">>Deleted Node<<");
        EXPECT_EQ(n->descriptor, nullptr);
        EXPECT_EQ(n->record, nullptr);
        EXPECT_EQ(n->members, nullptr);
        EXPECT_EQ(n->valid, 0);
    }
    // The text matches the name of the deleted node exactly, so only its being invalid keeps it
    // from being found.
    EXPECT_EQ(findDeviceNodeByName(">>Deleted Node<<", lists.devices[DEVICE_KIND_VOLUME]), nullptr);
    // A valid node behind deleted ones is still found by the walk.
    DeviceNode *vol1 = add(&lists, DEVICE_KIND_VOLUME, "vol1", nullptr);
    WSIList *p = firstValidNode(lists.devices[DEVICE_KIND_VOLUME]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(WSIList_getElement(p), vol1);
    EXPECT_EQ(nextValidNode(p), nullptr);
    freeFilerDeviceLists(&lists);
    // The four from before plus aggr0 and vol1. Deleted nodes have no record left, so they do not
    // count twice.
    EXPECT_EQ(freed_, 6);
}

// The flag belongs to the caller and is shared by its checks: the first name-only node sets it and
// posts the warning, later ones still return 1 but stay silent. A complete node returns 0 and
// leaves it alone.
TEST_F(CacheEntries, NameOnlyNodesWarnOncePerFlag) {
    testing_support::SinkCapture sinks;
    FilerDeviceLists lists{};
    ULDARStatus st = {1, nullptr};
    setFilerDeviceListsToDefaults(&lists, &st);
    DeviceNode *named = addNamedDeviceNode("d1", DEVICE_KIND_DISK, nullptr, &lists, &st);
    DeviceNode *full = add(&lists, DEVICE_KIND_DISK, "d2", nullptr);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->descriptor, deviceKindDescriptor(DEVICE_KIND_DISK));
    int warned = 0;
    EXPECT_EQ(checkNodeIsString(full, &warned, "DiskInfo: "), 0);
    EXPECT_EQ(checkNodeIsString(named, &warned, "DiskInfo: "), 1);
    EXPECT_EQ(checkNodeIsString(named, &warned, "DiskInfo: "), 1);
    // An ASSERT, because the next checks index the first line.
    ASSERT_EQ(sinks.warningLines().size(), 1u);
    EXPECT_EQ(sinks.warningLines()[0].source, "DiskInfo: ");
    EXPECT_EQ(sinks.warningLines()[0].message, "One or more nodes not populated correctly.");
    // Filling the node makes it complete, in place.
    auto *r = new TestRecord{wsistrdup("d1"), &freed_};
    setDeviceNodeRecord(named, DEVICE_KIND_DISK, r->name, r);
    EXPECT_EQ(checkNodeIsString(named, &warned, "DiskInfo: "), 0);
    EXPECT_EQ(findDeviceNodeByName("D1", lists.devices[DEVICE_KIND_DISK]), named);
    freeFilerDeviceLists(&lists);
    // One record each for d1 and d2; the one given to d1 later is freed with its node like the
    // other.
    EXPECT_EQ(freed_, 2);
}

}  // namespace
