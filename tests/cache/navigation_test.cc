// Navigation over a 7-Mode tree built from a simulated system by the full
// build, and over a built cluster-mode system, which has no such levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cache/device_nodes.h"
#include "cache/entries.h"
#include "inventory/inventory_fixture.h"
#include "support/hand_filled_cache.h"
#include "foundation/platform.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/navigation.h"

namespace {

using inventory_test::Status;
using Names = std::vector<std::string>;

// These uuids must stay equal to the ones the sample 7-Mode model gives aggr1 and aggr0, since the
// tests use them both as filters and as expected answers.
constexpr const char *kAggr1Uuid = "5e7e0a00-0000-4000-8000-000000000002";
constexpr const char *kAggr0Uuid = "5e7e0a00-0000-4000-8000-000000000001";

// Takes a list of names and frees it.
Names take(WSIList *list) {
    // Names are copied into strings first, because freeing the list below also frees its elements.
    Names out;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p))
        out.emplace_back(static_cast<const char *>(WSIList_getElement(p)));
    WSIList_free(list, wsifree);
    return out;
}
std::string take(char *text) {
    std::string s = text ? text : "<none>";
    wsifree(text);
    return s;
}
// For the functions that append to a list the caller owns: each call gets a new empty list, so the
// result holds just what that call added, in order.
template <class F>
Names appended(F call) {
    WSIList *out = WSIList_new();
    call(out);
    return take(out);
}

// Each test gets a running cache holding both systems, already built. The simulated systems are
// members, so they outlive the cache: TearDown stops it before they are destroyed.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::startHandFilledCache();
        // The order matters to the listing test: NAV-7 is added first and NAV-C second, and the
        // cache lists them the other way round.
        for (auto *s : {&seven_, &cluster_}) {
            Status st;
            FilerCache_addEntry(s->filer(), 1, &st);
            ASSERT_FALSE(st.failed()) << st.text();
        }
    }
    // The memory test has already stopped the cache when it gets here, so stopping must also work
    // a second time.
    void TearDown() override { stopFilerCache(); }

    // Runs fn(lists) with the 7-Mode entry held, to change the built tree.
    template <class F>
    void editSeven(F fn) {
        // If the entry cannot be locked, the ASSERT leaves this function only and the calling test
        // goes on. The release is then skipped, as there is no entry to give back.
        Status st;
        CachedFilerEntry *e = FilerCache_lockEntry(seven_.filer(), &st);
        ASSERT_NE(e, nullptr);
        fn(e->deviceLists);
        FilerCache_releaseEntry();
    }

    inventory_test::SimSystem seven_{inventory_test::sampleModel("seven-mode.json"), false, {}, "NAV-7"};
    inventory_test::SimSystem cluster_{inventory_test::sampleModel("cluster-mode.json"), true, {}, "NAV-C"};
};

// The full 7-Mode build reads the cached release for its offline volume
// while the system has no entry yet; that lookup's unbuilt entry must not stay
// listed beside the built one, where readers would find it first.
TEST_F(Navigation, EachSystemAddedWithABuildIsListedOnceAndBuilt) {
    Status st;
    // The list comes back locked, so ids and flags are copied out before FilerCache_releaseEntry
    // and compared only afterwards.
    WSIList *entries = lockCachedFilers(&st);
    ASSERT_NE(entries, nullptr) << st.text();
    std::vector<std::pair<std::string, int>> listed;
    for (WSIList *p = WSIList_getFirst(entries); p; p = WSIList_getNext(p)) {
        auto *e = static_cast<CachedFilerEntry *>(WSIList_getElement(p));
        listed.emplace_back(e->filer->systemId, e->cached);
    }
    FilerCache_releaseEntry();
    // Comparing the whole vector checks order, count and state at once: a leftover unbuilt NAV-7
    // entry would show up as a third pair and fail the test.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, int>>{{"NAV-C", 1}, {"NAV-7", 1}}));
}

TEST_F(Navigation, DiskNamesFollowTheFilters) {
    const Names aggr1Plex1 = {"0b.20", "0b.21", "0b.22", "0b.23"};
    // A null filter is not applied, and those given must all match. So aggr0's uuid together with
    // /aggr1/plex0 gives nothing, although each of them exists, while upper-case plex and
    // RAID-group names still match.
    struct Case {
        const char *uuid, *plex, *raid;
        Names want;
    } cases[] = {
        {kAggr1Uuid, "/AGGR1/PLEX1", nullptr, aggr1Plex1},
        {nullptr, nullptr, "/aggr1/plex1/RG0", aggr1Plex1},
        {kAggr0Uuid, nullptr, nullptr, {"0a.16", "0a.17", "0a.18", "0a.19"}},
        {kAggr0Uuid, "/aggr1/plex0", nullptr, {}},
        {"no-such-uuid", nullptr, nullptr, {}},
    };
    for (const Case &c : cases) {
        Status st;
        EXPECT_EQ(take(getAllDiskNames(&st, seven_.filer(), c.uuid, c.plex, c.raid)), c.want)
            << (c.uuid ? c.uuid : "-") << " " << (c.plex ? c.plex : "-") << " " << (c.raid ? c.raid : "-");
        // A filter that matches nothing gives an empty list and leaves the status clean.
        EXPECT_FALSE(st.failed()) << st.text();
    }
    // Without filters every disk, those of no RAID group included.
    Status st;
    Names all = take(getAllDiskNames(&st, seven_.filer(), nullptr, nullptr, nullptr));
    // The memory test below uses the same total as its upper bound, so a change to the model's
    // disks must be made in both places.
    EXPECT_EQ(all.size(), 21u);
    for (const char *outside : {"0a.28", "0a.29", "0a.30", "0b.40"})
        EXPECT_NE(std::find(all.begin(), all.end(), outside), all.end()) << outside;
}

