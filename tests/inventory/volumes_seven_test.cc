// The 7-Mode volume listing of one aggregate, from replies of the simulated
// 7-Mode system gathered the way the cache's bundle gathers them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "inventory/cache_fixture.h"
#include "inventory/inventory_fixture.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/volumes.h"

using inventory_test::AggregateNode;
using inventory_test::Bundle;
using inventory_test::CacheRunning;
using inventory_test::CachedSystem;
using inventory_test::SimSystem;
using inventory_test::Status;

namespace {

// Null becomes "(null)", so a comparison fails with a readable message instead of building a
// std::string from a null pointer.
std::string text(const char *s) { return s ? s : "(null)"; }

// Owns the list and the records put into it, which are released together at the end of the scope.
// Pointers from all() and named() are good for that long and no longer.
struct Listing {
    WSIList *l = WSIList_new();
    ~Listing() { freeVolumeInfo(l); }
    std::vector<VolumeInfo *> all() const {
        std::vector<VolumeInfo *> out;
        for (WSIList *p = WSIList_getFirst(l); p; p = WSIList_getNext(p))
            out.push_back(static_cast<VolumeInfo *>(WSIList_getElement(p)));
        return out;
    }
    // Keeps the list order, so comparing the result checks the order too. Each record must have a
    // name.
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (VolumeInfo *v : all()) n.push_back(v->name);
        return n;
    }
    // Case counts here, unlike in the name filter of the listing itself; nullptr means no match.
    VolumeInfo *named(const char *name) const {
        for (VolumeInfo *v : all())
            if (strcmp(v->name, name) == 0) return v;
        return nullptr;
    }
};

// Returns the model by value, so a test can edit its own before building a system from it.
nlohmann::json seven() { return inventory_test::sampleModel("seven-mode.json"); }

// Lists the volumes of one aggregate (whose record gets this parity disk count).
void listUnder(Listing &out, Bundle &b, SimSystem &sys, const char *aggr, uint16_t parity, ULDARStatus *st,
               const char *nameFilter = nullptr) {
    // The node is gone when this helper returns, while the tests read the records later, so a
    // record must not point into the node.
    AggregateNode node(sys.server(), aggr, parity);
    getVolumeInfoVREX(b.get(), nameFilter, node.node(), out.l, st);
}

