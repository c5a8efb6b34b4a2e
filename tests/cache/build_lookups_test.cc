// The lookups a full build makes over whole listings at once (LUNs by volume
// and by result, shares by the file system that takes them) place every
// object where the plain walk over the listings places it: compared with
// that walk for each volume, and with the placement rule itself on systems
// whose shares test the rule's corners.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/device_nodes.h"
#include "cache/entries.h"
#include "cache/monitor.h"
#include "cache/tree_levels.h"
#include "foundation/platform.h"
#include "invoke/bundles.h"
#include "invoke/vrexinfo.h"
#include "inventory/luns.h"
#include "registry/filer.h"
#include "vrexsim/server.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/shares.h"
#include "wbemuldari/volumes.h"

namespace {

using nlohmann::json;

json sampleModel(const char *file) {
    json m;
    std::ifstream(std::string(VREXSIM_MODELS_DIR) + "/" + file) >> m;
    return m;
}

struct System {
    std::unique_ptr<vrexsim::Server> sim;
    Filer *filer = nullptr;
    System(const json &model, const char *type) {
        vrexsim::ServerOptions o;
        o.model = model;
        o.user = "root";
        o.password = "secret";
        sim = std::make_unique<vrexsim::Server>(std::move(o));
        sim->start();
        ULDARStatus st = {1, nullptr};
        std::string port = std::to_string(sim->httpPort());
        filer = createFiler(&st, "LOOKUPS", "127.0.0.1", "root", "secret", port.c_str(), "0", "0", type);
        clearULDARStatus(&st);
    }
    ~System() { freeFiler(filer); }
};

int goOn(ULDARStatus *) { return 1; }

class BuildLookups : public ::testing::Test {
protected:
    void SetUp() override {
        char msg[256] = "";
        ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
        // A running cache without a monitor: the builds here are the test's own.
        setCacheMonitorAutostart(false);
        startFilerCache();
    }
    void TearDown() override {
        stopFilerCache();
        setCacheMonitorAutostart(true);
    }
    wsi::ScopedFakeClock clock_{false};
};

struct LunView {
    std::string path, serial;
    uint64_t blockSize, sizeUsed;
    int32_t reserved;
    bool operator==(const LunView &) const = default;
};

std::vector<LunView> view(WSIList *luns) {
    std::vector<LunView> out;
    for (WSIList *p = WSIList_getFirst(luns); p; p = WSIList_getNext(p)) {
        auto *l = static_cast<LunInfo *>(WSIList_getElement(p));
        out.push_back({l->path, l->serialNumber ? l->serialNumber : "", l->blockSize, l->sizeUsed,
                       l->spaceReservationEnabled});
    }
    return out;
}

TEST_F(BuildLookups, SevenModeLunsOfEachVolumeAreThoseOfTheListingWalk) {
    struct Case {
        const char *what;
        std::vector<std::string> extraPaths;  // LUNs added to vol1
        bool oneResultMissing;                // the first space-reservation call fails
        bool fails;                           // a path that names no volume fails the listing
    };
    const Case cases[] = {
        {"the sample", {}, false, false},
        {"paths that differ only in case, and a LUN without its result",
         {"/vol/vol1/Twin", "/vol/vol1/twin", "/vol/vol2/late"}, true, false},
        {"a path that names no volume", {"/vol/vol1/ok", "/vol//lost"}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        json m = sampleModel("seven-mode.json");
        for (const std::string &p : c.extraPaths) {
            json lun = m["luns"][0];
            lun["path"] = p;
            lun["uuid"] = "5e7e0c00-0000-4000-8000-" + std::to_string(100000000000 + m["luns"].size());
            lun["maps"] = json::array();
            m["luns"].push_back(lun);
        }
        System s(m, "0");
        if (c.oneResultMissing) {
            vrexsim::Fault f;
            f.api = "lun-get-space-reservation-info";
            f.errnum = 13005;
            f.count = 1;
            s.sim->addFault(f);
        }
        ULDARStatus st = {1, nullptr};
        FilerVREXInfo *info = newFilerVREXInfoAll(goOn, 4, s.filer, s.filer->serverInfo, &st);
        ASSERT_NE(info, nullptr) << (st.message ? st.message : "");
        FilerDeviceLists lists = {};
        setFilerDeviceListsToDefaults(&lists, &st);
        addAggregateTree(getChildElement(info->aggregates.reply, "aggregates"), &lists, &st);
        addAggregateDevices(info, &lists, &st);
        buildVolumeLevel(info, &lists, &st);
        ASSERT_EQ(checkStatus(&st), 0) << st.message;
        inventory::SevenLunIndexPtr index = inventory::newSevenLunIndex(info);
        ASSERT_NE(index, nullptr);
        size_t seen = 0;
        bool anyFailed = false;
        for (WSIList *p = firstValidNode(lists.devices[DEVICE_KIND_VOLUME]); p; p = nextValidNode(p)) {
            auto *volume = static_cast<DeviceNode *>(WSIList_getElement(p));
            SCOPED_TRACE(volume->name);
            WSIList *walked = WSIList_new(), *indexed = WSIList_new();
            ULDARStatus a = {1, nullptr}, b = {1, nullptr};
            getLunInfoVREX(info, nullptr, volume, walked, &a);
            inventory::getLunInfoVREXIndexed(info, *index, volume, indexed, &b);
            EXPECT_EQ(view(indexed), view(walked));
            EXPECT_EQ(checkStatus(&b), checkStatus(&a));
            EXPECT_STREQ(b.message, a.message);
            anyFailed = anyFailed || checkStatus(&a);
            seen += WSIList_getLength(walked);
            freeLunInfo(walked);
            freeLunInfo(indexed);
            clearULDARStatus(&a);
            clearULDARStatus(&b);
        }
        EXPECT_EQ(anyFailed, c.fails);
        if (!c.fails) EXPECT_EQ(seen, m["luns"].size() - (c.oneResultMissing ? 1 : 0));
        freeFilerDeviceLists(&lists);
        freeFilerVREXInfo(info);
        clearULDARStatus(&st);
    }
}

// Where the rule puts each share: under the first local file system in list
// order that takes it (cluster mode: its mount path is the share path or a
// leading part of it up to a '/', unless the share is the volume's junction,
// the volume a root, or the path "/"; 7-Mode: the volume the path names, the
// root volume for any path outside "/vol/"). Empty: in no file system.
std::map<std::string, std::string> byRule(CachedFilerEntry *e, const std::vector<json> &shares, bool cluster,
                                          const char *rootVolume) {
    std::map<std::string, std::string> out;
    for (const json &share : shares) {
        std::string path = share.value(cluster ? "path" : "mount-point", "");
        std::string name = share["share-name"];
        out[name] = "";
        for (WSIList *p = firstValidNode(e->deviceLists.devices[DEVICE_KIND_LOCAL_FS]); p; p = nextValidNode(p)) {
            auto *n = static_cast<DeviceNode *>(WSIList_getElement(p));
            auto *fs = static_cast<LocalFSInfo *>(n->record);
            auto *v = n->parent ? static_cast<VolumeInfo *>(n->parent->record) : nullptr;
            if (!fs || !v) continue;
            bool takes;
            if (cluster) {
                std::string mount = fs->mountPath ? fs->mountPath : "";
                bool excluded = v->isRoot || (v->junctionPath && path == v->junctionPath) || path == "/";
                takes = !excluded && fs->mountPath && path.compare(0, mount.size(), mount) == 0 &&
                        (path.size() == mount.size() || path[mount.size()] == '/');
            } else {
                std::string vol = path.rfind("/vol/", 0) == 0 ? path.substr(5, path.find('/', 5) - 5) : rootVolume;
                takes = fs->volume && fs->volume->name && vol == fs->volume->name;
            }
            if (takes) {
                out[name] = n->name;
                break;
            }
        }
    }
    return out;
}

std::map<std::string, std::string> placed(CachedFilerEntry *e, const std::vector<json> &shares) {
    std::map<std::string, std::string> out;
    for (const json &share : shares) out[share["share-name"]] = "";
    // NFS exports are shares too; only those asked about count here.
    for (WSIList *p = firstValidNode(e->deviceLists.devices[DEVICE_KIND_SHARE]); p; p = nextValidNode(p)) {
        auto *n = static_cast<DeviceNode *>(WSIList_getElement(p));
        if (out.count(n->name)) out[n->name] = n->parent ? n->parent->name : "(no parent)";
    }
    return out;
}

TEST_F(BuildLookups, ClusterModeSharesGoUnderTheFirstFileSystemThatTakesThem) {
    json m = sampleModel("cluster-mode.json");
    // Two volumes with the directories "data" and "q1", the inner one mounted
    // on the outer one's "data": both take what lies below the inner volume's
    // own "data", and the outer one comes first in the list.
    json outer = m["volumes"][1], inner = m["volumes"][1];
    outer["name"] = "aa_outer";
    outer["junction-path"] = "/aa";
    outer["uuid"] = "a1b2c3d4-00f1-4000-8000-00a0981b2c3d";
    inner["name"] = "zz_inner";
    inner["junction-path"] = "/aa/data";
    inner["uuid"] = "a1b2c3d4-00f2-4000-8000-00a0981b2c3d";
    m["volumes"].push_back(outer);
    m["volumes"].push_back(inner);
    auto share = [&](const char *name, const char *path, const char *volume) {
        json s = m["cifs-shares"][1];
        s["share-name"] = name;
        s["path"] = path;
        s["volume"] = volume;
        m["cifs-shares"].push_back(s);
    };
    share("both_take_it", "/aa/data/data/x", "zz_inner");
    share("inner_junction", "/aa/data", "zz_inner");
    share("outer_directory", "/aa/q1/y", "aa_outer");
    share("inner_directory", "/aa/data/q1", "zz_inner");
    share("outer_junction", "/aa", "aa_outer");
    share("name_prefix_only", "/aa/dataX/y", "aa_outer");
    System s(m, "1");
    ULDARStatus st = {1, nullptr};
    CachedFilerEntry *e = createCachedFilerEntry(&st, s.filer, 1);
    ASSERT_NE(e, nullptr) << (st.message ? st.message : "");
    ASSERT_EQ(checkStatus(&st), 0) << st.message;
    std::vector<json> shares(m["cifs-shares"].begin(), m["cifs-shares"].end());
    std::map<std::string, std::string> got = placed(e, shares);
    EXPECT_EQ(got, byRule(e, shares, true, ""));
    // The corners, spelled out.
    EXPECT_EQ(got["both_take_it"], "/vol/aa_outer/data") << "the first file system in list order";
    EXPECT_EQ(got["inner_junction"], "/vol/aa_outer/data");
    EXPECT_EQ(got["outer_directory"], "/vol/aa_outer/q1");
    EXPECT_EQ(got["inner_directory"], "/vol/aa_outer/data");
    EXPECT_EQ(got["outer_junction"], "");
    EXPECT_EQ(got["name_prefix_only"], "");
    EXPECT_EQ(got["c$"], "");
    freeCachedFilerEntry(e);
    clearULDARStatus(&st);
}

TEST_F(BuildLookups, SevenModeSharesGoUnderTheVolumeTheirPathNames) {
    json m = sampleModel("seven-mode.json");
    auto share = [&](const char *name, const char *mount) {
        json s = m["cifs"]["shares"][0];
        s["share-name"] = name;
        s["mount-point"] = mount;
        m["cifs"]["shares"].push_back(s);
    };
    share("in_vol1", "/vol/vol1/dir");
    share("whole_vol2", "/vol/vol2");
    share("outside_vol", "/etc/x");
    share("unknown_volume", "/vol/nosuch/x");
    System s(m, "0");
    ULDARStatus st = {1, nullptr};
    CachedFilerEntry *e = createCachedFilerEntry(&st, s.filer, 1);
    ASSERT_NE(e, nullptr) << (st.message ? st.message : "");
    std::vector<json> shares(m["cifs"]["shares"].begin(), m["cifs"]["shares"].end());
    std::map<std::string, std::string> got = placed(e, shares);
    EXPECT_EQ(got, byRule(e, shares, false, e->deviceLists.rootVolumeName));
    EXPECT_FALSE(got["in_vol1"].empty());
    EXPECT_EQ(got["unknown_volume"], "");
    freeCachedFilerEntry(e);
    clearULDARStatus(&st);
}

}  // namespace
