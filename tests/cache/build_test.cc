// Full builds of simulated storage systems of both families, read back
// through the cache's tree links and the cached getters, and compared with
// the systems' own models.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cache/build.h"
#include "cache/cache_start.h"
#include "cache/device_nodes.h"
#include "cache/entries.h"
#include "cache/monitor.h"
#include "cache/system_data.h"
#include "foundation/platform.h"
#include "registry/filer.h"
#include "vrexsim/server.h"
#include "wbemuldari/cache_update.h"
#include "support/sink_capture.h"
#include "wbemuldari/disks.h"
#include "wbemuldari/igroups.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/quotas.h"
#include "wbemuldari/shares.h"
#include "wbemuldari/volumes.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the cache monitor against simulated storage systems and compares the trees and records it
// builds with the JSON models the simulators serve. startSystem loads a model, starts a server on
// it and makes a Filer that points at the server's port; the CacheBuild fixture registers such
// filers through startCacheWith, and waitRefreshed polls until an entry says it was built. The
// tree tests then lock the entry, walk its node lists by kind, release it, and after that call the
// cached getters, which take the Filer and not the entry. Other tests delay or break what a
// simulator answers, or delete a node, and look at what the entry holds afterwards. The per-system
// limits are tested without the cache, by calling their build function directly.
struct System {
    json model;
    std::unique_ptr<vrexsim::Server> sim;
    Filer *filer = nullptr;
    // The destructor body runs before the members are destroyed, so the filer is freed while its
    // simulator still exists.
    ~System() { freeFiler(filer); }
};

// The type text has to fit the model file: "0" goes with the 7-Mode model and "1" with the
// cluster-mode one. The options receive a copy of the model, so s->model stays as loaded, whatever
// a test later does to the simulator.
std::unique_ptr<System> startSystem(const char *modelFile, const char *id, const char *type) {
    auto s = std::make_unique<System>();
    std::ifstream in(std::string(VREXSIM_MODELS_DIR) + "/" + modelFile);
    in >> s->model;
    vrexsim::ServerOptions o;
    o.model = s->model;
    o.user = "root";
    o.password = "secret";
    s->sim = std::make_unique<vrexsim::Server>(std::move(o));
    s->sim->start();
    ULDARStatus st = {1, nullptr};
    std::string port = std::to_string(s->sim->httpPort());
    s->filer = createFiler(&st, id, "127.0.0.1", "root", "secret", port.c_str(), "0", "0", type);
    // An ASSERT cannot stand in a function that returns a value, so a failed createFiler is
    // recorded and the System still goes back to the caller, with a null filer.
    EXPECT_NE(s->filer, nullptr);
    clearULDARStatus(&st);
    return s;
}

const DeviceNode *node(const WSIList *p) { return static_cast<const DeviceNode *>(WSIList_getElement(p)); }
// A null node or a null name becomes the empty string, so the parent of a top-level node can be
// passed in without a test.
std::string nameOf(const DeviceNode *n) { return n && n->name ? n->name : ""; }
bool endsWith(const std::string &s, const std::string &tail) {
    // The sizes are compared first because s.size() - tail.size() is unsigned and would wrap round
    // for a tail longer than s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Each valid node of one kind of an entry: its name and its parent's name.
std::vector<std::pair<std::string, std::string>> nodes(CachedFilerEntry *e, int kind) {
    std::vector<std::pair<std::string, std::string>> out;
    // The names are copied into strings, so the pairs stay usable after the entry is released. A
    // node without a parent gives an empty second name.
    for (WSIList *p = firstValidNode(FilerCache_getCurrentDevices(kind, e)); p; p = nextValidNode(p))
        out.emplace_back(nameOf(node(p)), nameOf(node(p)->parent));
    return out;
}

// The map borrows the records from the list and must not be used once they are freed. If two
// records give the same key, the later one stays.
template <typename T, typename F>
std::map<std::string, T *> byName(WSIList *list, F key) {
    std::map<std::string, T *> m;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        auto *r = static_cast<T *>(WSIList_getElement(p));
        m[key(r)] = r;
    }
    return m;
}

