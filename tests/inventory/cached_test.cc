// The cached getters of system information, aggregates, plexes, RAID groups
// and volumes, over cache entries that the test fills directly.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform.h"
#include "inventory/cache_fixture.h"
#include "support/sink_capture.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/system.h"
#include "wbemuldari/volumes.h"

using inventory_test::CacheRunning;
using inventory_test::CachedSystem;
using inventory_test::Status;

namespace {

// Fills one storage system's cache entry by hand, then checks what the getters give back: which
// records pass the filters, that results are separate copies, and which defaults and failures come
// out. The record builders make zero-filled records that sys_.add hands to the running cache,
// which frees them when it stops; lists and records returned by a getter are freed by the test.
// Tests on the Cached fixture start from the same prepared entry, while the later suites read an
// entry nobody filled, a stopped cache and a null filer.
std::string text(const char *s) { return s ? s : "(null)"; }

// The record is zero-filled, so fields not set here read as 0 or NULL. The type decides the
// initial version of an unbuilt entry: 0 gives 7.3 and 1 gives 8.2, as CachedUnbuilt expects.
Filer *filerNamed(const char *id, int filerType) {
    Filer *f = static_cast<Filer *>(wsicalloc(1, sizeof(Filer)));
    f->systemId = wsistrdup(id);
    f->hostName = wsistrdup("127.0.0.1");
    f->filerType = filerType;
    return f;
}

// Ties the filer to a scope, so it is released even when an ASSERT leaves the test early. Don't
// copy it: both copies would free the same pointer.
struct OwnedFiler {
    Filer *f;
    ~OwnedFiler() { freeFiler(f); }
};

// The node is later named by the text inside this record, so name must be set before the record is
// added. Once added, the record belongs to the cache and must not be freed by the test.
VolumeInfo *volume(const char *name, const char *uuid, const char *aggr, int type, const char *state) {
    VolumeInfo *v = static_cast<VolumeInfo *>(wsicalloc(1, sizeof(VolumeInfo)));
    v->name = wsistrdup(name);
    v->uuid = wsistrdup(uuid);
    v->aggregateName = wsistrdup(aggr);
    v->type = type;
    v->state = wsistrdup(state);
    v->snapshots = WSIList_new();
    v->plexNames = WSIList_new();
    // 42 and the role below are marks that CopiesAreTheCallersOwn looks for in the copy, to show
    // that plain fields outside the strings are carried over as well.
    v->rawReserve.blocksUsed = 42;
    v->clusterRole = 1;
    return v;
}

AggregateInfo *aggregate(const char *name, const char *uuid, int type) {
    AggregateInfo *a = static_cast<AggregateInfo *>(wsicalloc(1, sizeof(AggregateInfo)));
    a->name = wsistrdup(name);
    a->uuid = wsistrdup(uuid);
    a->type = type;
    a->state = wsistrdup("online");
    a->extentStatus = WSIList_new();
    // Exactly one state goes in, so a copied aggregate must show an extentStatus list of length 1.
    addExtentStatusStateUnique(2, a->extentStatus);
    a->plexCount = 1;
    return a;
}

// Copies the names in list order, so comparisons against the expected vectors check the order of
// the results as well as their content. The strings stay valid after the list is freed.
std::vector<std::string> volumeNames(WSIList *l) {
    std::vector<std::string> n;
    for (WSIList *p = WSIList_getFirst(l); p; p = WSIList_getNext(p))
        n.push_back(static_cast<VolumeInfo *>(WSIList_getElement(p))->name);
    return n;
}

class Cached : public ::testing::Test {
protected:
    // Declaration order matters here. The CachedSystem constructor locks the filer's entry, which
    // needs both a running cache and an existing filer; on teardown the cache stops last.
    CacheRunning cache_;
    OwnedFiler filer_{filerNamed("F1", 0)};
    CachedSystem sys_{filer_.f};

