// LUN records from both families' listings and their volume facts.
#include <gtest/gtest.h>

#include <tuple>

#include "inventory/luns.h"
#include "wbemuldari/cache_entries.h"
#include "tests/inventory/ports_luns_fixture.h"

using nlohmann::json;
using testing_support::simulated;
using testing_support::Status;
using LunList = testing_support::ListOf<LunInfo, freeLun>;

namespace {

// Checks how LUN records get their fields from three sources: cluster listings served by a
// simulated system, 7-Mode replies written out as text, and records already held in a cache. For a
// cluster the listing comes first and the volume's facts are added in a second call. For 7-Mode a
// Bundle holds the listing, the statistics and the per-LUN results, a VolumeNode names the volume
// wanted, and one call joins them all. The cache tests put volumes, LUNs and groups in place and
// then query them through a filter. Most results are held in a LunList, which frees the records
// with the list.
TEST(LunPath, VolumeName) {
    // An empty name counts as no name: "/vol/" and "/vol//lun0" fail just as "/vol" does, while
    // "/vol/vol1" gives vol1 although no LUN follows.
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
        // The name is the caller's to free; in the failing cases this gets the null pointer.
        wsifree(v);
    }
    Status st;
    EXPECT_EQ(getVolumeNameFromLUNPath(nullptr, &st), nullptr);
    EXPECT_TRUE(st.failed());
}

// The texts are borrowed literals, so this record must not be passed to a function that frees its
// fields. Parity 1 and plex 2 differ from the 2 and 1 expected in cluster records, so counts
// copied from the volume would show up.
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
    // Stops the test here on a wrong count, since the next line indexes both records.
    ASSERT_EQ(WSIList_getLength(luns.l), 2);
    LunInfo *a = luns.records()[0], *b = luns.records()[1];
    EXPECT_STREQ(a->serialNumber, "sn0");
    EXPECT_EQ(a->size, 4096u);
    EXPECT_EQ(a->sizeUsed, 1024u);
    EXPECT_EQ(a->spaceReservationEnabled, 1);
    // An element that the listing leaves out becomes a null text, not an empty one.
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
    // The lookup ignores case in the whole path: "/VOL/vol1/L1" finds "/vol/vol1/l1".
    EXPECT_EQ(isLUNNamePresent(luns.l, "/VOL/vol1/L1"), 1);
    EXPECT_EQ(isLUNNamePresent(luns.l, "/vol/vol1/l2"), 0);

    // The exported listing waits for the root volume name, as the build fills it first.
    FilerDeviceLists lists = {};
    LunList none(getLunInfoVREXCMode(s->filer(), nullptr, &lists, &st));
    EXPECT_EQ(st.text(), "Unable to retrieve root volume");
    EXPECT_TRUE(none.records().empty());
    // The status still holds the expected failure, so it is cleared before being used for the next
    // calls.
    clearULDARStatus(&st);
    lists.rootVolumeName = const_cast<char *>("vol1");
    LunList all(getLunInfoVREXCMode(s->filer(), nullptr, &lists, &st));
    EXPECT_EQ(all.records().size(), 2u);

    // A path filter asks the system for that LUN only.
    LunList one;
    inventory::listLunsCMode(s->filer(), "/vol/vol1/l1", one.l, &st);
    ASSERT_EQ(WSIList_getLength(one.l), 1);
    EXPECT_STREQ(one.records()[0]->uuid, "u1");
    auto reqs = s->sim().requests();
    // The listings above sent requests too, so the last one is examined. The filter must be in the
    // query itself, not applied to a full listing afterwards.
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
        // The second record has only a path, so it cannot be listed either. In the third case the
        // text must come from the first record, not from the second one's missing serial number.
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

#include "dispatch/blast_results.h"
#include "inventory/igroups.h"
#include "inventory/volumes.h"
#include "invoke/vrexinfo.h"
#include "tests/inventory/cached_lists.h"