std::string volumeOfPath(const std::string &path) {  // "/vol/v/..." -> "v"
    // The search starts behind the five characters of "/vol/". For "/vol/vol1/lun1" it finds the
    // slash at 9 and takes 9 - 5 = 4 characters, "vol1"; without a further slash the rest of the
    // path is the name. The path must have at least five characters, or substr throws.
    size_t end = path.find('/', 5);
    return path.substr(5, end == std::string::npos ? std::string::npos : end - 5);
}

// Every LUN a getter gives (it leaves out those of offline volumes) is the
// model's, with its serial number and one size field.
void expectModelLuns(WSIList *gotLuns, const json &m, uint64_t LunInfo::*size, const char *sizeKey) {
    std::map<std::string, const json *> modelLuns;
    // The map points into m, so l has to be a reference to the model's own element and not a copy.
    for (const json &l : m["luns"]) modelLuns[l["path"]] = &l;
    // Offline volumes make the exact number differ from the model's, so a lower bound is used; it
    // also keeps an empty list from passing with nothing compared.
    EXPECT_GE(WSIList_getLength(gotLuns), 3);
    for (WSIList *p = WSIList_getFirst(gotLuns); p; p = WSIList_getNext(p)) {
        auto *got = static_cast<LunInfo *>(WSIList_getElement(p));
        // This check has to come before the lookup below, where operator[] would insert a null
        // pointer for an unknown path and the line would dereference it.
        ASSERT_TRUE(modelLuns.count(got->path)) << got->path;
        const json &l = *modelLuns[got->path];
        EXPECT_STREQ(got->serialNumber, l["serial-number"].get<std::string>().c_str());
        // The caller picks the field with a pointer to member: the 7-Mode test passes size with
        // the key "size", the cluster-mode test sizeUsed with "size-used".
        EXPECT_EQ(got->*size, l[sizeKey].get<uint64_t>()) << got->path;
    }
}

// Two simulated systems, one of each family, built by the cache monitor
// before the test reads them.
class CacheBuild : public ::testing::Test {
protected:
    void SetUp() override {
        char msg[256] = "";
        // startULDARI reports success as 1, whereas checkStatus gives 0 for a status without
        // error. A fatal failure here keeps the test body from running with seven_ and cluster_
        // still null.
        ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
        seven_ = startSystem("seven-mode.json", "SEVEN", "0");
        cluster_ = startSystem("cluster-mode.json", "CLUSTER", "1");
    }
    // Runs before the fixture's members are destroyed. The refresh threads use the filers and call
    // the simulators, so the cache is stopped and its threads are awaited while both still exist.
    void TearDown() override {
        stopFilerCache();
        waitForCacheRefreshThreads();
        setCacheReadyBlockName(nullptr);
    }
    void startWith(std::initializer_list<const Filer *> filers) {
        // The process id keeps the names of test processes that run at the same time apart.
        setCacheReadyBlockName(("/wbemuldari-build-" + std::to_string(getpid())).c_str());
        testing_support::startCacheWith(filers);
    }
    static bool refreshed(const Filer *f) {
        ULDARStatus st = {1, nullptr};
        WSIList *pos = lockCachedFilerPositionByHandle(&st, f);
        // The flag is copied out while the entry is locked, because a refresh may change it after
        // the release.
        bool done = pos && static_cast<CachedFilerEntry *>(WSIList_getElement(pos))->refreshed;
        // A null position means that no entry was locked, so there is nothing to release.
        if (pos) FilerCache_releaseEntry();
        clearULDARStatus(&st);
        return done;
    }
    static bool waitRefreshed(const Filer *f) {
        // The deadline is taken from the real steady_clock, so it still passes while the fixture's
        // clock_ stands still. The sleep is the loop's step and comes after a look at the entry,
        // so an entry that is already built returns at once.
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(5ms))
            if (refreshed(f)) return true;
        return false;
    }

    // The clock stands still: nothing here needs time to pass, and a build's
    // calls must not see their deadlines move.
    wsi::ScopedFakeClock clock_{false};
    // Declared after clock_ and therefore destroyed before it: the filers and simulators go while
    // the fake clock is still in place.
    std::unique_ptr<System> seven_, cluster_;
};

