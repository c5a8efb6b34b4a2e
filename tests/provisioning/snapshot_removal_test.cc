// Deleting snapshots through a simulated 7-Mode system: by name, and as the
// backing snapshot of a cached LUN clone, with paths that do not decode.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "inventory/inventory_fixture.h"
#include "provisioning/snapshots.h"
#include "support/hand_filled_cache.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/snapshots.h"

namespace {

using inventory_test::Status;
using nlohmann::json;

// The sample model with LUN clones whose backing snapshots exercise the decode.
json modelWithClones() {
    json m = inventory_test::sampleModel("seven-mode.json");
    // A copy and not a reference, because push_back below may move the elements of the LUN array.
    json clone;
    for (const json &l : m["luns"])
        if (l["path"] == "/vol/vol1/clone0") clone = l;
    auto add = [&](const char *path, const char *backing, bool mapped) {
        json l = clone;
        l["path"] = path;
        // The LUN count grows with each push_back, so the added LUNs get different identifiers.
        // Adding it to 100000000000 keeps the last group at twelve digits: with 6 LUNs present it
        // reads 100000000006.
        l["uuid"] = std::string("5e7e0f00-0000-4000-8000-") + std::to_string(100000000000 + m["luns"].size());
        l["serial-number"] = std::string("SN") + std::to_string(m["luns"].size());
        l["backing-snapshot"] = backing;
        // The one LUN added as unmapped has a backing path that decodes, so a missing delete can
        // only be put down to the mapping.
        if (!mapped) l["maps"] = json::array();
        m["luns"].push_back(l);
    };
    add("/vol/vol1/no_slash", "vol1/.snapshot/weekly.0/lun1", true);
    add("/vol/vol1/short", "/vol/vol1", true);
    add("/vol/vol1/outside", "/vol/vol1/qtree1/weekly.0", true);
    add("/vol/vol1/unmapped", "/vol/vol1/.snapshot/weekly.0/lun1", false);
    return m;
}

// Gives each test its own simulated system and a cache holding that system's data. The cache has
// to be started before the entry is added, and it is stopped in TearDown, while sys_ still exists,
// since members are destroyed only after TearDown has run.
class SnapshotRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::startHandFilledCache();
        Status st;
        FilerCache_addEntry(sys_.filer(), 1, &st);
        ASSERT_FALSE(st.failed()) << st.text();
    }
    void TearDown() override { stopFilerCache(); }

    // Reads the simulator's own model and not the cache, so it shows what was really deleted. An
    // unknown volume gives an empty list.
    std::vector<std::string> modelSnapshots(const char *volume) {
        std::vector<std::string> names;
        sys_.sim().withModel([&](json &m) {
            for (const json &v : m["volumes"])
                if (v["name"] == volume)
                    for (const json &s : v["snapshots"]) names.push_back(s["name"]);
        });
        return names;
    }
    // Counts requests sent since the fixture was built, refused ones included. Each comparison
    // adds 1 or 0.
    int deletes() {
        int n = 0;
        for (const auto &r : sys_.sim().requests()) n += r.api == "snapshot-delete";
        return n;
    }

    inventory_test::SimSystem sys_{modelWithClones(), false, {}, "SNAP-7"};
};

TEST_F(SnapshotRemoval, DeletesByNameAndReportsTheSystemsRefusal) {
    Status st;
    deleteSnapshot(sys_.filer(), "vol0", "hourly.0", &st);
    EXPECT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(modelSnapshots("vol0"), (std::vector<std::string>{"nightly.0"}));

    struct Case {
        const char *volume, *snapshot, *text;
    } cases[] = {
        {"vol1", "snap_busy", "is busy"},
        {"vol1", "no_such", "does not exist"},
        {"vol2", "before_offline", "Filer return: "},
        {nullptr, "weekly.0", "Insufficient memory"},
        {"vol1", nullptr, "Insufficient memory"},
    };
    for (const Case &c : cases) {
        Status failed;
        deleteSnapshot(sys_.filer(), c.volume, c.snapshot, &failed);
        EXPECT_TRUE(failed.failed());
        EXPECT_NE(failed.text().find(c.text), std::string::npos) << failed.text();
    }
    // One request for hourly.0 and three that the system refused make 4. The two cases with a null
    // name fail before anything is sent.
    EXPECT_EQ(deletes(), 4);
    EXPECT_EQ(modelSnapshots("vol1").size(), 3u);
}