    void SetUp() override {
        // Kind 4 is a volume and kind 3 an aggregate. Three volumes and two aggregates end up
        // complete, and tests further down rely on those totals.
        sys_.add(4, volume("vol0", "u0", "aggr0", 1, "online"));
        sys_.add(4, volume("vol1", "u1", "aggr1", 1, "offline"));
        // The capital letter in the state is deliberate: isVolumeOnline must not accept it.
        sys_.add(4, volume("trad1", "u2", "trad1", 2, "Online"));
        // This node has a name but no record, so getters have nothing to copy from it and log a
        // warning instead.
        sys_.addNameOnly(4, "half");
        // Added and then deleted before the test body runs, so a lookup by this name must find
        // nothing.
        sys_.addDeleted(4, volume("gone", "u9", "aggr0", 1, "online"));
        sys_.add(3, aggregate("aggr0", "a0", 1));
        sys_.add(3, aggregate("trad1", "a1", 2));
        sys_.addNameOnly(3, "aggr9");
    }
};

// The type argument acts as a mask: 1 selects aggregate-held volumes, 2 traditional ones and 3
// both. Text filters ignore case, so "U1" finds u1, and they must all match: "u0" with "vol1"
// yields nothing although each exists.
TEST_F(Cached, VolumesByEveryFilter) {
    struct Case {
        const char *uuid, *name, *aggr;
        int type;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, nullptr, nullptr, 3, {"vol0", "vol1", "trad1"}},
        {nullptr, nullptr, nullptr, 1, {"vol0", "vol1"}},
        {nullptr, nullptr, nullptr, 2, {"trad1"}},
        {"U1", nullptr, nullptr, 3, {"vol1"}},
        {nullptr, "VOL0", nullptr, 3, {"vol0"}},
        {nullptr, nullptr, "Aggr1", 3, {"vol1"}},
        {"u0", "vol1", nullptr, 3, {}},
        {nullptr, "gone", nullptr, 3, {}},
        {nullptr, "half", nullptr, 3, {}},
    };
    for (const Case &c : cases) {
        // A new capture for each case keeps the warning count from carrying over from the case
        // before.
        testing_support::SinkCapture sinks;
        Status st;
        WSIList *out = WSIList_new();
        getVolumeInfo(&st, filer_.f, c.uuid, c.name, c.aggr, c.type, 0, out);
        EXPECT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(volumeNames(out), c.names);
        // Counts only lines with this text, so other warnings don't disturb the check.
        int warnings = 0;
        for (auto &w : sinks.warningLines())
            warnings += w.message.find("One or more nodes not populated correctly.") != std::string::npos;
        EXPECT_EQ(warnings, 1);  // once per call, for the name-only node
        freeVolumeInfo(out);
    }
}

// Frees one copy and looks the same volume up again. Had the getter returned the cached record
// itself, the first free would have destroyed what the second lookup reads.
TEST_F(Cached, CopiesAreTheCallersOwn) {
    Status st;
    VolumeInfo *v = findVolume(filer_.f, "u0", nullptr, 3, &st);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->rawReserve.blocksUsed, 42u);
    EXPECT_EQ(v->clusterRole, 1);
    freeVolume(v);
    // Changing or freeing a copy leaves the cached record.
    v = findVolume(filer_.f, nullptr, "vol0", 3, &st);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(text(v->name), "vol0");
    freeVolume(v);
}

TEST_F(Cached, FindingNothingIsNoFailure) {
    Status st;
    EXPECT_EQ(findVolume(filer_.f, nullptr, "nosuch", 3, &st), nullptr);
    EXPECT_FALSE(st.failed());
    EXPECT_EQ(isVolumeOnline(filer_.f, "nosuch", 3, &st), 0);
    EXPECT_EQ(isVolumeOnline(filer_.f, "u0", 3, &st), 1);
    EXPECT_EQ(isVolumeOnline(filer_.f, "u1", 3, &st), 0);
    EXPECT_EQ(isVolumeOnline(filer_.f, "u2", 3, &st), 0);  // "Online" is not "online"
    // u0 is online but has type 1, so mask 2 leaves it out and the answer is the same 0 as for an
    // unknown volume.
    EXPECT_EQ(isVolumeOnline(filer_.f, "u0", 2, &st), 0);
    EXPECT_FALSE(st.failed());
}