// The volume and LUN limits of the per-system data: the table's for the
// releases it names, and for any other release the limits an unbuilt entry
// holds, never 0 (which would say that nothing fits the system).
TEST(PerSystemData, LimitsComeFromTheTableOrStayAtTheDefaults) {
    char msg[256] = "";
    ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
    // Releases 8.3.1 and 7.2.1 expect the same pair, 200 and 1048, although they belong to
    // different families. The other two rows differ from it in at least one limit, so a build that
    // gave each system the same pair would fail them.
    struct Case {
        const char *model, *type, *version;
        int32_t volumes, luns;
    } cases[] = {
        {"cluster-mode.json", "1", "ULDAR Release 8.3.1: Mon Jan 12 09:10:11 UTC 2026", 200, 1048},
        {"cluster-mode.json", "1", "ULDAR Release 8.2.0: Mon Jan 12 09:10:11 UTC 2026", 500, 4096},
        {"seven-mode.json", "0", "ULDAR Release 8.1.2 7-Mode: Thu Jan  8 12:00:00 UTC 2026", 200, 2048},
        {"seven-mode.json", "0", "ULDAR Release 7.2.1 7-Mode: Thu Jan  8 12:00:00 UTC 2026", 200, 1048},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // The model is read again for each case, so a version written for one case cannot carry
        // over into the next.
        json model;
        std::ifstream(std::string(VREXSIM_MODELS_DIR) + "/" + c.model) >> model;
        // The families keep the version text in different places: type "1" writes
        // model["system"]["version"], type "0" model["version"]["version"].
        model[std::string(c.type) == "1" ? "system" : "version"]["version"] = c.version;
        vrexsim::ServerOptions o;
        o.model = model;
        vrexsim::Server sim(std::move(o));
        sim.start();
        ULDARStatus st = {1, nullptr};
        std::string port = std::to_string(sim.httpPort());
        Filer *filer = createFiler(&st, "SYS", "127.0.0.1", "root", "secret", port.c_str(), "0", "0", c.type);
        ASSERT_NE(filer, nullptr);
        FilerSpecificData data = {};
        // Has to run before the build: a release that the table does not name ends with the limits
        // set here, not with the zeros of the initialiser above.
        initFilerSpecificData(&data, filer, &st);
        buildFilerSpecificData(&st, filer->serverInfo, filer, &data);
        EXPECT_EQ(data.maxVolumes, c.volumes);
        EXPECT_EQ(data.maxLuns, c.luns);
        // Takes the filer as well, so the filer is freed after the data.
        freeFilerSpecificData(&data, filer);
        freeFiler(filer);
        clearULDARStatus(&st);
    }
}