TEST_F(SnapshotRemoval, BackingSnapshotOfAMappedCloneIsDeletedAndTheCacheKeepsIt) {
    Status st;
    deleteBackingSnapshot(sys_.filer(), "/vol/vol1/clone0", &st);
    EXPECT_FALSE(st.failed()) << st.text();
    // snap_clone is gone from the system: the LUN path was turned into its backing snapshot, and
    // that snapshot was deleted on vol1.
    EXPECT_EQ(modelSnapshots("vol1"), (std::vector<std::string>{"snap_busy", "weekly.0"}));
    // The cache is not touched: the volume still lists it until a refresh.
    WSIList *cached = WSIList_new();
    getSnapshotInfo(&st, sys_.filer(), "vol1", cached);
    bool listed = false;
    // The names belong to the list's elements, so the search has to finish before the list is
    // freed. Only the flag is kept for the check.
    for (WSIList *p = WSIList_getFirst(cached); p; p = WSIList_getNext(p))
        listed |= strcmp(static_cast<SnapshotInfo *>(WSIList_getElement(p))->name, "snap_clone") == 0;
    freeSnapshotInfoList(cached);
    EXPECT_TRUE(listed);
}

TEST_F(SnapshotRemoval, UndecodableOrMissingBackingSnapshotsDeleteNothing) {
    struct Case {
        const char *lun, *text;  // text: NULL when nothing is failed
    } cases[] = {
        {"/vol/vol1/no_slash", "Failed to extract leading '/'"},
        {"/vol/vol1/short", "Failed to extract snapshot name"},
        {"/vol/vol1/outside", "Failed to extract snapshot name"},
        {"/vol/vol1/lun0", "Failed to extract leading '/'"},  // mapped, no backing snapshot
        {"/vol/vol1/unmapped", nullptr},                        // a clone, but not mapped
        {"/vol/vol1/not_cached", nullptr},
    };
    for (const Case &c : cases) {
        Status st;
        deleteBackingSnapshot(sys_.filer(), c.lun, &st);
        // Compares both directions: a case with a text must fail, and a case without one must not.
        // An unmapped clone and an unknown LUN are therefore quiet successes that do nothing.
        EXPECT_EQ(st.failed(), c.text != nullptr) << c.lun << ": " << st.text();
        if (c.text) EXPECT_EQ(st.text(), c.text) << c.lun;
    }
    Status nullPath;
    // A null path is a failure, unlike a path the cache does not hold.
    deleteBackingSnapshot(sys_.filer(), nullptr, &nullPath);
    EXPECT_TRUE(nullPath.failed());
    EXPECT_EQ(deletes(), 0);
    EXPECT_EQ(modelSnapshots("vol1").size(), 3u);
}

TEST(DecodeBackingSnapshot, SplitsInPlaceOrNamesTheStepThatFailed) {
    struct Case {
        // The expected volume and snapshot are null for each failing path, even for "/vol/vol1",
        // where the volume name could be read before the snapshot name was found missing.
        const char *path, *volume, *snapshot, *text;
    } cases[] = {
        {"/vol/vol1/.snapshot/snap1/lun0", "vol1", "snap1", nullptr},
        {"/vol/vol1/.snapshot/snap1", "vol1", "snap1", nullptr},
        {"//vol//vol1//.snapshot//snap1//", "vol1", "snap1", nullptr},
        {nullptr, nullptr, nullptr, "Failed to extract leading '/'"},
        {"vol1/.snapshot/snap1", nullptr, nullptr, "Failed to extract leading '/'"},
        {"/", nullptr, nullptr, "Failed to extract volume prefix"},
        {"/vol/", nullptr, nullptr, "Failed to extract volume name"},
        {"/vol/vol1", nullptr, nullptr, "Failed to extract snapshot name"},
        {"/vol/vol1/.snapshot/", nullptr, nullptr, "Failed to extract snapshot name"},
        {"/vol/vol1/lun0/snap1", nullptr, nullptr, "Failed to extract snapshot name"},
    };
    for (const Case &c : cases) {
        // The decoder splits the text in place, so it needs a writable copy and not the literal.
        // The copy also has to outlive the checks, since the results point into it.
        std::string copy = c.path ? c.path : "";
        Status st;
        char *volume = nullptr, *snapshot = nullptr;
        // A null case is passed on as a real null pointer. The empty copy made for it only avoids
        // building a string from null.
        decodeBackingSnapshot(c.path ? copy.data() : nullptr, &st, &volume, &snapshot);
        EXPECT_EQ(st.text(), c.text ? c.text : "") << (c.path ? c.path : "NULL");
        // EXPECT_STREQ takes two null pointers as equal, so the same line serves decoded and
        // failed cases.
        EXPECT_STREQ(volume, c.volume);
        EXPECT_STREQ(snapshot, c.snapshot);
        // The volume name must lie inside the caller's buffer: it is no separate allocation, and
        // it is valid only as long as that buffer.
        if (volume) EXPECT_TRUE(volume >= copy.data() && volume < copy.data() + copy.size());
    }
}

}  // namespace