// Makes a different allocation fail on each pass, moving the failure step by step through both
// copying calls. Passes whose number lies beyond the allocations made see no failure and must
// deliver all records.
TEST_F(Cached, LackOfMemoryWhileCopyingFailsTheCall) {
    for (long nth = 1; nth < 60; ++nth) {
        Status st;
        WSIList *vols = WSIList_new(), *aggrs = WSIList_new();
        // Armed only after the lists exist, so their own allocations are not counted.
        wsi::failAllocationAt(nth);
        getVolumeInfo(&st, filer_.f, nullptr, nullptr, nullptr, 3, 0, vols);
        getAggregateInfo(&st, filer_.f, nullptr, nullptr, 3, 0, aggrs);
        // Switched off before the checks and the cleanup, which may allocate too.
        wsi::failAllocationAt(0);
        // What was copied before the failure stays; nothing half-copied does.
        int n = WSIList_getLength(vols) + WSIList_getLength(aggrs);
        if (st.failed()) {
            EXPECT_NE(st.text().find("Insufficient memory"), std::string::npos) << st.text();
            EXPECT_LT(n, 5);
        } else {
            // Three volumes plus two aggregates; the name-only and deleted nodes add nothing.
            EXPECT_EQ(n, 5);
        }
        for (WSIList *p = WSIList_getFirst(vols); p; p = WSIList_getNext(p))
            EXPECT_NE(static_cast<VolumeInfo *>(WSIList_getElement(p))->plexNames, nullptr);
        freeVolumeInfo(vols);
        freeAggregateInfo(aggrs);
    }
}

// Four readers copy volumes and read the version while this thread keeps changing the same entry.
// Readers count problems in an atomic instead of using expectations, and the total is checked once
// they have ended.
TEST_F(Cached, GettersOnSeveralThreadsWhileTheEntryChanges) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                Status st;
                WSIList *out = WSIList_new();
                getVolumeInfo(&st, filer_.f, nullptr, nullptr, nullptr, 3, 0, out);
                // The writer only adds volumes, so a reader must at no time see fewer than the
                // three from SetUp.
                if (st.failed() || WSIList_getLength(out) < 3) ++bad;
                freeVolumeInfo(out);
                // Reset on each round, so a call that stores nothing counts as bad. Before the
                // first write the entry holds its initial version 7, which is also accepted.
                int32_t major = 0;
                getSystemVersion(filer_.f, &st, &major, nullptr, nullptr, nullptr);
                if (major != 7 && major != 8) ++bad;
            }
        });
    for (int i = 0; i < 200; ++i) {
        sys_.setVersion(i % 2 ? 8 : 7, 1, 0, "changing");
        sys_.add(4, volume("more", "m", "aggr0", 1, "online"));
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto &r : readers) r.join();
    EXPECT_EQ(bad, 0);
}

TEST_F(Cached, RootVolumeName) {
    Status st;
    // A root volume not yet known gives NULL without a failure.
    EXPECT_EQ(getRootVolumeName(&st, filer_.f), nullptr);
    EXPECT_FALSE(st.failed());
    sys_.setRootVolumeName("vol0");
    char *root = getRootVolumeName(&st, filer_.f);
    EXPECT_EQ(text(root), "vol0");
    wsifree(root);
}