TEST_F(CacheBuild, SevenModeTreeFollowsTheModel) {
    startWith({seven_->filer});
    ASSERT_TRUE(waitRefreshed(seven_->filer));
    const json &m = seven_->model;
    ULDARStatus st = {1, nullptr};
    // The node pointers gathered below point into the entry's tree, so they are used only until
    // FilerCache_releaseEntry.
    CachedFilerEntry *e = FilerCache_lockEntry(seven_->filer, &st);
    ASSERT_NE(e, nullptr);

    // Disk in RAID group in plex in aggregate; disks of no RAID group last.
    std::map<std::string, const DeviceNode *> disks;
    for (WSIList *p = firstValidNode(FilerCache_getCurrentDevices(DEVICE_KIND_DISK, e)); p; p = nextValidNode(p))
        disks[nameOf(node(p))] = node(p);
    // The map is keyed by name, so two valid nodes of the same name would also make the count fall
    // short.
    ASSERT_EQ(disks.size(), m["disks"].size());
    bool spareSeen = false;
    for (WSIList *p = firstValidNode(FilerCache_getCurrentDevices(DEVICE_KIND_DISK, e)); p; p = nextValidNode(p)) {
        // The flag stays set from the first disk without a parent. A list with a grouped disk, a
        // spare and another grouped disk fails at the third.
        if (!node(p)->parent) spareSeen = true;
        else EXPECT_FALSE(spareSeen) << nameOf(node(p)) << " follows a disk of no RAID group";
    }
    for (const json &d : m["disks"]) {
        // For a disk the cache lacks, operator[] gives a null pointer, which the next line
        // reports.
        const DeviceNode *n = disks[d["name"].get<std::string>()];
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->kind, DEVICE_KIND_DISK);
        // A model disk without a "raid-group" key counts as a spare and must have no parent node.
        std::string rg = d.value("raid-group", "");
        if (rg.empty()) {
            EXPECT_EQ(n->parent, nullptr) << d["name"];
            continue;
        }
        ASSERT_NE(n->parent, nullptr) << d["name"];
        // The names of the RAID group and plex nodes are longer than the model's, so the ends are
        // compared. The slash in front makes the match cover a whole part: "/rg1" does not accept
        // a name that ends in "xrg1".
        EXPECT_TRUE(endsWith(nameOf(n->parent), "/" + rg)) << nameOf(n->parent);
        ASSERT_NE(n->parent->parent, nullptr);
        EXPECT_TRUE(endsWith(nameOf(n->parent->parent), "/" + d["plex"].get<std::string>()));
        ASSERT_NE(n->parent->parent->parent, nullptr);
        // Aggregate nodes carry the model's name unchanged, so here the whole name is compared.
        EXPECT_EQ(nameOf(n->parent->parent->parent), d["aggregate"].get<std::string>());
        EXPECT_EQ(n->parent->parent->parent->kind, DEVICE_KIND_AGGREGATE);
    }
    // Volumes in their aggregates (a traditional volume is its own), LUNs in
    // their volumes, shares in file systems of volumes.
    auto vols = nodes(e, DEVICE_KIND_VOLUME);
    ASSERT_EQ(vols.size(), m["volumes"].size());
    std::map<std::string, std::string> volAggr(vols.begin(), vols.end());
    for (const json &v : m["volumes"]) {
        std::string name = v["name"];
        // Where the model names no containing aggregate, the parent must have the volume's own
        // name. A missing parent would give an empty string and fail.
        EXPECT_EQ(volAggr[name], v.value("containing-aggregate", name)) << name;
    }
    auto luns = nodes(e, DEVICE_KIND_LUN);
    ASSERT_EQ(luns.size(), m["luns"].size());
    for (auto &[path, vol] : luns) EXPECT_EQ(vol, volumeOfPath(path)) << path;
    for (auto &[fs, vol] : nodes(e, DEVICE_KIND_LOCAL_FS)) EXPECT_EQ(fs, "/vol/" + vol);
    for (WSIList *p = firstValidNode(FilerCache_getCurrentDevices(DEVICE_KIND_SHARE, e)); p; p = nextValidNode(p)) {
        ASSERT_NE(node(p)->parent, nullptr);
        EXPECT_EQ(node(p)->parent->kind, DEVICE_KIND_LOCAL_FS);
        EXPECT_EQ(node(p)->parent->parent->kind, DEVICE_KIND_VOLUME);
    }
    std::vector<std::string> groups;
    for (auto &[g, parent] : nodes(e, DEVICE_KIND_IGROUP)) groups.push_back(g);
    std::vector<std::string> groupNames;
    for (const json &g : m["igroups"]) groupNames.push_back(g["initiator-group-name"]);
    // Comparing the vectors also checks the order: the cache must list the groups as the model
    // does.
    EXPECT_EQ(groups, groupNames);
    EXPECT_STREQ(e->deviceLists.rootVolumeName, m["root-volume"].get<std::string>().c_str());
    EXPECT_STREQ(FilerCache_getFilerSpecificData(e)->versionText, m["version"]["version"].get<std::string>().c_str());
    FilerCache_releaseEntry();

    // The cached getters give the model's records, field by field on a sample.
    WSIList *out = WSIList_new();
    // This getter and getDiskInfo fill a list made by the caller, while getLunInfo and
    // getIGroupInfo return a list of their own. The test frees the records in both cases.
    getVolumeInfo(&st, seven_->filer, nullptr, nullptr, nullptr, 3, 0, out);
    ASSERT_EQ(checkStatus(&st), 0) << st.message;
    // The map borrows the records of out, so its last use has to come before freeVolumeInfo.
    auto gotVols = byName<VolumeInfo>(out, [](VolumeInfo *v) { return std::string(v->name); });
    for (const json &v : m["volumes"]) {
        VolumeInfo *got = gotVols[v["name"].get<std::string>()];
        ASSERT_NE(got, nullptr) << v["name"];
        EXPECT_EQ(got->sizeTotal, v["size-total"].get<uint64_t>()) << v["name"];
        EXPECT_EQ(got->sizeUsed, v["size-used"].get<uint64_t>()) << v["name"];
    }
    freeVolumeInfo(out);
    WSIList *gotLuns = getLunInfo(&st, seven_->filer, nullptr);
    ASSERT_EQ(checkStatus(&st), 0) << st.message;
    expectModelLuns(gotLuns, m, &LunInfo::size, "size");
    freeLunInfo(gotLuns);
    out = WSIList_new();
    getDiskInfo(&st, seven_->filer, nullptr, nullptr, nullptr, out);
    EXPECT_EQ(size_t(WSIList_getLength(out)), m["disks"].size());
    // WSIList_free hands the records over as void pointers, so the lambda casts them back to the
    // type this list holds.
    WSIList_free(out, [](void *d) { freeDisk(static_cast<DiskInfo *>(d)); });
    WSIList *gotGroups = getIGroupInfo(seven_->filer, nullptr, &st);
    std::map<std::string, const json *> modelGroups;
    for (const json &g : m["igroups"]) modelGroups[g["initiator-group-name"]] = &g;
    EXPECT_GE(WSIList_getLength(gotGroups), 3);
    for (WSIList *p = WSIList_getFirst(gotGroups); p; p = WSIList_getNext(p)) {
        auto *got = static_cast<IGroupInfo *>(WSIList_getElement(p));
        ASSERT_TRUE(modelGroups.count(got->name)) << got->name;
        std::vector<std::string> inits;
        for (WSIList *q = WSIList_getFirst(got->initiators); q; q = WSIList_getNext(q))
            inits.push_back(static_cast<char *>(WSIList_getElement(q)));
        // The initiators are compared in order. A model group without the key must come back with
        // an empty list.
        EXPECT_EQ(inits, modelGroups[got->name]->value("initiators", std::vector<std::string>{}));
    }
    WSIList_free(gotGroups, [](void *g) { freeIGroup(static_cast<IGroupInfo *>(g)); });
    clearULDARStatus(&st);
}