TEST_F(Navigation, RAIDGroupsAndPlexesByNameInAnyCase) {
    Status st;
    EXPECT_EQ(appended([&](WSIList *o) { getAllRAIDNames(&st, seven_.filer(), "/AGGR1/PLEX1", nullptr, o); }),
              (Names{"/aggr1/plex1/rg0"}));
    EXPECT_EQ(appended([&](WSIList *o) { getAllRAIDNames(&st, seven_.filer(), nullptr, "/TRAD1/PLEX0/RG0", o); }),
              (Names{"/trad1/plex0/rg0"}));
    // A plex by its aggregate's name or uuid; with a RAID-group name, only the
    // plex that holds it.
    EXPECT_EQ(appended([&](WSIList *o) { getAllPlexNames(&st, seven_.filer(), "AGGR1", nullptr, nullptr, o); }),
              (Names{"/aggr1/plex0", "/aggr1/plex1"}));
    EXPECT_EQ(appended([&](WSIList *o) {
                  getAllPlexNames(&st, seven_.filer(), kAggr1Uuid, nullptr, "/AGGR1/PLEX1/RG0", o);
              }),
              (Names{"/aggr1/plex1"}));
    EXPECT_EQ(appended([&](WSIList *o) { getAllPlexNamesInAggregate(&st, seven_.filer(), kAggr1Uuid, o); }),
              (Names{"/aggr1/plex0", "/aggr1/plex1"}));
    // Null does not mean every aggregate here, unlike the null filters of getAllDiskNames: only
    // aggr0's plex comes back, though aggr1 has two.
    EXPECT_EQ(appended([&](WSIList *o) { getAllPlexNamesInAggregate(&st, seven_.filer(), nullptr, o); }),
              (Names{"/aggr0/plex0"}));
    EXPECT_EQ(appended([&](WSIList *o) { getAllRAIDNamesInPlex(&st, seven_.filer(), "/Aggr1/Plex1", o); }),
              (Names{"/aggr1/plex1/rg0"}));
    EXPECT_EQ(appended([&](WSIList *o) { getAllRAIDNamesInPlex(&st, seven_.filer(), "/aggr9/plex0", o); }), Names{});

    EXPECT_EQ(take(getAggregateUUIDFromDiskName(&st, seven_.filer(), "0B.21")), kAggr1Uuid);
    EXPECT_EQ(take(getRAIDFromDiskName(&st, seven_.filer(), "0b.21")), "/aggr1/plex1/rg0");
    // The answer is the name as the tree holds it, not cut from the caller's text:
    // "/AGGR1/PLEX1/RG0" gives "/aggr1/plex1".
    EXPECT_EQ(take(getPlexFromRAIDName(&st, seven_.filer(), "/AGGR1/PLEX1/RG0")), "/aggr1/plex1");
    EXPECT_EQ(take(getAggregateUUIDFromPlexName(&st, seven_.filer(), "/aggr0/PLEX0")), kAggr0Uuid);
    EXPECT_EQ(doesRAIDExist(&st, seven_.filer(), "/TRAD1/plex0/rg0"), 1);
    EXPECT_EQ(doesPlexExist(&st, seven_.filer(), "/aggr_off/PLEX0"), 1);
    // What is not cached is no failure.
    EXPECT_EQ(take(getAggregateUUIDFromDiskName(&st, seven_.filer(), "0a.28")), "<none>");  // a spare
    EXPECT_EQ(take(getRAIDFromDiskName(&st, seven_.filer(), "9z.99")), "<none>");
    EXPECT_EQ(take(getPlexFromRAIDName(&st, seven_.filer(), "/aggr1/plex9/rg0")), "<none>");
    EXPECT_EQ(take(getAggregateUUIDFromPlexName(&st, seven_.filer(), "/aggr9/plex0")), "<none>");
    EXPECT_EQ(doesRAIDExist(&st, seven_.filer(), "/aggr1/plex0/rg9"), 0);
    EXPECT_EQ(doesPlexExist(&st, seven_.filer(), "/aggr1/plex7"), 0);
    EXPECT_FALSE(st.failed()) << st.text();
}