TEST(VolumesSeven, OneFlexibleVolumeFieldByField) {
    CacheRunning cache;
    SimSystem sys(seven(), false);
    CachedSystem cached(sys.filer());
    cached.setVersion(8, 1, 2);
    Bundle b(sys);
    b.loadVolumes();
    // Loading these changes which volumes are listed: once the bundle has per-volume results, a
    // volume without one is left out.
    b.loadPerVolume();
    b.loadReserveInstances();
    Status st;
    Listing out;
    listUnder(out, b, sys, "aggr1", 4, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    // vol2 is offline and vol3 restricted, so the system gave them no per-volume
    // results, and a listing with per-volume results leaves them out.
    EXPECT_EQ(out.names(), (std::vector<std::string>{"vol1"}));

    VolumeInfo *v = out.named("vol1");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(text(v->uuid), "5e7e0b00-0000-4000-8000-000000000002");
    EXPECT_EQ(text(v->aggregateName), "aggr1");
    EXPECT_EQ(v->type, 1);
    EXPECT_EQ(v->isRoot, 0);
    EXPECT_EQ(v->spaceReserveEnabled, 0);
    EXPECT_EQ(text(v->spaceReserve), "none");
    EXPECT_EQ(v->isOnline, 1);
    EXPECT_EQ(v->isVaultlock, 0);
    EXPECT_EQ(v->junctionPath, nullptr);
    EXPECT_EQ(v->clusterRole, 0);
    EXPECT_EQ(text(v->state), "online");
    EXPECT_EQ(text(v->raidStatus), "raid_dp,mirrored");
    EXPECT_EQ(v->filesTotal, 15563512u);
    EXPECT_EQ(v->sizeUsed, 279172874240u);
    EXPECT_EQ(v->sizeTotal, 536870912000u);
    // 500 GiB in total less 260 GiB used leaves 240 GiB available.
    EXPECT_EQ(v->sizeAvailable, 536870912000u - 279172874240u);
    EXPECT_EQ(v->plexCount, 2);
    EXPECT_EQ(v->parityCount, 4);  // the aggregate record's
    EXPECT_EQ(v->snapshotReservePercent, 5);  // from its per-volume result
    EXPECT_EQ(text(v->mirrorStatus), "mirrored");
    EXPECT_EQ(v->isUnrecoverable, 0);
    // Raw block counts are stored times 8, so 262144 becomes 2097152.
    EXPECT_EQ(v->rawReserve.blocksReserve, 262144u * 8);
    EXPECT_GT(v->rawReserve.blocksTotal, v->rawReserve.blocksReserve);  // the system derives the rest
    // Two plexes are counted, yet no names are kept: the name list stays empty for this type 1
    // volume, while the type 2 volume trad1 has its plex named.
    EXPECT_EQ(WSIList_getLength(v->plexNames), 0);
    ASSERT_EQ(WSIList_getLength(v->snapshots), 3);
    auto *s = static_cast<SnapshotInfo *>(WSIList_getFirstElement(v->snapshots, 0, nullptr));
    EXPECT_EQ(text(s->name), "snap_clone");
    EXPECT_EQ(text(s->dependency), "LUN");
    EXPECT_EQ(text(s->volumeName), "vol1");
    EXPECT_EQ(s->blockSize, 1024u);
    EXPECT_EQ(s->cumulativeTotal, 1048576u);
}

TEST(VolumesSeven, TraditionalVolumeIsItsOwnAggregate) {
    CacheRunning cache;
    SimSystem sys(seven(), false);
    Bundle b(sys);
    b.loadVolumes();
    // Has to be set before the listing, which compares volume names with it to fill isRoot.
    b.setRootVolumeName("TRAD1");
    Status st;
    // One bundle serves both listings, and the aggregate node decides what each returns: trad1
    // shows up under its own name and not under aggr0.
    Listing underTrad, underAggr0;
    listUnder(underTrad, b, sys, "trad1", 1, &st);
    listUnder(underAggr0, b, sys, "aggr0", 2, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(underTrad.names(), (std::vector<std::string>{"trad1"}));
    EXPECT_EQ(underAggr0.names(), (std::vector<std::string>{"vol0", "volq"}));

    VolumeInfo *v = underTrad.named("trad1");
    EXPECT_EQ(v->type, 2);
    EXPECT_EQ(v->isRoot, 1);  // names compare without case
    EXPECT_EQ(v->spaceReserveEnabled, 1);
    EXPECT_EQ(text(v->spaceReserve), "volume");
    EXPECT_EQ(text(v->aggregateName), "trad1");
    EXPECT_EQ(v->parityCount, 1);
    EXPECT_EQ(v->plexCount, 1);
    ASSERT_EQ(WSIList_getLength(v->plexNames), 1);
    EXPECT_EQ(text(static_cast<char *>(WSIList_getFirstElement(v->plexNames, 0, nullptr))), "/trad1/plex0");
    EXPECT_EQ(WSIList_getLength(v->snapshots), 0);  // no per-volume result to read them from
    EXPECT_EQ(v->snapshotReservePercent, 0);
    EXPECT_EQ(underAggr0.named("vol0")->isRoot, 0);
}

TEST(VolumesSeven, ReserveOfAVolumeThatIsNotOnlineFollowsTheRelease) {
    struct Case {
        int32_t major, minor;
        uint8_t reserve;
    } cases[] = {{8, 1, 5}, {8, 2, 5}, {7, 3, 20}, {9, 0, 20}, {8, 0, 20}};
    // The default is 5 for 8.1 and 8.2 and 20 for the other releases listed, with 8.0 and 9.0 as
    // neighbours on either side.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // Cache, system and bundle are built anew for each row, so a release set for one row
        // cannot reach the next, and no cache is running after the loop.
        CacheRunning cache;
        SimSystem sys(seven(), false);
        CachedSystem cached(sys.filer());
        cached.setVersion(c.major, c.minor, 0);
        Bundle b(sys);
        // No per-volume results are loaded, or vol2 and vol3 would be left out and there would be
        // no default to see.
        b.loadVolumes();
        Status st;
        Listing out;
        listUnder(out, b, sys, "aggr1", 4, &st);
        ASSERT_FALSE(st.failed()) << st.text();
        VolumeInfo *off = out.named("vol2"), *restricted = out.named("vol3");
        ASSERT_NE(off, nullptr);
        ASSERT_NE(restricted, nullptr);
        EXPECT_EQ(off->snapshotReservePercent, c.reserve);
        EXPECT_EQ(off->isOnline, 0);
        EXPECT_EQ(WSIList_getLength(off->snapshots), 0);
        EXPECT_EQ(restricted->snapshotReservePercent, c.reserve);
        EXPECT_EQ(restricted->isOnline, 1);  // only "offline" is offline here
    }
    // Without a running cache the release cannot be read: 20, and no failure.
    SimSystem sys(seven(), false);
    Bundle b(sys);
    b.loadVolumes();
    Status st;
    Listing out;
    listUnder(out, b, sys, "aggr1", 4, &st);
    EXPECT_FALSE(st.failed()) << st.text();
    ASSERT_NE(out.named("vol2"), nullptr);
    EXPECT_EQ(out.named("vol2")->snapshotReservePercent, 20);
}

TEST(VolumesSeven, ReserveInTheElementWinsOverThePerVolumeResult) {
    CacheRunning cache;
    auto m = seven();
    // With this option the volume elements carry the reserve themselves. The 0 for vol0 checks
    // that a reserve of zero counts as present and is not replaced by the per-volume value.
    m["options"]["volume-list-reserve"] = true;
    m["volumes"][0]["snapshot-reserve"] = 0;  // vol0
    SimSystem sys(m, false);
    Bundle b(sys);
    b.loadVolumes();
    // Both volumes need a per-volume result, or the one without would drop out of the listing. The
    // 15 matches neither expected reserve, 0 or 10, so it would show if it won.
    b.addPerVolume("vol0", 15, nullptr);
    b.addPerVolume("volq", 15, nullptr);
    Status st;
    Listing out;
    listUnder(out, b, sys, "aggr0", 2, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(out.named("vol0")->snapshotReservePercent, 0);
    EXPECT_EQ(out.named("volq")->snapshotReservePercent, 10);
}

TEST(VolumesSeven, RawReserveFromThePerVolumeReply) {
    CacheRunning cache;
    auto m = seven();
    // The 1000 blocks come out as 8000 while the percentage stays 20: the factor applies to the
    // block count and not to the slider.
    m["perf"]["volume"]["vol0"] = {{"wv_fsinfo_blks_total", 1000}, {"wv_fsinfo_blks_overwrite_slider_pct", 20}};
    SimSystem sys(m, false);
    Bundle b(sys);
    b.loadVolumes();
    b.addReservePerVolume("vol0");
    Status st;
    Listing out;
    // The filter in capitals still finds vol0, and it keeps volq out.
    listUnder(out, b, sys, "aggr0", 2, &st, "VOL0");
    ASSERT_FALSE(st.failed()) << st.text();
    ASSERT_EQ(out.names(), (std::vector<std::string>{"vol0"}));
    EXPECT_EQ(out.named("vol0")->rawReserve.blocksTotal, 8000u);
    EXPECT_EQ(out.named("vol0")->rawReserve.overwriteSliderPercent, 20u);
}

TEST(VolumesSeven, BadListingsGiveDefaultsOrTheirFailure) {
    // Most missing fields get a default, but a missing name is a failure. The listing goes volume
    // by volume: v1 is already added when the nameless second volume stops it, and v3 is not
    // reached. A nameless plex spoils its own volume instead, so there v1 is not added at all.
    struct Case {
        const char *what;
        std::string volumes;  // the results body
        const char *failure;  // nullptr: none
        std::vector<std::string> listed;
    } cases[] = {
        {"no volumes element", "<other/>", nullptr, {}},
        {"empty list", "<volumes/>", nullptr, {}},
        {"no type, no state, no sizes",
         "<volumes><volume-info><name>v1</name><containing-aggregate>AGGR0</containing-aggregate>"
         "<size-total>many</size-total></volume-info></volumes>",
         nullptr, {"v1"}},
        {"no aggregate and another name",
         "<volumes><volume-info><name>v1</name></volume-info></volumes>", nullptr, {}},
        {"a volume without a name stops the listing",
         "<volumes><volume-info><name>v1</name><containing-aggregate>aggr0</containing-aggregate></volume-info>"
         "<volume-info><containing-aggregate>aggr0</containing-aggregate></volume-info>"
         "<volume-info><name>v3</name><containing-aggregate>aggr0</containing-aggregate></volume-info></volumes>",
         "VolumeInfo:'name' field is NULL", {"v1"}},
        {"a plex without a name",
         "<volumes><volume-info><name>v1</name><containing-aggregate>aggr0</containing-aggregate><plexes>"
         "<plex-info><name>p0</name></plex-info><plex-info/></plexes></volume-info></volumes>",
         "Insufficient memory", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CacheRunning cache;
        SimSystem sys(seven(), false, {{"volume-list-info", inventory_test::rawReply(c.volumes)}});
        Bundle b(sys);
        b.loadVolumes();
        Status st;
        Listing out;
        listUnder(out, b, sys, "aggr0", 2, &st);
        // Checked in failing rows too, since a failed listing can still hold the records added
        // before the failure.
        EXPECT_EQ(out.names(), c.listed);
        if (c.failure) {
            EXPECT_NE(st.text().find(c.failure), std::string::npos) << st.text();
        } else {
            EXPECT_FALSE(st.failed()) << st.text();
        }
        // Without a type the volume becomes type 2, and without a state it counts as online, since
        // only "offline" clears that flag. The unreadable size "many" becomes 0.
        if (VolumeInfo *v = out.named("v1"); v && !c.failure) {
            EXPECT_EQ(v->type, 2);
            EXPECT_EQ(text(v->state), "Empty");
            EXPECT_EQ(v->isOnline, 1);
            EXPECT_EQ(text(v->uuid), "Empty");
            EXPECT_EQ(text(v->raidStatus), "Empty");
            EXPECT_EQ(text(v->mirrorStatus), "Empty");
            EXPECT_EQ(v->sizeTotal, 0u);
            EXPECT_EQ(v->plexCount, 1);
        }
    }
}

TEST(VolumesSeven, ASnapshotWithoutItsDependencyDropsTheVolume) {
    CacheRunning cache;
    SimSystem sys(seven(), false);
    Bundle b(sys);
    b.loadVolumes();
    // s1 has an empty dependency and s2 has none at all. The empty one is a valid text, the absent
    // one is a failure, and vol0 is dropped whole rather than listed with part of its snapshots.
    b.addPerVolume("vol0", 20,
                   "<results status=\"passed\"><snapshots><snapshot-info><name>s1</name><dependency></dependency>"
                   "</snapshot-info><snapshot-info><name>s2</name></snapshot-info></snapshots></results>");
    b.addPerVolume("volq", 10, nullptr);
    Status st;
    Listing out;
    listUnder(out, b, sys, "aggr0", 2, &st);
    EXPECT_TRUE(st.failed());
    // A missing dependency is reported in these words, so the message does not prove that an
    // allocation failed.
    EXPECT_NE(st.text().find("Insufficient memory"), std::string::npos) << st.text();
    EXPECT_EQ(out.named("vol0"), nullptr);
}

}  // namespace