TEST_F(CacheBuild, ClusterModeTreeFollowsTheModel) {
    // Both systems are registered before the monitor starts, so the 7-Mode build at the end of
    // this test needs no further call.
    startWith({cluster_->filer, seven_->filer});
    ASSERT_TRUE(waitRefreshed(cluster_->filer));
    const json &m = cluster_->model;
    ULDARStatus st = {1, nullptr};
    CachedFilerEntry *e = FilerCache_lockEntry(cluster_->filer, &st);
    ASSERT_NE(e, nullptr);
    // The cluster-mode tree begins at the volumes: the four kinds that lie above or beside them in
    // a 7-Mode tree must be empty.
    for (int k : {DEVICE_KIND_DISK, DEVICE_KIND_RAID_GROUP, DEVICE_KIND_PLEX, DEVICE_KIND_AGGREGATE})
        EXPECT_EQ(countValidNodes(FilerCache_getCurrentDevices(k, e)), 0) << k;
    EXPECT_EQ(e->deviceLists.iscsiNodeState, 0);
    std::string root = m["vserver"]["root-volume"];
    EXPECT_EQ(e->deviceLists.rootVolumeName, root);
    std::map<std::string, const DeviceNode *> vols;
    for (WSIList *p = firstValidNode(FilerCache_getCurrentDevices(DEVICE_KIND_VOLUME, e)); p; p = nextValidNode(p)) {
        vols[nameOf(node(p))] = node(p);
        EXPECT_EQ(node(p)->parent, nullptr);
    }
    // The root volume is left out of the demand, so the test holds whether or not the cache lists
    // it.
    for (const json &v : m["volumes"])
        if (v["name"] != root) EXPECT_TRUE(vols.count(v["name"])) << v["name"];
    // LUNs in the volume their path names, with the volume's facts.
    auto luns = nodes(e, DEVICE_KIND_LUN);
    EXPECT_EQ(luns.size(), m["luns"].size());
    for (auto &[path, vol] : luns) EXPECT_EQ(vol, volumeOfPath(path)) << path;
    // Quotas in their volumes; shares in file systems, never at "/" or at a
    // volume's junction.
    for (auto &[q, vol] : nodes(e, DEVICE_KIND_QUOTA)) EXPECT_TRUE(vols.count(vol)) << q;
    std::map<std::string, std::string> junctions;
    // A volume without a junction gets an empty string here, which no share with a real path can
    // equal.
    for (const json &v : m["volumes"]) junctions[v["name"]] = v.value("junction-path", "");
    for (WSIList *p = firstValidNode(FilerCache_getCurrentDevices(DEVICE_KIND_SHARE, e)); p; p = nextValidNode(p)) {
        // A node's record carries no type of its own; the kind of the list being walked decides
        // the cast.
        auto *s = static_cast<const ShareInfo *>(node(p)->record);
        const DeviceNode *fs = node(p)->parent;
        ASSERT_NE(fs, nullptr);
        ASSERT_NE(fs->parent, nullptr);
        EXPECT_STRNE(s->path, "/");
        EXPECT_NE(std::string(s->path ? s->path : ""), junctions[nameOf(fs->parent)]);
    }
    // Map entries hang on their groups.
    std::map<std::string, std::vector<std::string>> wantMaps;
    // The model lists the maps under each LUN and the cache lists the LUNs under each group, so
    // the model is turned round first. A LUN mapped to two groups puts its path under both.
    for (const json &l : m["luns"])
        for (const json &mp : l.value("maps", json::array())) wantMaps[mp["igroup"]].push_back(l["path"]);
    for (WSIList *p = firstValidNode(FilerCache_getCurrentDevices(DEVICE_KIND_IGROUP, e)); p; p = nextValidNode(p)) {
        auto *g = static_cast<const IGroupInfo *>(node(p)->record);
        std::vector<std::string> got;
        for (WSIList *q = WSIList_getFirst(g->mappedLuns); q; q = WSIList_getNext(q))
            got.push_back(static_cast<MappedLunInfo *>(WSIList_getElement(q))->path);
        // Both sides are sorted because the order of a group's map entries does not matter here. A
        // path listed twice would still show, as the vectors would differ in length.
        std::sort(got.begin(), got.end());
        // For a group that no LUN names, operator[] gives an empty list, so the cached group must
        // have no map entries either.
        std::vector<std::string> want = wantMaps[g->name];
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << g->name;
    }
    FilerCache_releaseEntry();

    WSIList *gotLuns = getLunInfo(&st, cluster_->filer, nullptr);
    ASSERT_EQ(checkStatus(&st), 0) << st.message;
    expectModelLuns(gotLuns, m, &LunInfo::sizeUsed, "size-used");
    freeLunInfo(gotLuns);
    WSIList *quotas = getQuotaInfo(cluster_->filer, nullptr, nullptr, nullptr, &st);
    ASSERT_EQ(checkStatus(&st), 0) << st.message;
    EXPECT_EQ(size_t(WSIList_getLength(quotas)), m["quotas"].size());
    WSIList_free(quotas, [](void *q) { freeQuotaInfo(static_cast<QuotaInfo *>(q)); });
    clearULDARStatus(&st);
    // The 7-Mode system was built beside it.
    EXPECT_TRUE(waitRefreshed(seven_->filer));
}