TEST_F(Cached, AggregatesByTypeAndFilters) {
    struct Case {
        const char *uuid, *name;
        int type;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, nullptr, 3, {"aggr0", "trad1"}},
        {nullptr, nullptr, 1, {"aggr0"}},
        {nullptr, nullptr, 2, {"trad1"}},
        {"A1", nullptr, 3, {"trad1"}},
        {nullptr, "AGGR0", 3, {"aggr0"}},
        {nullptr, "aggr9", 3, {}},
    };
    for (const Case &c : cases) {
        Status st;
        WSIList *out = WSIList_new();
        getAggregateInfo(&st, filer_.f, c.uuid, c.name, c.type, 0, out);
        EXPECT_FALSE(st.failed()) << st.text();
        std::vector<std::string> names;
        for (WSIList *p = WSIList_getFirst(out); p; p = WSIList_getNext(p)) {
            auto *a = static_cast<AggregateInfo *>(WSIList_getElement(p));
            names.push_back(a->name);
            ASSERT_EQ(WSIList_getLength(a->extentStatus), 1);
        }
        EXPECT_EQ(names, c.names);
        freeAggregateInfo(out);
    }
    Status st;
    EXPECT_EQ(findAggregateInfo(&st, filer_.f, nullptr, nullptr, 3), nullptr);  // two match
    EXPECT_FALSE(st.failed());
    // Mask 2 leaves trad1 as the single match, and a single match is what this lookup needs to
    // return a record.
    AggregateInfo *one = findAggregateInfo(&st, filer_.f, nullptr, nullptr, 2);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(text(one->name), "trad1");
    freeAggregate(one);
    EXPECT_EQ(findAggregateInfo(&st, filer_.f, "nosuch", nullptr, 3), nullptr);
    EXPECT_FALSE(st.failed());
}

// Kind 2 is a plex and kind 1 a RAID group. Covers lookup by name regardless of case, copying of
// the nested lists, and a NULL name, which takes the first group that has a record.
TEST_F(Cached, PlexesAndRAIDGroups) {
    PlexInfo *p = static_cast<PlexInfo *>(wsicalloc(1, sizeof(PlexInfo)));
    p->name = wsistrdup("/aggr0/plex0");
    p->extentStatus = WSIList_new();
    p->raidGroupNames = WSIList_new();
    addExtentStatusStateUnique(11, p->extentStatus);
    WSIList_append(p->raidGroupNames, wsistrdup("rg0"));
    p->totalBlocks = 77;
    sys_.add(2, p);
    RAIDInfo *r = static_cast<RAIDInfo *>(wsicalloc(1, sizeof(RAIDInfo)));
    r->name = wsistrdup("/aggr0/plex0/rg0");
    r->dataBlocks = 9;
    // Added before the complete group on purpose, so that the search with a NULL name meets a node
    // without a record first.
    sys_.addNameOnly(1, "/aggr0/plex0/rg1");
    sys_.add(1, r);

    Status st;
    PlexInfo *pc = getPlexInfo(&st, filer_.f, "/AGGR0/plex0");
    ASSERT_NE(pc, nullptr);
    // The cache still holds p, so a different address shows that the caller got a copy.
    EXPECT_NE(pc, p);
    EXPECT_EQ(pc->totalBlocks, 77u);
    EXPECT_EQ(WSIList_getLength(pc->extentStatus), 1);
    EXPECT_EQ(text(static_cast<char *>(WSIList_getFirstElement(pc->raidGroupNames, 0, nullptr))), "rg0");
    freePlexInfo(pc);
    RAIDInfo *rc = getRAIDInfo(&st, filer_.f, nullptr);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->dataBlocks, 9u);  // the name-only group before it is passed over
    freeRAIDInfo(rc);
    EXPECT_EQ(getPlexInfo(&st, filer_.f, "nosuch"), nullptr);
    EXPECT_EQ(getRAIDInfo(&st, filer_.f, "nosuch"), nullptr);
    EXPECT_FALSE(st.failed());
}