namespace {

// A 7-Mode reply bundle made from reply texts, with per-LUN results.
struct Bundle {
    // Released only through freeFilerVREXInfo in the destructor, on which the replies and the
    // result list attached below depend. Tests add to it but free none of its parts.
    FilerVREXInfo *b;
    Bundle(const std::string &luns, const char *stats) {
        ULDARStatus st = {1, nullptr};
        b = newFilerVREXInfo(nullptr, nullptr, 1, nullptr, &st);
        b->luns.reply = getElemFromRawXMLInput(("<results status=\"passed\"><luns>" + luns + "</luns></results>").c_str());
        b->lunStats.reply = getElemFromRawXMLInput(stats);
        b->lunBulk = WSIList_new();
    }
    ~Bundle() { freeFilerVREXInfo(b); }
    // Adds the per-LUN result for one path, to be done before getLunInfoVREX is called on the
    // bundle. A serial number longer than the record's buffer is cut by snprintf instead of
    // overrunning it.
    void result(const char *path, const char *serial, uint64_t occupied, int32_t reserved) {
        VREXBlastResult *r = newVREXBlastResult(path);
        snprintf(r->serialNumber, sizeof r->serialNumber, "%s", serial);
        r->occupiedSize = occupied;
        r->flagOrPercent = reserved;
        WSIList_append(b->lunBulk, r);
    }
};

// The path here is "/VOL/vol1/a" and still has to match the listing's "/vol/vol1/a". No other LUN
// has an entry, which is why b ends up with a block size of 1 in the first test.
const char kStats[] = "<results status=\"passed\"><lun-stats>"
                      "<lun-stats-info><path>/VOL/vol1/a</path><block-size>4096</block-size></lun-stats-info>"
                      "</lun-stats></results>";

// The uuid is made from the path, so records with different paths differ in both. There is no
// serial number unless the caller passes one in more, so otherwise it has to come from a per-LUN
// result.
std::string lun(const char *path, const std::string &more = "") {
    return std::string("<lun-info><path>") + path + "</path><uuid>u" + path + "</uuid><size>10000</size>" + more +
           "</lun-info>";
}

// The node points at the volume inside the same object, so a copy would still refer to the
// original's volume. The name is borrowed and must outlive the object.
struct VolumeNode {
    VolumeInfo v = {};
    DeviceNode n = {};
    VolumeNode(const char *name, uint8_t reserve) {
        v.name = const_cast<char *>(name);
        v.state = const_cast<char *>("online");
        v.raidStatus = const_cast<char *>("raid4");
        v.snapshotReservePercent = reserve;
        v.parityCount = 1;
        v.plexCount = 2;
        n.kind = DEVICE_KIND_VOLUME;
        n.record = &v;
        n.name = v.name;
    }
};

TEST(LunSevenMode, ListingRulesFromReplyAndBulkResults) {
    Bundle bundle(lun("/vol/vol1/a", "<size-used>0</size-used><is-space-reservation-enabled>true</is-space-reservation-enabled>") +
                      lun("/vol/vol1/b", "<size-used>8192</size-used><serial-number>own</serial-number>") +
                      lun("/vol/Vol1/c") + lun("/vol/vol2/d") + lun("/vol/vol1/no-result"),
                  kStats);
    // The listing gives a size-used of 0 and no serial number for a, so 4096 and "from-bulk" are
    // taken from its result. For b the listing's 8192 and "own" win over the 1 and "ignored" given
    // here.
    bundle.result("/vol/vol1/a", "from-bulk", 4096, 0);
    bundle.result("/vol/vol1/b", "ignored", 1, 0);
    bundle.result("/vol/Vol1/c", "c", 0, 1);
    bundle.result("/vol/vol2/d", "d", 0, 1);
    VolumeNode vol("vol1", 20);
    LunList luns;
    Status st;
    getLunInfoVREX(bundle.b, nullptr, &vol.n, luns.l, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    auto r = luns.records();
    ASSERT_EQ(r.size(), 2u);  // Vol1 is another volume; a LUN without its result is left out
    EXPECT_EQ(r[0]->sizeUsed, 4096u);
    EXPECT_STREQ(r[0]->serialNumber, "from-bulk");
    EXPECT_EQ(r[0]->blockSize, 4096u);
    // The listing says true for a and its result says 0: the listing wins, and the reserve is 50.
    // For b the listing says nothing, so the result's 0 turns reservation off and the volume's 20
    // applies.
    EXPECT_EQ(r[0]->spaceReservationEnabled, 1);
    EXPECT_EQ(r[0]->reservePercent, 50);
    EXPECT_EQ(r[1]->sizeUsed, 8192u);
    EXPECT_STREQ(r[1]->serialNumber, "own");
    EXPECT_EQ(r[1]->blockSize, 1u);
    EXPECT_EQ(r[1]->spaceReservationEnabled, 0);  // the per-LUN result's flag
    EXPECT_EQ(r[1]->reservePercent, 20);
    EXPECT_STREQ(r[1]->volumeRaidStatus, "raid4");
    // Unlike cluster records, which have fixed counts, these take parity 1 and plex 2 from the
    // volume.
    EXPECT_EQ(r[1]->parityCount, 1);
    EXPECT_EQ(r[1]->plexCount, 2);

    LunList one;
    // The path filter ignores case, so this finds "/vol/vol1/b", although the volume name itself
    // is compared with case: Vol1 was left out above.
    getLunInfoVREX(bundle.b, "/VOL/VOL1/B", &vol.n, one.l, &st);
    ASSERT_EQ(one.records().size(), 1u);
}

TEST(LunSevenMode, WithoutBulkResultsAndBrokenReplies) {
    VolumeNode vol("vol1", 20);
    {
        // No per-LUN results at all: every LUN of the volume, reservation on by default.
        Bundle bundle(lun("/vol/vol1/a", "<serial-number>s</serial-number>"), kStats);
        LunList luns;
        Status st;
        getLunInfoVREX(bundle.b, nullptr, &vol.n, luns.l, &st);
        ASSERT_EQ(luns.records().size(), 1u) << st.text();
        EXPECT_EQ(luns.records()[0]->spaceReservationEnabled, 1);
        EXPECT_EQ(luns.records()[0]->reservePercent, 50);
    }
    // No case adds per-LUN results, so a serial number can come only from the listing, and the
    // first case has none. The third has a good LUN but a statistics reply without its lun-stats
    // element, and that alone fails the whole listing.
    struct Case {
        std::string luns;
        const char *stats, *failure;
    } cases[] = {
        {lun("/vol/vol1/a"), kStats, "LunInfo:Unable to retrieve 'serial number'"},
        {"<lun-info><uuid>u</uuid></lun-info>", kStats, "LunInfo:'path' element name not found"},
        {lun("/vol/vol1/a", "<serial-number>s</serial-number>"), "<results status=\"passed\"/>",
         "LunInfo:Failed to get 'luns' tag for lun-stats"},
        {"<lun-info><path>/vol/vol1/a</path><serial-number>s</serial-number></lun-info>", kStats,
         "Insufficient memory"},
        {lun("/vol/"), kStats, "LunInfo:Failed to isolate volume name in LUN path"},
    };
    for (auto &c : cases) {
        Bundle bundle(c.luns, c.stats);
        LunList luns;
        Status st;
        getLunInfoVREX(bundle.b, nullptr, &vol.n, luns.l, &st);
        EXPECT_EQ(st.text(), c.failure) << c.luns;
        EXPECT_TRUE(luns.records().empty());
    }
}

// The texts are allocated copies, so that the record can later be freed like a real one. The
// serial number doubles as the uuid, and the parity count is 2 for every LUN; the uuid and parity
// filters below count on both.
LunInfo *cachedLun(const char *path, const char *serial, int mapped) {
    auto *l = static_cast<LunInfo *>(wsicalloc(1, sizeof(LunInfo)));
    l->path = wsistrdup(path);
    l->serialNumber = wsistrdup(serial);
    l->uuid = wsistrdup(serial);
    l->isMapped = mapped;
    l->parityCount = 2;
    l->plexCount = 1;
    return l;
}

VolumeInfo *cachedVolume(const char *name, bool online) {
    VolumeInfo *v = inv::newVolumeRecord();
    v->name = wsistrdup(name);
    v->uuid = wsistrdup(name);
    v->isOnline = online;
    return v;
}

TEST(LunCached, FiltersOnlineVolumesAndGroups) {
    inventory_test::CachedSystem c(false);
    VolumeInfo *on = cachedVolume("vol1", true), *off = cachedVolume("vol2", false);
    DeviceNode *v1 = c.add(DEVICE_KIND_VOLUME, on, on->name, nullptr);
    DeviceNode *v2 = c.add(DEVICE_KIND_VOLUME, off, off->name, nullptr);
    DeviceNode *v3 = c.nameOnly(DEVICE_KIND_VOLUME, "vol3", nullptr);
    // Only the first entry is spelled as a std::tuple; the plain brace lists after it take their
    // type from it.
    for (auto [path, serial, mapped, vol] : {std::tuple{"/vol/vol1/a", "sa", 1, v1}, {"/vol/vol1/b", "sb", 0, v1},
                                             {"/vol/vol1/c", "sc", 1, v1}, {"/vol/vol2/d", "sd", 1, v2},
                                             {"/vol/vol3/e", "se", 1, v3}}) {
        LunInfo *l = cachedLun(path, serial, mapped);
        c.add(DEVICE_KIND_LUN, l, l->path, vol);
    }
    auto *g = static_cast<IGroupInfo *>(wsicalloc(1, sizeof(IGroupInfo)));
    g->name = wsistrdup("ig1");
    g->elementName = wsistrdup("ig1");
    g->osType = wsistrdup("linux");
    g->groupType = wsistrdup("iscsi");
    g->initiators = WSIList_new();
    WSIList_append(g->initiators, wsistrdup("iqn.h"));
    g->mappedLuns = WSIList_new();
    // The group maps one LUN of the online volume and one of the offline volume, so a query by
    // group shows whether the volume's state still counts.
    WSIList_append(g->mappedLuns, createMappedLunInfo("/vol/vol1/c", 1, "ig1"));
    WSIList_append(g->mappedLuns, createMappedLunInfo("/vol/vol2/d", 2, "ig1"));
    c.add(DEVICE_KIND_IGROUP, g, g->name, nullptr);
    // The copy owns its own name and map list. Each is freed before it is replaced, otherwise the
    // copied ones would leak.
    auto *empty = copyIGroup(g);
    wsifree(empty->name);
    empty->name = wsistrdup("ig_nomaps");
    freeMappedLunList(empty->mappedLuns);
    empty->mappedLuns = WSIList_new();
    c.add(DEVICE_KIND_IGROUP, empty, empty->name, nullptr);

    auto paths = [&](const LunFilter *f) {
        Status st;
        LunList l(getLunInfo(&st, c.filer(), f));
        EXPECT_FALSE(st.failed()) << st.text();
        std::string out;
        // "/vol/vol1/" is 10 characters long, so skipping 10 leaves just the LUN's name:
        // "/vol/vol1/a" adds "a ". The volume names here all have the same length.
        for (LunInfo *x : l.records()) out += std::string(x->path + 10) + " ";
        return out;
    };
    LunFilter f = {};
    EXPECT_EQ(paths(nullptr), "a b c ");  // vol2 is offline, vol3 not populated
    f.mappedOnly = 1;
    EXPECT_EQ(paths(&f), "a c ");
    f = {};
    f.path = "/vol/vol1/b";
    EXPECT_EQ(paths(&f), "b ");
    f.path = "/VOL/vol1/b";
    // Here the path must match in case, unlike the filter of getLunInfoVREX.
    EXPECT_EQ(paths(&f), "");
    f = {};
    f.igroup = "ig1";
    EXPECT_EQ(paths(&f), "c ");  // d is mapped but its volume is offline
    f.igroup = "ig_nomaps";
    EXPECT_EQ(paths(&f), "");
    f = {};
    // The count takes part only when this flag is set: in the queries above it was 0 with the flag
    // off, and LUNs with a count of 2 were still returned. Asking for 1 now excludes them all.
    f.matchParityCount = 1;
    f.parityCount = 1;
    EXPECT_EQ(paths(&f), "");
    f = {};
    // The uuid is compared without case, so "SB" finds the LUN stored with "sb".
    f.uuid = "SB";
    Status st;
    LunInfo *one = findLunInfo(&st, c.filer(), &f);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one->path, "/vol/vol1/b");
    freeLun(one);
    f.uuid = "nothing";
    // Finding nothing gives null without a failure, so a caller has to look at the status to tell
    // it from an error.
    EXPECT_EQ(findLunInfo(&st, c.filer(), &f), nullptr);
    EXPECT_FALSE(st.failed());
}

}  // namespace
