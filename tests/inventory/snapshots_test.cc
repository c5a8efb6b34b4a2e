// Cluster-mode snapshots through the simulator, and handing one volume's
// snapshots out of a list of all of them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "inventory/cached_lists.h"
#include "inventory/inventory_fixture.h"
#include "inventory/list_view.h"
#include "wbemuldari/snapshots.h"

using inventory_test::orNull;
using inventory_test::SimSystem;
using inventory_test::Status;

namespace {

using SnapList = inventory_test::RecordList<SnapshotInfo, freeSnapshotInfo>;

// Gives "volume/name" for each record in list order, so one comparison checks membership, order
// and owning volume together. Both texts must be non-null, because a std::string cannot be built
// from a null pointer.
std::vector<std::string> names(const WSIList *l) {
    std::vector<std::string> out;
    for (SnapshotInfo *s : inventory_test::recordsOf<SnapshotInfo>(l)) out.push_back(s->volumeName + std::string("/") + s->name);
    return out;
}

// The whole listing in the order the sample model yields it. Tests rely on the positions as well
// as the contents.
const std::vector<std::string> kAll = {"vol1/hourly.0", "vol1/hourly.1", "vol1/lun_clone_base", "vol2/daily.0",
                                       "vol_dp/vrexmirror.1", "vol_off/weekly.0"};

// A system answers only the attributes it is asked for, so every snapshot of a
// listing without a volume filter is placed by its own "volume".
TEST(SnapshotsCMode, EverySnapshotKnowsItsVolume) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    Status st;
    SnapList all(getSnapshotInfoVREXCMode(sys.filer(), nullptr, nullptr, &st));
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(names(all.l), kAll);
    auto reqs = sys.sim().requests();
    // The whole listing must arrive in one request, and with both filters null the query element
    // is left out altogether instead of being sent empty.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].param("query/snapshot-info"));
    // Position 2 is vol1/lun_clone_base in the order of kAll.
    SnapshotInfo *base = all.records()[2];
    EXPECT_EQ(base->isBusy, 1);
    EXPECT_EQ(orNull(base->dependency), "LUNs");
    EXPECT_EQ(orNull(base->volumeProvenanceUuid), "a1b2c3d4-0001-4000-8000-00a0981b2c3d");

    // The full build hands each volume its own, by name or by uuid.
    Status mv;
    // Matching records leave all.l and enter the returned list, so each record sits in one list at
    // a time. The second call works on what the first left: 6 records, less 3 for vol1, less 1 for
    // vol2, leaves the 2 checked at the end.
    SnapList vol1(removeSnapshotsFromList(all.l, "vol1", nullptr, &mv));
    SnapList vol2(removeSnapshotsFromList(all.l, nullptr, "a1b2c3d4-0002-4000-8000-00a0981b2c3d", &mv));
    ASSERT_FALSE(mv.failed());
    EXPECT_EQ(names(vol1.l), (std::vector<std::string>{"vol1/hourly.0", "vol1/hourly.1", "vol1/lun_clone_base"}));
    EXPECT_EQ(names(vol2.l), std::vector<std::string>{"vol2/daily.0"});
    EXPECT_EQ(names(all.l), (std::vector<std::string>{"vol_dp/vrexmirror.1", "vol_off/weekly.0"}));
}

// In the query the two filters must both hold: vol1 with the uuid that belongs to vol2 finds
// nothing, and that is an empty result, not a failure. removeSnapshotsFromList differs, as it
// takes a record that matches either one.
TEST(SnapshotsCMode, FiltersBecomeTheQuery) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    struct Case {
        const char *volume, *uuid;
        std::vector<std::string> expected;
    } cases[] = {
        {"vol1", nullptr, {"vol1/hourly.0", "vol1/hourly.1", "vol1/lun_clone_base"}},
        {nullptr, "a1b2c3d4-0002-4000-8000-00a0981b2c3d", {"vol2/daily.0"}},
        {"vol1", "a1b2c3d4-0002-4000-8000-00a0981b2c3d", {}},
    };
    for (const Case &c : cases) {
        // Drops the requests of the previous case, so that at(0) below is the request this case
        // sent.
        sys.sim().clearRequests();
        Status st;
        SnapList l(getSnapshotInfoVREXCMode(sys.filer(), c.volume, c.uuid, &st));
        ASSERT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(names(l.l), c.expected);
        auto r = sys.sim().requests().at(0);
        // A null filter must leave its element out of the request, which the comparison with
        // nullopt checks.
        EXPECT_EQ(r.param("query/snapshot-info/volume"), c.volume ? std::optional<std::string>(c.volume) : std::nullopt);
        EXPECT_EQ(r.param("query/snapshot-info/volume-provenance-uuid"),
                  c.uuid ? std::optional<std::string>(c.uuid) : std::nullopt);
    }
}