TEST_F(Cached, SystemValues) {
    sys_.setVersion(8, 2, 1, "ULDAR Release 8.2.1");
    sys_.setServices(1, 0, 1);
    sys_.setLimits(500, 4096);
    sys_.setCIFSStatus("Started");
    // Three values per RAID type, in the order smallest, default, largest: 1, 8, 26 for raid0,
    // then 2, 8, 14 for raid4 and 3, 16, 28 for raidDP.
    sys_.setRAIDSizes({1, 8, 26, 2, 8, 14, 3, 16, 28});
    Status st;
    int32_t major = 0, minor = 0, third = 0;
    char *version = nullptr;
    getSystemVersion(filer_.f, &st, &major, &minor, &third, &version);
    EXPECT_EQ(major, 8);
    EXPECT_EQ(minor, 2);
    EXPECT_EQ(third, 1);
    EXPECT_EQ(text(version), "ULDAR Release 8.2.1");
    wsifree(version);
    // Every output is optional, so passing none must be accepted.
    getSystemVersion(filer_.f, &st, nullptr, nullptr, nullptr, nullptr);

    EXPECT_EQ(getFCPStatus(filer_.f, &st), 1);
    EXPECT_EQ(getISCSIStatus(filer_.f, &st), 0);
    EXPECT_EQ(getNFSStatus(filer_.f, &st), 1);
    EXPECT_EQ(getMaxVolumes(filer_.f, &st), 500);
    EXPECT_EQ(getMaxLuns(filer_.f, &st), 4096);
    struct Op {
        const char *service;
        int code;
    } ops[] = {{"CIFS", 2}, {"nfs", 2}, {"iSCSI", 5}, {"fcp", 2}, {"ftp", 5}, {nullptr, 0}};
    for (const Op &o : ops) EXPECT_EQ(getServiceOperatingStatus(filer_.f, o.service, &st), o.code) << text(o.service);
    EXPECT_EQ(getServiceOperatingStatus(nullptr, "cifs", &st), 0);
    // CIFS is judged by its status text, again ignoring case: 2 for running, 3 and 4 for the
    // transitions, 5 for stopped, and 0 for a text that is not recognized.
    for (auto [cifs, code] : {std::pair{"up", 2}, std::pair{"starting", 3}, std::pair{"Stopping", 4},
                              std::pair{"stopped", 5}, std::pair{"down", 5}, std::pair{"paused", 0}}) {
        sys_.setCIFSStatus(cifs);
        EXPECT_EQ(getServiceOperatingStatus(filer_.f, "cifs", &st), code) << cifs;
    }
    // Without a CIFS record the code is 0, not the 5 of a stopped service.
    sys_.setCIFSStatus(nullptr);
    EXPECT_EQ(getServiceOperatingStatus(filer_.f, "cifs", &st), 0);

    FilerRAIDConfigInfo *raid = getFilerRAIDConfigInfo(&st, filer_.f);
    ASSERT_NE(raid, nullptr);
    EXPECT_EQ(raid->raid0Max, 26);
    EXPECT_EQ(raid->raid4Default, 8);
    EXPECT_EQ(raid->raidDPMax, 28);
    freeFilerRAIDConfigInfo(raid);
    // The same status went through every call above, including those with a NULL service or filer.
    EXPECT_FALSE(st.failed()) << st.text();
}

TEST_F(Cached, RecordsAreCopied) {
    Status st;
    ULDARSysInfo *info = getULDARSysInfo(&st, filer_.f);
    ASSERT_NE(info, nullptr);  // the empty form of an unbuilt entry
    EXPECT_EQ(text(info->systemModel), "unknown");
    EXPECT_EQ(text(info->systemId), "F1");
    freeULDARSysInfo(info);
    CFStatus *cf = getCFStatus(filer_.f, &st);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(text(cf->state), "ERROR");
    freeCFStatus(cf);
    EXPECT_EQ(getCIFSServerInfo(filer_.f, &st), nullptr);
    sys_.setCIFSStatus("started");
    CIFSServerInfo *cifs = getCIFSServerInfo(filer_.f, &st);
    ASSERT_NE(cifs, nullptr);
    EXPECT_EQ(text(cifs->status), "started");
    freeCIFSServerInfo(cifs);
    EXPECT_FALSE(st.failed()) << st.text();
}

