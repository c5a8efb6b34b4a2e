// The cache updates on entries that hold a system's tree: each re-reading
// update held against a fresh read of the changed system, each patching
// update against what it was told, and failures marking the entry due.
#include <gtest/gtest.h>

#include <string>

#include "support/hand_filled_cache.h"
#include "provisioning/provisioning_fixture.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/disks.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/igroups.h"
#include "wbemuldari/quotas.h"
#include "wbemuldari/shares.h"

namespace {

using namespace provisioning_test;
using nlohmann::json;

// Removes from the model what a provider removed from the system.
void eraseNamed(json &list, const std::string &key, const std::string &value) {
    // The header has no step because erase already returns the element after the removed one, and
    // end() is asked again each time since erasing invalidates it. An element without the key
    // counts as having an empty value.
    for (auto it = list.begin(); it != list.end();)
        it = (*it).value(key, "") == value ? list.erase(it) : it + 1;
}

// The two models name a volume's total size differently, so a test that changes it must pick the
// key by family.
const char *volumeSizeKey(bool cluster) { return cluster ? "size" : "size-total"; }

// The parameter is false for 7-Mode and true for cluster mode, so each test here runs once for
// either family. A CachedSim joins a simulator to a cache entry built from it. The tests change
// the simulator's model without the cache knowing, tell the cache with one FilerCache_ call, and
// compare cached(), what the entry holds now, with rebuilt(), a fresh read of the changed system.
// Agreement therefore shows that the update picked up everything the change touched.
class VolumeUpdates : public testing::TestWithParam<bool> {};

TEST_P(VolumeUpdates, AgreeWithAFullBuildOfTheChangedSystem) {
    bool cluster = GetParam();
    CachedSim s(cluster);
    Status st;
    // Resized, then removed with all it held, by someone else; the cache is told.
    s.sim().withModel([&](json &m) {
        // 60 GiB, that is 64424509440 bytes. The uint64_t is needed because 60 << 30 does not fit
        // an int.
        for (auto &v : m["volumes"])
            if (v["name"] == "vol3") v[volumeSizeKey(cluster)] = uint64_t{60} << 30;
    });
    FilerCache_modifyVolume(s.filer(), "vol3", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(s.cached(), s.rebuilt());

    s.sim().withModel([&](json &m) {
        eraseNamed(m["volumes"], "name", "vol2");
        for (const char *list : {"luns", "cifs-shares", "quotas", "qtrees"}) {
            // The two models need not have the same lists, and m[list] would add a null member for
            // a missing one.
            if (!m.contains(list)) continue;
            for (auto it = m[list].begin(); it != m[list].end();) {
                // Records name their volume in a field or through their path, so both are tried.
                // rfind with position 0 matches only at the start, and the closing slash keeps
                // /vol/vol20/x from counting as part of vol2.
                bool onVol2 = (*it).value("volume", "") == "vol2" || (*it).value("path", "").rfind("/vol/vol2/", 0) == 0;
                it = onVol2 ? m[list].erase(it) : it + 1;
            }
        }
    });
    // Forgets the requests of the first build and of the vol3 update, so that they do not enter
    // the count of aggregate reads below.
    s.sim().clearRequests();
    FilerCache_deleteVolume(s.filer(), "vol2", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    // Starts as true, so the check below passes only if cached() really wrote false.
    bool due = true;
    EXPECT_EQ(s.cached(&due), s.rebuilt());
    EXPECT_FALSE(due);
    // 7-Mode re-reads the aggregate that got the space back; cluster mode keeps
    // no aggregate above its volumes and asks nothing.
    EXPECT_EQ(s.sim().countRequests("aggr-list-info") > 0, !cluster);

    // Taken offline: the flag follows (what an offline volume no longer shows
    // comes with the next refresh).
    s.sim().withModel([&](json &m) {
        for (auto &v : m["volumes"])
            if (v["name"] == "vol1") v["state"] = "offline";
    });
    // The 0 means offline; the same call with 1 would mark the volume online.
    FilerCache_onlineVolume(s.filer(), "vol1", 0, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(s.cached().volumes, s.rebuilt().volumes);
}

TEST_P(VolumeUpdates, DeletedLunLeavesItsVolumeReRead) {
    bool cluster = GetParam();
    CachedSim s(cluster);
    s.sim().withModel([&](json &m) {
        eraseNamed(m["luns"], "path", "/vol/vol1/lun1");
        // The used size is halved so that a re-read can be seen: if the update dropped the LUN but
        // kept the old volume record, the comparison with the rebuilt tree would fail.
        for (auto &v : m["volumes"])
            if (v["name"] == "vol1") v["size-used"] = v["size-used"].get<uint64_t>() / 2;
    });
    Status st;
    FilerCache_deleteLUN(s.filer(), "/vol/vol1/lun1", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    Summary cached = s.cached();
    EXPECT_EQ(cached.luns.count("/vol/vol1/lun1"), 0u);
    EXPECT_EQ(cached, s.rebuilt());

    // This update patches the flag from its argument. The simulator still reports the LUN as
    // online, so the result is read back from the cache and not compared with a rebuild.
    FilerCache_onlineLUN(s.filer(), "/vol/vol1/lun0", 0, &st);
    // The braces clear the whole filter, so path is the one criterion set.
    LunFilter f{};
    f.path = "/vol/vol1/lun0";
    LunInfo *lun = findLunInfo(&st, s.filer(), &f);
    ASSERT_NE(lun, nullptr);
    EXPECT_EQ(lun->isOnline, 0);
    freeLun(lun);
}

TEST_P(VolumeUpdates, FailuresMarkTheEntryDue) {
    bool cluster = GetParam();
    CachedSim s(cluster);
    // Taken before the updates, since a failed update must leave the tree exactly as it was.
    Summary before = s.cached();
    const struct {
        const char *what;
        std::function<void(Status &)> update;
    } cases[] = {
        {"re-read refused", [&](Status &st) {
             // The families read volumes through different calls, so the fault goes on the one
             // this family uses. It is added right before the update, and its count of 1 lets it
             // hit that re-read without reaching the cases that follow.
             s.sim().addFault({.api = cluster ? "volume-get-iter" : "volume-list-info", .count = 1, .errnum = 13011});
             FilerCache_modifyVolume(s.filer(), "vol1", &st);
         }},
        {"volume not cached", [&](Status &st) { FilerCache_onlineVolume(s.filer(), "novol", 1, &st); }},
        {"LUN not cached", [&](Status &st) { FilerCache_onlineLUN(s.filer(), "/vol/vol1/nolun", 1, &st); }},
        {"aggregate not cached", [&](Status &st) { FilerCache_deleteAggregate(s.filer(), "noaggr", &st); }},
    };
    for (const auto &c : cases) {
        Status st;
        {
            CachedFilerEntry *e = FilerCache_lockEntry(s.filer(), &st);
            // A value other than 0 means that the entry is not due. It is set again for each case,
            // because the case before has just marked the entry due.
            e->lastRefresh = 1000;
            FilerCache_releaseEntry();
        }
        c.update(st);
        EXPECT_TRUE(st.failed()) << c.what;
        // Starts as false, the opposite of the expected answer, so cached() has to set it.
        bool due = false;
        EXPECT_EQ(s.cached(&due), before) << c.what;
        EXPECT_TRUE(due) << c.what;
    }
}

TEST_P(VolumeUpdates, LunsAddedAndModifiedAgreeWithAFreshRead) {
    bool cluster = GetParam();
    CachedSim s(cluster);
    s.sim().withModel([&](json &m) {
        // A copy of an existing LUN brings along the fields a read expects. The path, uuid and
        // serial number are then replaced so that the two do not share an identity.
        json lun = m["luns"][0];
        lun["path"] = "/vol/vol3/newlun";
        lun["uuid"] = "0e0e0e0e-0000-4000-8000-000000000099";
        lun["serial-number"] = "NEWSERIAL001";
        lun["size"] = uint64_t{1} << 30;
        // The copy would otherwise keep the maps of the LUN it was made from.
        lun["maps"] = json::array();
        m["luns"].push_back(lun);
        // The volume's used size grows by the new LUN's 1 GiB, so the trees agree only if adding
        // the LUN also reads vol3 again.
        for (auto &v : m["volumes"])
            if (v["name"] == "vol3") v["size-used"] = v["size-used"].get<uint64_t>() + (uint64_t{1} << 30);
        for (auto &l : m["luns"])
            if (l["path"] == "/vol/vol1/lun0") l["size"] = uint64_t{120} << 30;
    });
    Status st;
    FilerCache_addLUN(s.filer(), "/vol/vol3/newlun", &st);
    FilerCache_modifyLUN(s.filer(), "/vol/vol1/lun0", &st);
    // Nothing about lun1 was changed in the model, so reading its mapping state again must leave
    // the cache in agreement with a rebuild.
    FilerCache_updateLUNMappingState(s.filer(), "/vol/vol1/lun1", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    Summary cached = s.cached();
    // A LUN's summary is a tuple stored under its path, and element 1 is the name of the volume it
    // hangs in.
    EXPECT_EQ(std::get<1>(cached.luns.at("/vol/vol3/newlun")), "vol3");
    EXPECT_EQ(cached, s.rebuilt());
    LunFilter f{};
    // Finding it by serial number shows that the LUN's whole record was read, not just its path
    // noted.
    f.serialNumber = "NEWSERIAL001";
    LunInfo *lun = findLunInfo(&st, s.filer(), &f);
    ASSERT_NE(lun, nullptr) << st.text();
    EXPECT_STREQ(lun->path, "/vol/vol3/newlun");
    freeLun(lun);

    // A LUN whose volume is not cached: nothing added, the entry due.
    Status gone;
    // The volume goes from the cache alone. The simulator still has vol3 and the LUN, so the LUN
    // can be read but finds no volume node to hang on.
    FilerCache_deleteVolume(s.filer(), "vol3", &gone);
    FilerCache_addLUN(s.filer(), "/vol/vol3/newlun", &gone);
    // Both calls share one status, and the text expected is that of the failing addLUN, which the
    // two families word differently.
    EXPECT_EQ(gone.text(), cluster ? "Device Proccessor: Volume not found in the cache"
                                   : "Device Proccessor: Failed to find LUN volume");
    bool due = false;
    EXPECT_EQ(s.cached(&due).luns.count("/vol/vol3/newlun"), 0u);
    EXPECT_TRUE(due);
}

// The second argument gives the two runs readable names in place of the parameter's index.
INSTANTIATE_TEST_SUITE_P(BothFamilies, VolumeUpdates, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Cluster" : "SevenMode"; });

// The aggregate tests use a 7-Mode system because a cluster-mode tree has no aggregate nodes.
TEST(AggregateUpdates, ReReadAddedAndModifiedAggregates) {
    CachedSim s(false);
    s.sim().withModel([&](json &m) {
        for (auto &a : m["aggregates"])
            if (a["name"] == "aggr0") a["size-used"] = uint64_t{300} << 30;
        // Copied from the first aggregate so that the new one has the fields a read expects. The
        // uuid is replaced only where the model has one, so none is introduced.
        json added = m["aggregates"][0];
        added["name"] = "aggr9";
        if (added.contains("uuid")) added["uuid"] = "aggr9-uuid";
        m["aggregates"].push_back(added);
    });
    Status st;
    FilerCache_modifyAggregate(s.filer(), "aggr0", &st);
    FilerCache_addAggregate(s.filer(), "aggr9", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(s.cached(), s.rebuilt());

    // The system does not know this aggregate, so the update fails and must not leave a node
    // behind under the requested name.
    FilerCache_addAggregate(s.filer(), "nosuch", &st);
    EXPECT_TRUE(st.failed());
    EXPECT_EQ(s.cached().aggregates.count("nosuch"), 0u);
}

TEST(AggregateUpdates, DeletedAggregateTakesItsVolumesAndLunsAlong) {
    CachedSim s(false);
    Status st;
    // The simulator keeps aggr1, so the result is checked through the getters and the cached
    // summary; a rebuild would bring the aggregate back.
    FilerCache_deleteAggregate(s.filer(), "aggr1", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(findAggregateInfo(&st, s.filer(), nullptr, "aggr1", 3), nullptr);
    WSIList *vols = WSIList_new();
    getVolumeInfo(&st, s.filer(), nullptr, nullptr, "aggr1", VOLUME_TYPE_ANY, 0, vols);
    EXPECT_TRUE(WSIList_isEmpty(vols));
    freeVolumeInfo(vols);
    LunFilter f{};
    f.volumeName = "vol1";
    WSIList *luns = getLunInfo(&st, s.filer(), &f);
    EXPECT_TRUE(WSIList_isEmpty(luns));
    freeLunInfo(luns);
    Summary cached = s.cached();
    EXPECT_EQ(cached.volumes.count("vol0"), 1u);  // other aggregates keep theirs
    EXPECT_EQ(cached.luns.count("/vol/vol0/lun_root"), 1u);
}

TEST(AggregateUpdates, PatchedStateAndName) {
    CachedSim s(false);
    Status st;
    FilerCache_onlineAggregate(s.filer(), "aggr0", 0, &st);
    // Renaming comes second and uses the old name to find the node. The lookup below by the new
    // name must still show the offline state set before.
    FilerCache_renameAggregate(s.filer(), "aggr0", "aggrA", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(findAggregateInfo(&st, s.filer(), nullptr, "aggr0", 3), nullptr);
    AggregateInfo *a = findAggregateInfo(&st, s.filer(), nullptr, "aggrA", 3);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "aggrA");
    EXPECT_EQ(a->isOnline, 0);
    freeAggregate(a);
    // The volumes under it follow the renamed node.
    EXPECT_EQ(std::get<4>(s.cached().volumes.at("vol0")), "aggrA");
}

TEST(GroupAndDirectoryUpdates, SevenModeGroupAndDirectoryAreRead) {
    CachedSim s(false);
    s.sim().withModel([&](json &m) {
        json g = m["igroups"][0];
        g["initiator-group-name"] = "ig_new";
        g["initiator-group-uuid"] = "5e7e0d00-0000-4000-8000-000000000099";
        // A single initiator, unlike what the copied group may hold, so the length checked below
        // shows that the update read this group's own list.
        g["initiators"] = json::array({"iqn.new"});
        m["igroups"].push_back(g);
    });
    Status st;
    FilerCache_addIGroup(s.filer(), "ig_new", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    IGroupFilter f{};
    f.name = "ig_new";
    IGroupInfo *g = findIGroupInfo(s.filer(), &f, &st);
    ASSERT_NE(g, nullptr) << st.text();
    EXPECT_EQ(WSIList_getLength(g->initiators), 1);
    freeIGroup(g);
    // The expected failure gets a status of its own, because st is checked further down for having
    // none.
    Status missing;
    FilerCache_addIGroup(s.filer(), "ig_none", &missing);
    EXPECT_TRUE(missing.failed());
    f.name = "ig_none";
    EXPECT_EQ(findIGroupInfo(s.filer(), &f, &st), nullptr);

    // The volume's root directory; a volume the cache lacks changes nothing.
    FilerCache_addDir(s.filer(), "vol2", nullptr, &st);
    FilerCache_addDir(s.filer(), "novol", "/d", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    LocalFSFilter lf{};
    WSIList *dirs = getLocalFSInfo(s.filer(), &st, &lf);
    ASSERT_NE(dirs, nullptr) << st.text();
    bool found = false;
    // The other directories of the tree are in the list too, so one match is enough.
    for (WSIList *p = WSIList_getFirst(dirs); p; p = WSIList_getNext(p))
        found |= std::string(static_cast<LocalFSInfo *>(WSIList_getElement(p))->absolutePath) == "/vol/vol2";
    WSIList_free(dirs, [](void *d) { freeLocalFSInfo(static_cast<LocalFSInfo *>(d)); });
    EXPECT_TRUE(found);
}

TEST(GroupAndDirectoryUpdates, ClusterSharesQuotasAndGroupsAgreeWithAFullBuild) {
    CachedSim s(true);
    s.sim().withModel([&](json &m) {
        // The path is a directory below the volume's junction: a share at "/" or at the junction
        // itself does not appear in the cached tree.
        m["cifs-shares"].push_back({{"share-name", "share9"}, {"path", "/vol1/dir2"}, {"volume", "vol1"},
                                    {"vserver", "vs1"}, {"acl", json::array()}});
        json g = m["igroups"][0];
        g["name"] = "ig_new";
        g["uuid"] = "e1f20001-0000-4000-8000-000000000099";
        m["igroups"].push_back(g);
        for (auto &q : m["quotas"])
            if (q["quota-target"] == "/vol/vol1/q1") q["disk-used"] = "2097152";
    });
    Status st;
    // All fields are zero, so the name is null and addShare has to fill it in.
    ShareInfo unnamed{};
    FilerCache_addShare(s.filer(), "share9", &unnamed, &st);
    EXPECT_STREQ(unnamed.name, "share9");  // a description without a name takes the given one
    // The name was placed in the test's own structure by addShare, so the test frees it.
    wsifree(unnamed.name);
    ShareInfo share1{};
    // The field is not const, hence the cast. The text is a literal, so unlike the name above it
    // must not be freed.
    share1.name = const_cast<char *>("share1");
    FilerCache_updateShare(s.filer(), "share1", &share1, &st);
    FilerCache_modifyQuota(s.filer(), "/vol/vol1/q1", &st);
    FilerCache_addIGroup(s.filer(), "ig_new", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    bool due = true;
    Summary cached = s.cached(&due), fresh = s.rebuilt();
    EXPECT_FALSE(due);
    // Every node as a build makes it. A volume's free space is left out: a
    // quota taken away gives back its whole limit, one read again takes only
    // what a shared path holds, so the two need not cancel out.
    for (int kind = 0; kind < DEVICE_KIND_COUNT; ++kind) EXPECT_EQ(cached.nodes[kind], fresh.nodes[kind]) << kind;
    EXPECT_EQ(cached.luns, fresh.luns);
    WSIList *quotas = getQuotaInfo(s.filer(), "/vol/vol1/q1", nullptr, nullptr, &st);
    ASSERT_NE(quotas, nullptr) << st.text();
    ASSERT_EQ(WSIList_getLength(quotas), 1);
    // The new value of the model, which shows that modifyQuota read the quota again and did not
    // keep the old record.
    EXPECT_STREQ(static_cast<QuotaInfo *>(WSIList_getElement(WSIList_getFirst(quotas)))->diskUsed, "2097152");
    WSIList_free(quotas, [](void *q) { freeQuotaInfo(static_cast<QuotaInfo *>(q)); });
}

// One storage system's entry filled by the test, for the updates that patch
// from what they are told; nothing refreshes it meanwhile.
class HandFilledEntry {
public:
    HandFilledEntry() {
        // The cache is started before the filer is created, and the destructor goes the opposite
        // way.
        testing_support::startHandFilledCache();
        Status st;
        // No simulator is started for this filer. The tests that use it therefore depend on the
        // records they add and the arguments they pass, not on answers from a system.
        filer = createFiler(&st, "patched-1", "127.0.0.1", "root", "none", "1", "0", "0", "0");
    }
    ~HandFilledEntry() {
        wsi::ScopedFakeClock clock;  // the stop's settling pause
        // The cache holds an entry for the filer, so it is stopped before the filer is freed.
        stopFilerCache();
        freeFiler(filer);
    }
    // The destructor stops the cache and frees the filer, so a copy would do both a second time.
    HandFilledEntry(const HandFilledEntry &) = delete;
    HandFilledEntry &operator=(const HandFilledEntry &) = delete;

    template <typename F>
    void edit(F fn) {
        // If the entry cannot be locked, the ASSERT returns before fn runs. The caller then sees
        // its own variables unchanged, which is why they are given a value beforehand.
        Status st;
        CachedFilerEntry *e = FilerCache_lockEntry(filer, &st);
        ASSERT_NE(e, nullptr) << st.text();
        fn(e);
        FilerCache_releaseEntry();
    }
    // A node of kind carrying record, named by a text inside it.
    DeviceNode *add(int kind, void *record, char *name, DeviceNode *parent = nullptr) {
        DeviceNode *n = nullptr;
        edit([&](CachedFilerEntry *e) {
            Status st;
            // The node is added to the lists of the locked entry itself. A parent has to be a node
            // added earlier, such as the volume before its file system.
            n = addCompleteDeviceNode(record, name, kind, parent, &e->deviceLists, &st);
        });
        return n;
    }

    Filer *filer = nullptr;
};

// googletest makes a new fixture object for each test, so each starts with a newly created entry,
// and the member's destructor stops the cache again. The tests fill in records, call an update and
// look straight at the same records.
class PatchedEntry : public testing::Test {
protected:
    HandFilledEntry entry;

    IGroupInfo *group(const char *name, const char *alias) {
        // Zeroed memory leaves the members not set here null, among them mappedLuns, so the new
        // group has an empty initiator list but no list of mapped LUNs yet.
        auto *g = static_cast<IGroupInfo *>(wsicalloc(1, sizeof(IGroupInfo)));
        g->name = wsistrdup(name);
        g->elementName = alias ? wsistrdup(alias) : nullptr;
        g->initiators = WSIList_new();
        entry.add(DEVICE_KIND_IGROUP, g, g->name);
        // The record now hangs in the entry. The tests use the pointer to see what an update did
        // to it and do not free it.
        return g;
    }
    bool due() {
        bool d = false;
        // A lastRefresh of 0 is how an entry says that it is due; failed updates set it.
        entry.edit([&](CachedFilerEntry *e) { d = e->lastRefresh == 0; });
        return d;
    }
    void notDue() {
        // The exact number does not matter here, as long as it is not 0.
        entry.edit([&](CachedFilerEntry *e) { e->lastRefresh = 1000; });
    }
    Filer *filer() { return entry.filer; }
};

int mappedCount(IGroupInfo *g, const char *path) {
    int n = 0;
    for (WSIList *p = WSIList_getFirst(g->mappedLuns); p; p = WSIList_getNext(p)) {
        auto *m = static_cast<MappedLunInfo *>(WSIList_getElement(p));
        if (std::string(m->path) == path) {
            // A mapping added from a path alone has no LUN number to give, so its id must be -1.
            // The check runs for each entry that is counted.
            EXPECT_EQ(m->lunId, -1);
            EXPECT_STREQ(m->groupName, g->name);
            ++n;
        }
    }
    return n;
}

int initiatorCount(IGroupInfo *g, const char *initiator) {
    int n = 0;
    for (WSIList *p = WSIList_getFirst(g->initiators); p; p = WSIList_getNext(p))
        n += std::string(static_cast<char *>(WSIList_getElement(p))) == initiator;
    return n;
}

TEST_F(PatchedEntry, GroupMappingsAndInitiators) {
    IGroupInfo *g = group("ig1", "ig1");
    Status st;
    // The group exists but has nothing to remove, which is an error, in contrast to the removal of
    // an unknown initiator from a filled list further down.
    FilerCache_removeInitiatorFromIGroup(filer(), "ig1", "iqn.a", &st);
    EXPECT_EQ(st.text(), "Device Proccessor: Initiator list empty");
    Status st2;
    FilerCache_removeMappedLUNFromIGroup(filer(), "ig1", "/vol/v/l", &st2);
    EXPECT_EQ(st2.text(), "Device Proccessor: Mapped LUN list empty");
    EXPECT_TRUE(due());
    // Clears the mark the two failures left, so the check after the successful calls can show that
    // they do not set it.
    notDue();

    Status ok;
    for (int i = 0; i < 2; ++i) {
        FilerCache_addMappedLUNToIGroup(filer(), "IG1", "/vol/v/l", &ok);  // group names without case
        FilerCache_addInitiatorToIGroup(filer(), "ig1", "iqn.a", &ok);
    }
    ASSERT_FALSE(ok.failed()) << ok.text();
    // The loop adds both things twice. The second mapping of the same path is not stored again, so
    // the count is 1, while the second initiator is, which gives 2.
    EXPECT_EQ(mappedCount(g, "/vol/v/l"), 1);
    EXPECT_EQ(initiatorCount(g, "iqn.a"), 2);
    FilerCache_removeInitiatorFromIGroup(filer(), "ig1", "iqn.other", &ok);  // not there: nothing
    FilerCache_removeInitiatorFromIGroup(filer(), "ig1", "iqn.a", &ok);
    FilerCache_removeMappedLUNFromIGroup(filer(), "ig1", "/VOL/V/L", &ok);  // paths exactly
    ASSERT_FALSE(ok.failed()) << ok.text();
    // Removal takes out one entry and not all equal ones: of the two "iqn.a" one is left. The
    // mapping stays because the path in capitals did not match.
    EXPECT_EQ(initiatorCount(g, "iqn.a"), 1);
    EXPECT_EQ(mappedCount(g, "/vol/v/l"), 1);
    EXPECT_FALSE(due());

    Status missing;
    FilerCache_addInitiatorToIGroup(filer(), "nogroup", "iqn.b", &missing);
    EXPECT_EQ(missing.text(), "Device Proccessor: IGroup not found");
}

TEST_F(PatchedEntry, MappingInOneCall) {
    IGroupInfo *g = group("ig1", "ig1");
    WSIList *paths = WSIList_new();
    // The list takes non-const pointers, hence the cast. The elements are literals and stay with
    // the test.
    WSIList_append(paths, const_cast<char *>("/vol/v/l1"));
    WSIList_append(paths, const_cast<char *>("/vol/v/l2"));
    // An initiator record's first member is its name.
    struct Initiator {
        const char *name;
        int type;
    } a{"iqn.a", 0}, b{"iqn.b", 1};
    WSIList *inits = WSIList_new();
    WSIList_append(inits, &a);
    WSIList_append(inits, &b);
    Status st;
    // Takes LUN paths and initiator records together and is expected to add both to the group, as
    // the single calls do one at a time.
    updateCachedMappingInfo(filer(), 0, "ig1", paths, inits, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(mappedCount(g, "/vol/v/l1") + mappedCount(g, "/vol/v/l2"), 2);
    EXPECT_EQ(initiatorCount(g, "iqn.a") + initiatorCount(g, "iqn.b"), 2);
    updateCachedUnMappingInfo(filer(), 0, "ig1", paths, inits, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    // Unmapping everything empties the two lists but leaves the group in the cache, as the next
    // step needs it.
    EXPECT_EQ(WSIList_getLength(g->mappedLuns), 0);
    EXPECT_EQ(WSIList_getLength(g->initiators), 0);
    // With the delete flag the lists are not read: the group simply goes.
    updateCachedUnMappingInfo(filer(), 1, "ig1", paths, inits, &st);
    EXPECT_FALSE(st.failed()) << st.text();
    IGroupFilter f{};
    f.name = "ig1";
    EXPECT_EQ(findIGroupInfo(filer(), &f, &st), nullptr);
    // No function for the elements is passed, since they are literals and local variables and not
    // heap memory.
    WSIList_free(paths, nullptr);
    WSIList_free(inits, nullptr);
}

TEST_F(PatchedEntry, RenamedSevenModeGroupKeepsItsName) {
    IGroupInfo *g = group("ig1", "ig1");
    group("noalias", nullptr);
    Status st;
    // The group is found by its name, but the new text goes into elementName. Lookups by name
    // therefore keep working under "ig1".
    FilerCache_renameIGroup(filer(), "ig1", "shown", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_STREQ(g->name, "ig1");
    EXPECT_STREQ(g->elementName, "shown");
    Status st2;
    // Looks for the group by its new alias, which must fail because the alias is not a key.
    FilerCache_renameIGroup(filer(), "shown", "again", &st2);
    EXPECT_EQ(st2.text(), "Device Proccessor: IGroup not found");
    Status st3;
    // A group without an alias has nothing to rename, so the call is refused, although the group
    // itself is found.
    FilerCache_renameIGroup(filer(), "noalias", "x", &st3);
    EXPECT_EQ(st3.text(), "Device Proccessor: IGroup Alias is empty");
}

TEST_F(PatchedEntry, DeletedQuotaGivesItsLimitBack) {
    auto *v = static_cast<VolumeInfo *>(wsicalloc(1, sizeof(VolumeInfo)));
    v->name = wsistrdup("vol1");
    v->sizeAvailable = 1000;
    DeviceNode *vn = entry.add(DEVICE_KIND_VOLUME, v, v->name);
    auto quota = [&](const char *name, const char *limit) {
        auto *q = static_cast<QuotaInfo *>(wsicalloc(1, sizeof(QuotaInfo)));
        q->target = wsistrdup(name);
        q->volume = wsistrdup("vol1");
        q->diskLimit = wsistrdup(limit);
        // The quota hangs below the volume's node, whose record gets the space back when the quota
        // is deleted.
        entry.add(DEVICE_KIND_QUOTA, q, q->target, vn);
    };
    quota("q1", "4");
    quota("q2", "-");
    // Not a number, so the amount to give back cannot be worked out.
    quota("q3", "many");
    Status st;
    FilerCache_deleteQuota(filer(), "q1", &st);
    FilerCache_deleteQuota(filer(), "q2", &st);
    // An unknown quota is no error: the status stays clear and the volume is untouched.
    FilerCache_deleteQuota(filer(), "nosuch", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    // The limit is in units of 1024 bytes: "4" gives back 4 * 1024 = 4096, so 1000 becomes 5096.
    // The "-" of q2 adds nothing.
    EXPECT_EQ(v->sizeAvailable, 1000u + 4 * 1024);
    FilerCache_deleteQuota(filer(), "q3", &st);
    EXPECT_TRUE(st.failed());
    // The failed deletion must not change the free space, and marks the entry due so that a
    // refresh can put it right.
    EXPECT_EQ(v->sizeAvailable, 1000u + 4 * 1024);
    EXPECT_TRUE(due());
}

TEST_F(PatchedEntry, DeletedDirectoryTakesItsShares) {
    auto *v = static_cast<VolumeInfo *>(wsicalloc(1, sizeof(VolumeInfo)));
    v->name = wsistrdup("vol1");
    DeviceNode *vn = entry.add(DEVICE_KIND_VOLUME, v, v->name);
    auto *fs = static_cast<LocalFSInfo *>(wsicalloc(1, sizeof(LocalFSInfo)));
    fs->absolutePath = wsistrdup("/vol/vol1/dir");
    DeviceNode *fn = entry.add(DEVICE_KIND_LOCAL_FS, fs, fs->absolutePath, vn);
    auto share = [&](const char *name) {
        auto *s = static_cast<ShareInfo *>(wsicalloc(1, sizeof(ShareInfo)));
        s->name = wsistrdup(name);
        s->acls = WSIList_new();
        // The shares hang on the directory's node, two levels below the volume, so that deleting
        // the directory has to reach them.
        return entry.add(DEVICE_KIND_SHARE, s, s->name, fn);
    };
    DeviceNode *s1 = share("s1");
    DeviceNode *s2 = share("s2");
    Status st;
    FilerCache_deleteShare(filer(), "s1", nullptr, &st);
    FilerCache_deleteShare(filer(), "nosuch", nullptr, &st);
    // A deleted node is marked and stays in its list, so its valid flag can still be read through
    // the pointer kept here.
    EXPECT_FALSE(s1->valid);
    EXPECT_TRUE(s2->valid);
    // No directory of this path is cached, so neither the call nor the status changes anything for
    // the one that is.
    FilerCache_deleteDir(filer(), "/vol/vol1/other", &st);
    EXPECT_TRUE(fn->valid);
    FilerCache_deleteDir(filer(), "/vol/vol1/dir", &st);
    EXPECT_FALSE(st.failed()) << st.text();
    EXPECT_FALSE(fn->valid);
    EXPECT_FALSE(s2->valid);
    // Deletion goes downwards: the remaining share goes with its directory, and the volume above
    // stays.
    EXPECT_TRUE(vn->valid);
}

TEST_F(PatchedEntry, DiskStateChanges) {
    auto *d = static_cast<DiskInfo *>(wsicalloc(1, sizeof(DiskInfo)));
    d->name = wsistrdup("0a.16");
    d->raidState = wsistrdup("spare");
    entry.add(DEVICE_KIND_DISK, d, d->name);
    Status st;
    // The state is taken from the argument as text and replaces the one in the record that d still
    // points to.
    FilerCache_changeDiskState(filer(), "0a.16", "broken", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_STREQ(d->raidState, "broken");
    // Unlike an unknown share or quota, an unknown disk is reported as an error.
    FilerCache_changeDiskState(filer(), "0a.99", "broken", &st);
    EXPECT_EQ(st.text(), "Device Proccessor: Disk not found");
}

}  // namespace
