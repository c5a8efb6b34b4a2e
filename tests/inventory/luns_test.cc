// LUN records from both families' listings and their volume facts.
#include <gtest/gtest.h>

#include "inventory/luns.h"
#include "tests/inventory/ports_luns_fixture.h"

using nlohmann::json;
using testing_support::simulated;
using testing_support::Status;
using LunList = testing_support::ListOf<LunInfo, freeLun>;

namespace {

TEST(LunPath, VolumeName) {
    struct Case {
        const char *path, *volume;
    } cases[] = {{"/vol/vol1/lun0", "vol1"}, {"/vol/vol1", "vol1"}, {"/vol/v/q/lun", "v"},
                 {"/vol/", nullptr},       {"/vol", nullptr},      {"/vol//lun0", nullptr}};
    for (auto &c : cases) {
        Status st;
        char *v = getVolumeNameFromLUNPath(c.path, &st);
        if (c.volume) {
            EXPECT_STREQ(v, c.volume) << c.path;
        } else {
            EXPECT_EQ(v, nullptr) << c.path;
            EXPECT_EQ(st.text(), "LunInfo:Failed to isolate volume name in LUN path") << c.path;
        }
        wsifree(v);
    }
    Status st;
    EXPECT_EQ(getVolumeNameFromLUNPath(nullptr, &st), nullptr);
    EXPECT_TRUE(st.failed());
}

VolumeInfo volume(const char *state, uint8_t reserve, int32_t root) {
    VolumeInfo v = {};
    v.name = const_cast<char *>("vol1");
    v.state = const_cast<char *>(state);
    v.raidStatus = const_cast<char *>("raid_dp");
    v.snapshotReservePercent = reserve;
    v.isRoot = root;
    v.parityCount = 1;
    v.plexCount = 2;
    v.isOnline = 1;
    return v;
}

TEST(LunCluster, ListingAndVolumeFacts) {
    json model = {{"volumes", json::array({{{"name", "vol1"}, {"aggregate", "aggr1"}}})},
                  {"luns", json::array({{{"path", "/vol/vol1/l0"}, {"serial-number", "sn0"},
                                         {"uuid", "u0"}, {"size", 4096}, {"size-used", 1024},
                                         {"space-reservation", true}},
                                        {{"path", "/vol/vol1/l1"}, {"serial-number", "sn1"},
                                         {"uuid", "u1"}, {"space-reservation", false},
                                         {"block-size", 4096},
                                         {"backing-snapshot", "/vol/vol1/.snapshot/s1/l9"}}})}};
    auto s = simulated(model, true);
    Status st;
    LunList luns;
    inventory::listLunsCMode(s->filer(), nullptr, luns.l, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    ASSERT_EQ(WSIList_getLength(luns.l), 2);
    LunInfo *a = luns.records()[0], *b = luns.records()[1];
    EXPECT_STREQ(a->serialNumber, "sn0");
    EXPECT_EQ(a->size, 4096u);
    EXPECT_EQ(a->sizeUsed, 1024u);
    EXPECT_EQ(a->spaceReservationEnabled, 1);
    EXPECT_EQ(a->backingSnapshot, nullptr);
    EXPECT_EQ(b->spaceReservationEnabled, 0);
    EXPECT_EQ(b->blockSize, 4096u);
    EXPECT_STREQ(b->backingSnapshot, "/vol/vol1/.snapshot/s1/l9");

    // Reservation on: 50 whatever the volume; off: the volume's reserve.
    // Cluster-mode records always count 2 parity disks and 1 plex.
    VolumeInfo v = volume("online", 20, 1);
    addVolumeInfoToLUNCMode(&v, a, &st);
    addVolumeInfoToLUNCMode(&v, b, &st);
    EXPECT_EQ(a->reservePercent, 50);
    EXPECT_EQ(b->reservePercent, 20);
    EXPECT_EQ(b->inRootVolume, 1);
    EXPECT_STREQ(b->volumeState, "online");
    EXPECT_STREQ(b->volumeRaidStatus, "raid_dp");
    EXPECT_EQ(b->parityCount, 2);
    EXPECT_EQ(b->plexCount, 1);
    EXPECT_EQ(isLUNNamePresent(luns.l, "/VOL/vol1/L1"), 1);
    EXPECT_EQ(isLUNNamePresent(luns.l, "/vol/vol1/l2"), 0);

    // A path filter asks the system for that LUN only.
    LunList one;
    inventory::listLunsCMode(s->filer(), "/vol/vol1/l1", one.l, &st);
    ASSERT_EQ(WSIList_getLength(one.l), 1);
    EXPECT_STREQ(one.records()[0]->uuid, "u1");
    auto reqs = s->sim().requests();
    EXPECT_EQ(reqs.back().param("query/lun-info/path").value_or(""), "/vol/vol1/l1");
}

TEST(LunCluster, RecordsWithoutPathSerialOrUuid) {
    // The system's own record, as it sends it, with one element left out.
    struct Case {
        const char *record;
        const char *failure;
    } cases[] = {
        {"<path>/vol/vol1/l0</path><uuid>u</uuid>", "LunInfo:LUN path or Serial Number is NULL"},
        {"<serial-number>s</serial-number><uuid>u</uuid>", "LunInfo:LUN path or Serial Number is NULL"},
        {"<path>/vol/vol1/l0</path><serial-number>s</serial-number>", "Insufficient memory"},
    };
    for (auto &c : cases) {
        std::string page = std::string("<attributes-list><lun-info>") + c.record +
                           "</lun-info><lun-info><path>/vol/vol1/l1</path></lun-info></attributes-list>"
                           "<num-records>2</num-records>";
        auto s = simulated(json::object(), true, {{"lun-get-iter", inventory_test::rawReply(page)}});
        Status st;
        LunList luns;
        inventory::listLunsCMode(s->filer(), nullptr, luns.l, &st);
        EXPECT_EQ(st.text(), c.failure) << c.record;
        EXPECT_EQ(WSIList_getLength(luns.l), 0);
    }
}

}  // namespace