// Nothing is put into these entries, so the getters must supply the initial values themselves, and
// an absent device is no failure.
TEST(CachedUnbuilt, AStorageSystemNeverSeenGivesInitialValues) {
    CacheRunning cache;
    OwnedFiler seven{filerNamed("NEW7", 0)}, cluster{filerNamed("NEWC", 1)};
    Status st;
    int32_t major = 0, minor = 0;
    getSystemVersion(seven.f, &st, &major, &minor, nullptr, nullptr);
    EXPECT_EQ(major, 7);
    EXPECT_EQ(minor, 3);
    getSystemVersion(cluster.f, &st, &major, &minor, nullptr, nullptr);
    EXPECT_EQ(major, 8);
    EXPECT_EQ(minor, 2);
    EXPECT_EQ(getMaxVolumes(seven.f, &st), 200);
    EXPECT_EQ(getMaxLuns(seven.f, &st), 1048);
    WSIList *out = WSIList_new();
    getVolumeInfo(&st, seven.f, nullptr, nullptr, nullptr, 3, 0, out);
    getAggregateInfo(&st, seven.f, nullptr, nullptr, 3, 0, out);
    EXPECT_TRUE(WSIList_isEmpty(out));
    // No element freer is needed, as the list was just shown to be empty.
    WSIList_free(out, nullptr);
    FilerRAIDConfigInfo *raid = getFilerRAIDConfigInfo(&st, seven.f);
    ASSERT_NE(raid, nullptr);
    EXPECT_EQ(raid->raid0Min, 1);
    EXPECT_EQ(raid->raid4Min, 2);
    EXPECT_EQ(raid->raidDPMin, 3);
    EXPECT_EQ(raid->raidDPMax, 0);
    freeFilerRAIDConfigInfo(raid);
    EXPECT_FALSE(st.failed()) << st.text();
}

// No cache is started here, so locking the entry fails. The limits still come back as 200 and
// 1048, the same as for an unbuilt entry; only the status tells the two situations apart. Each
// call gets its own status, so an earlier failure can't hide a missing one.
TEST(CachedStopped, EveryGetterReportsTheLockFailure) {
    OwnedFiler f{filerNamed("F1", 0)};
    Status st;
    EXPECT_EQ(getMaxVolumes(f.f, &st), 200);
    EXPECT_NE(st.text().find("Filer cache is not running"), std::string::npos) << st.text();
    Status st2;
    EXPECT_EQ(getMaxLuns(f.f, &st2), 1048);
    Status st3;
    FilerRAIDConfigInfo *raid = getFilerRAIDConfigInfo(&st3, f.f);
    ASSERT_NE(raid, nullptr);
    // An unbuilt entry would give 1 here. The record is returned even on failure and must still be
    // freed.
    EXPECT_EQ(raid->raid0Min, 0);  // zero-filled
    freeFilerRAIDConfigInfo(raid);
    EXPECT_TRUE(st3.failed());
    Status st4;
    WSIList *out = WSIList_new();
    getVolumeInfo(&st4, f.f, nullptr, nullptr, nullptr, 3, 0, out);
    EXPECT_TRUE(st4.failed());
    EXPECT_TRUE(WSIList_isEmpty(out));
    WSIList_free(out, nullptr);
    Status st5;
    EXPECT_EQ(findVolume(f.f, nullptr, nullptr, 3, &st5), nullptr);
    EXPECT_TRUE(st5.failed());
    Status st6;
    EXPECT_EQ(getServiceOperatingStatus(f.f, "nfs", &st6), 5);
}

TEST(CachedNoFiler, ANullFilerIsAFailureNotACrash) {
    // Running, so that the failures below come from the NULL filer and not from a stopped cache.
    CacheRunning cache;
    Status a, b, c, d, e;
    EXPECT_EQ(getMaxVolumes(nullptr, &a), 200);
    EXPECT_NE(a.text().find("Filer structure is NULL"), std::string::npos) << a.text();
    EXPECT_EQ(findVolume(nullptr, nullptr, nullptr, 3, &b), nullptr);
    EXPECT_TRUE(b.failed());
    EXPECT_EQ(getRootVolumeName(&c, nullptr), nullptr);
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(getULDARSysInfo(&d, nullptr), nullptr);
    EXPECT_TRUE(d.failed());
    EXPECT_EQ(getULDARSysInfoVREX(nullptr, &e), nullptr);
    EXPECT_TRUE(e.failed());
}

}  // namespace