TEST_F(Navigation, DeletedDevicesAreNeverSeenAndAnOrphanedRAIDGroupFails) {
    // Two different edits: deleting plex1 must hide it and what hangs below it, while unlinking
    // trad1's RAID group leaves the group listed but cuts it off from its plex.
    editSeven([](FilerDeviceLists &l) {
        deleteDeviceNode(findDeviceNodeByName("/aggr1/plex1", l.devices[DEVICE_KIND_PLEX]));
        unlinkDeviceNode(findDeviceNodeByName("/trad1/plex0/rg0", l.devices[DEVICE_KIND_RAID_GROUP]));
    });
    Status st;
    EXPECT_EQ(doesPlexExist(&st, seven_.filer(), "/aggr1/plex1"), 0);
    EXPECT_EQ(doesRAIDExist(&st, seven_.filer(), "/aggr1/plex1/rg0"), 0);
    // Only the plex was deleted, yet its disk no longer leads to a RAID group.
    EXPECT_EQ(take(getRAIDFromDiskName(&st, seven_.filer(), "0b.20")), "<none>");
    EXPECT_EQ(appended([&](WSIList *o) { getAllPlexNamesInAggregate(&st, seven_.filer(), "aggr1", o); }),
              (Names{"/aggr1/plex0"}));
    // Of aggr1's eight disks, the four under plex1 (0b.20 to 0b.23) are gone and the four under
    // plex0 remain.
    EXPECT_EQ(take(getAllDiskNames(&st, seven_.filer(), kAggr1Uuid, nullptr, nullptr)),
              (Names{"0a.20", "0a.21", "0a.22", "0a.23"}));
    // This has to come before the next lookup, which is meant to fail and uses the same status.
    EXPECT_FALSE(st.failed()) << st.text();

    // Disk 0a.24 belongs to the unlinked group, so the climb towards the aggregate breaks off. The
    // null answer looks the same as a spare's; only the status tells them apart.
    EXPECT_EQ(take(getAggregateUUIDFromDiskName(&st, seven_.filer(), "0a.24")), "<none>");
    EXPECT_STREQ(st.s.message, "FilerNav: Plex without parent detected");
}

TEST_F(Navigation, EveryAnswerIsEmptyForAClusterModeSystem) {
    Status st;
    Filer *c = cluster_.filer();
    EXPECT_EQ(take(getAllDiskNames(&st, c, nullptr, nullptr, nullptr)), Names{});
    EXPECT_EQ(take(getAllDiskNames(&st, c, "*", "*", "*")), Names{});
    EXPECT_EQ(appended([&](WSIList *o) { getAllRAIDNames(&st, c, nullptr, nullptr, o); }), Names{});
    EXPECT_EQ(appended([&](WSIList *o) { getAllPlexNames(&st, c, nullptr, nullptr, nullptr, o); }), Names{});
    EXPECT_EQ(appended([&](WSIList *o) { getAllPlexNamesInAggregate(&st, c, nullptr, o); }), Names{});
    EXPECT_EQ(appended([&](WSIList *o) { getAllRAIDNamesInPlex(&st, c, "plex0", o); }), Names{});
    EXPECT_EQ(take(getAggregateUUIDFromDiskName(&st, c, "1.0.0")), "<none>");
    EXPECT_EQ(take(getAggregateUUIDFromPlexName(&st, c, "/aggr1/plex0")), "<none>");
    // Each function answers 0 or 1, so a sum of 0 means that neither was found.
    EXPECT_EQ(doesPlexExist(&st, c, "/aggr1/plex0") + doesRAIDExist(&st, c, "/aggr1/plex0/rg0"), 0);
    EXPECT_FALSE(st.failed()) << st.text();
}

TEST_F(Navigation, LackOfMemoryStopsTheWalkAndKeepsWhatWasAppended) {
    // Makes each of the first six allocations fail in turn, so the walk is cut short at different
    // points.
    for (long nth = 1; nth <= 6; ++nth) {
        Status st;
        wsi::failAllocationAt(nth);
        WSIList *names = getAllDiskNames(&st, seven_.filer(), nullptr, nullptr, nullptr);
        // Switched off straight after the call, so that the injected failure cannot strike the
        // checks that follow.
        wsi::failAllocationAt(0);
        // With no list at all there is nothing to count or free, but the status must still give
        // the reason.
        if (!names) {
            EXPECT_EQ(st.text(), "Insufficient memory");
            continue;
        }
        Names got = take(names);
        ASSERT_TRUE(st.failed()) << nth;
        EXPECT_EQ(st.text(), "Insufficient memory");
        // Fewer than all 21 disks shows that the walk stopped at the failure instead of skipping
        // one name and going on.
        EXPECT_LT(got.size(), 21u);
    }
    // An entry that cannot be locked: an empty new list and the lock's status.
    stopFilerCache();
    Status st;
    EXPECT_EQ(take(getAllDiskNames(&st, seven_.filer(), nullptr, nullptr, nullptr)), Names{});
    EXPECT_EQ(st.text(), "Filer Cache: Filer cache is not running");
    // A fresh status, because st already holds a failure and would pass the check whatever this
    // call did.
    Status nullFiler;
    EXPECT_EQ(doesPlexExist(&nullFiler, nullptr, "/aggr0/plex0"), 0);
    EXPECT_TRUE(nullFiler.failed());
}

}  // namespace