TEST(SnapshotsCMode, AFailureKeepsWhatWasRead) {
    // Two records a page: the second page fails.
    int calls = 0;
    // The next-tag makes the reader come back for another page, which is how the handler gets its
    // second call.
    const std::string page =
        "<attributes-list><snapshot-info><name>s1</name><dependency/><volume>v</volume>"
        "</snapshot-info></attributes-list><next-tag>t1</next-tag><num-records>1</num-records>";
    SimSystem paged(inventory_test::sampleModel("cluster-mode.json"), true,
                    {{"snapshot-get-iter", [&](vrexsim::Call &c) {
                          // The first call delivers s1 and the second throws. The counter is
                          // captured by reference, so it is declared before the system that holds
                          // the handler.
                          if (++calls == 2) throw vrexsim::ApiError{13011, "Page lost"};
                          c.results.append_buffer(page.data(), page.size());
                      }}});
    Status st;
    SnapList l(getSnapshotInfoVREXCMode(paged.filer(), nullptr, nullptr, &st));
    // The caller gets both a failed status and a usable list: s1 from the first page survives the
    // error on the second. A non-null list is therefore no proof that the listing is complete.
    ASSERT_NE(l.l, nullptr);
    EXPECT_NE(st.text().find("Page lost"), std::string::npos) << st.text();
    EXPECT_EQ(names(l.l), std::vector<std::string>{"v/s1"});

    // A record that names no volume fails the listing of every snapshot.
    SimSystem bare(inventory_test::sampleModel("cluster-mode.json"), true,
                   {{"snapshot-get-iter", inventory_test::rawReply(
                                              "<attributes-list><snapshot-info><name>s1</name><dependency/>"
                                              "</snapshot-info></attributes-list><num-records>1</num-records>")}});
    Status bad;
    SnapList none(getSnapshotInfoVREXCMode(bare.filer(), nullptr, nullptr, &bad));
    // A missing volume is reported with this same text, and the record s1 is not handed out even
    // though its name was read.
    EXPECT_EQ(bad.text(), "Insufficient memory");
    EXPECT_TRUE(WSIList_isEmpty(none.l));
}

// Builds a record from the wsi allocation functions, as freeSnapshotInfo will release it. Fields
// not set here are zero from wsicalloc, and only the uuid may be given as null. The list it is
// appended to becomes its owner.
SnapshotInfo *snap(const char *name, const char *volume, const char *uuid) {
    auto *s = static_cast<SnapshotInfo *>(wsicalloc(1, sizeof(SnapshotInfo)));
    s->name = wsistrdup(name);
    s->dependency = wsistrdup("");
    s->volumeName = wsistrdup(volume);
    s->volumeProvenanceUuid = uuid ? wsistrdup(uuid) : nullptr;
    return s;
}

TEST(SnapshotHandOver, NameOrUuidInListOrder) {
    SnapList src;
    WSIList_append(src.l, snap("a", "v1", "u9"));
    WSIList_append(src.l, snap("b", "v2", "U1"));  // uuids compare exactly
    WSIList_append(src.l, snap("c", "v2", "u1"));
    WSIList_append(src.l, snap("d", "v1", nullptr));
    WSIList_append(src.l, snap("e", "V1", nullptr));
    Status st;
    // Either match is enough: a goes by name despite uuid u9, c by uuid despite volume v2, and d
    // by name with no uuid at all. Case counts for both, so b (U1) and e (V1) stay behind.
    SnapList moved(removeSnapshotsFromList(src.l, "v1", "u1", &st));
    ASSERT_FALSE(st.failed());
    EXPECT_EQ(names(moved.l), (std::vector<std::string>{"v1/a", "v2/c", "v1/d"}));
    EXPECT_EQ(names(src.l), (std::vector<std::string>{"v2/b", "V1/e"}));

    // With nothing to match by, the result is a null pointer instead of an empty list, and the two
    // remaining records stay where they are.
    EXPECT_EQ(removeSnapshotsFromList(src.l, nullptr, nullptr, &st), nullptr);
    EXPECT_EQ(WSIList_getLength(src.l), 2);
}

// The snapshots of the cached volumes that are exactly "online".
TEST(CachedSnapshots, CopiesOfOnlineVolumesOnly) {
    inventory_test::CachedSystem cache(true);
    struct Vol {
        const char *name, *state;
        std::vector<const char *> snaps;
    } vols[] = {{"vol1", "online", {"a", "b"}}, {"vol2", "offline", {"c"}}, {"vol3", "Online", {"d"}},
                {"vol4", "online", {"e"}}};
    for (const Vol &v : vols) {
        DeviceNode *n = cache.volume(v.name, v.name);
        auto *rec = static_cast<VolumeInfo *>(n->record);
        // The record owns its state text, so the old one is released before the new one takes its
        // place.
        wsifree(rec->state);
        rec->state = wsistrdup(v.state);
        for (const char *s : v.snaps) WSIList_append(rec->snapshots, snap(s, v.name, nullptr));
    }
    // The state must match in exact case, so vol3 with "Online" is left out, while the volume
    // filter ignores case and "VOL1" finds vol1. Naming the offline vol2 gives an empty list
    // without a failure.
    struct Case {
        const char *filter;
        std::vector<std::string> expected;
    } cases[] = {{nullptr, {"vol1/a", "vol1/b", "vol4/e"}}, {"VOL1", {"vol1/a", "vol1/b"}}, {"vol2", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(orNull(c.filter));
        SnapList out;
        Status st;
        getSnapshotInfo(&st, cache.filer(), c.filter, out.l);
        ASSERT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(names(out.l), c.expected);
    }
    // This copy belongs to the test, so it stays usable after the cache has stopped and is freed
    // at the end.
    Filer *gone = copyFiler(cache.filer());
    stopFilerCache();
    SnapList out;
    Status st;
    getSnapshotInfo(&st, gone, nullptr, out.l);
    EXPECT_EQ(st.text(), "SnapshotInfo:Failed to get the volumes list");
    EXPECT_TRUE(WSIList_isEmpty(out.l));
    freeFiler(gone);
}

}  // namespace