// Waits until the first delayed request has reached the simulator, stops the updating and lets the
// refresh threads end. The warning, the entry and the number of requests then show that the build
// was broken off.
TEST_F(CacheBuild, StoppingTheCacheEndsTheBuildsBulkRuns) {
    // Every per-LUN mapping call answers slowly, so the stop meets the build
    // while its worker pool waits.
    vrexsim::Fault slow;
    slow.api = "lun-map-list-info";
    slow.kind = vrexsim::Fault::Kind::Delay;
    slow.delay = 1s;
    seven_->sim->addFault(slow);
    // The setting belongs to the whole cache and not to one entry, so the old value is kept and
    // put back at the end for the tests that follow.
    uint16_t workers = FilerCache_getCacheSettingNumThreads();
    // With a single worker the delayed calls follow one another, about a second for each LUN,
    // which leaves the stop ample time to arrive before the last. It has to be set before the
    // cache starts.
    FilerCache_setCacheSettingNumThreads(1);
    testing_support::SinkCapture sinks;
    startWith({seven_->filer});
    // If no request comes within 30 seconds the loop simply ends, and the checks below decide the
    // result.
    for (auto end = std::chrono::steady_clock::now() + 30s;
         seven_->sim->countRequests("lun-map-list-info") == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(2ms);
    ULDARStatus st = {1, nullptr};
    FilerCache_shutdownVREXUpdating(&st);
    waitForCacheRefreshThreads();
    bool ended = false;
    for (const auto &w : sinks.warningLines())
        ended |= w.message.find("VREX Blaster: Monitor Filer Cache Setting disabled") != std::string::npos;
    EXPECT_TRUE(ended);
    // The failed build is discarded: the entry stays unbuilt.
    EXPECT_FALSE(refreshed(seven_->filer));
    // A complete run sends at least one request for each LUN, so a smaller count shows that it was
    // cut short.
    EXPECT_LT(seven_->sim->countRequests("lun-map-list-info"), seven_->model["luns"].size());
    FilerCache_setCacheSettingNumThreads(workers);
    clearULDARStatus(&st);
}

TEST_F(CacheBuild, WhatFailsOneLevelAndWhatFailsTheBuild) {
    // A 7-Mode system whose group list names a group without a name still
    // gets its aggregates, volumes and LUNs.
    json m = seven_->model;
    // A copy of the ordinary 7-Mode handlers with a single one replaced, so the other calls are
    // answered from the model as usual.
    vrexsim::HandlerTable t = vrexsim::sevenModeHandlers();
    t["igroup-list-info"] = [](vrexsim::Call &c) {
        // The info element gets no children, so the group has neither a name nor anything else.
        c.results.append_child("initiator-groups").append_child("initiator-group-info");
    };
    vrexsim::ServerOptions o;
    o.model = m;
    o.user = "root";
    o.password = "secret";
    o.handlers = t;
    auto brokenGroups = std::make_unique<vrexsim::Server>(std::move(o));
    brokenGroups->start();
    ULDARStatus st = {1, nullptr};
    std::string port = std::to_string(brokenGroups->httpPort());
    Filer *groupless = createFiler(&st, "GROUPLESS", "127.0.0.1", "root", "secret", port.c_str(), "0", "0", "0");
    ASSERT_NE(groupless, nullptr);
    // A cluster-mode system whose quota report fails is not built at all.
    vrexsim::Fault noQuotas;
    noQuotas.api = "quota-report-iter";
    noQuotas.errnum = 13011;
    cluster_->sim->addFault(noQuotas);

    startWith({groupless, cluster_->filer});
    ASSERT_TRUE(waitRefreshed(groupless));
    CachedFilerEntry *e = FilerCache_lockEntry(groupless, &st);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(countValidNodes(FilerCache_getCurrentDevices(DEVICE_KIND_IGROUP, e)), 0);
    EXPECT_EQ(size_t(countValidNodes(FilerCache_getCurrentDevices(DEVICE_KIND_AGGREGATE, e))),
              m["aggregates"].size());
    EXPECT_EQ(size_t(countValidNodes(FilerCache_getCurrentDevices(DEVICE_KIND_VOLUME, e))),
              m["volumes"].size());
    EXPECT_EQ(size_t(countValidNodes(FilerCache_getCurrentDevices(DEVICE_KIND_LUN, e))),
              m["luns"].size());
    FilerCache_releaseEntry();

    // This entry does not become refreshed, so waitRefreshed cannot be used. The test waits for
    // the quota request that fails, and then for the refresh threads to finish, before it looks at
    // the entry.
    for (auto end = std::chrono::steady_clock::now() + 30s;
         cluster_->sim->countRequests("quota-report-iter") == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(2ms);
    waitForCacheRefreshThreads();
    e = FilerCache_lockEntry(cluster_->filer, &st);
    ASSERT_NE(e, nullptr);
    // A failed build leaves the entry registered but not cached, and the volumes it may have read
    // before the quota report are not kept.
    EXPECT_EQ(e->cached, 0);
    EXPECT_NE(e->lastRefresh, 0);  // tried, and due again one period later
    EXPECT_EQ(countValidNodes(FilerCache_getCurrentDevices(DEVICE_KIND_VOLUME, e)), 0);
    FilerCache_releaseEntry();
    // TearDown stops the cache too, but groupless is freed in this body, before TearDown runs, so
    // the cache has to be done with it by now.
    stopFilerCache();
    waitForCacheRefreshThreads();
    freeFiler(groupless);
    clearULDARStatus(&st);
}

TEST_F(CacheBuild, DeletingAVolumeNodeDeletesWhatHangsBelowIt) {
    startWith({cluster_->filer});
    ASSERT_TRUE(waitRefreshed(cluster_->filer));
    ULDARStatus st = {1, nullptr};
    CachedFilerEntry *e = FilerCache_lockEntry(cluster_->filer, &st);
    ASSERT_NE(e, nullptr);
    // The volume is called vol1 in the model; the capitals show that the lookup ignores case.
    DeviceNode *vol1 = findDeviceNodeByName("VOL1", FilerCache_getCurrentDevices(DEVICE_KIND_VOLUME, e));
    ASSERT_NE(vol1, nullptr);
    unlinkDeviceNode(vol1);
    // Only the volume node is handed over. Its file systems, LUNs, quotas and shares have to be
    // reached through the tree links.
    deleteDeviceNode(vol1);
    for (int k : {DEVICE_KIND_VOLUME, DEVICE_KIND_LOCAL_FS, DEVICE_KIND_LUN, DEVICE_KIND_QUOTA, DEVICE_KIND_SHARE})
        for (auto &[name, parent] : nodes(e, k)) {
            // The text is looked for anywhere in the name, so a LUN such as /vol/vol1/lun0 is
            // caught as well as the volume itself.
            EXPECT_EQ(name.find("vol1"), std::string::npos) << name;
            EXPECT_NE(parent, "vol1") << name;
        }
    // The deleted nodes stay in their lists, passed over by every walk.
    EXPECT_GT(WSIList_getLength(FilerCache_getCurrentDevices(DEVICE_KIND_LUN, e)),
              countValidNodes(FilerCache_getCurrentDevices(DEVICE_KIND_LUN, e)));
    FilerCache_releaseEntry();
    clearULDARStatus(&st);
}

}  // namespace
