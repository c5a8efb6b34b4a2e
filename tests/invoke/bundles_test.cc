// The 7-Mode reply bundles filled from a simulated storage system: what each
// constructor asks for, in which order, which bulk runs it starts, and that a
// failure anywhere gives no bundle at all.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "invoke/bundles.h"
#include "invoke/vrexinfo.h"
#include "registry/filer.h"
#include "vrexsim/server.h"
#include "vrexsim/xml.h"
#include "wbemuldari/element.h"
#include "wbemuldari/invoke.h"

namespace {

using nlohmann::json;

json sevenModel() {
    json m;
    std::ifstream(std::string(VREXSIM_MODELS_DIR) + "/seven-mode.json") >> m;
    return m;
}

struct System {
    std::unique_ptr<vrexsim::Server> sim;
    Filer *filer = nullptr;
    explicit System(vrexsim::ServerOptions o) {
        o.user = "root";
        o.password = "secret";
        sim = std::make_unique<vrexsim::Server>(std::move(o));
        sim->start();
        char msg[256] = "";
        EXPECT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
        ULDARStatus st = {1, nullptr};
        std::string port = std::to_string(sim->httpPort());
        filer = createFiler(&st, "B1", "127.0.0.1", "root", "secret", port.c_str(), "0", "0", "0");
        EXPECT_NE(filer, nullptr);
        clearULDARStatus(&st);
    }
    ~System() { freeFiler(filer); }
    std::vector<std::string> apis() const {
        std::vector<std::string> out;
        for (const auto &r : sim->requests()) out.push_back(r.api);
        return out;
    }
};

std::unique_ptr<System> sample(json model = sevenModel()) {
    vrexsim::ServerOptions o;
    o.model = std::move(model);
    return std::make_unique<System>(std::move(o));
}

struct InfoFree {
    void operator()(FilerVREXInfo *i) const { freeFilerVREXInfo(i); }
};
using InfoPtr = std::unique_ptr<FilerVREXInfo, InfoFree>;

int goOn(ULDARStatus *) { return 1; }

TEST(ReplyBundles, WholeBundleInItsOrderWithTheBulkRunsItNeeds) {
    auto sys = sample();
    ULDARStatus st = {1, nullptr};
    InfoPtr info(newFilerVREXInfoAll(goOn, 4, sys->filer, sys->filer->serverInfo, &st));
    ASSERT_NE(info, nullptr) << st.message;
    for (VREXResult *r : {&info->aggregates, &info->disks, &info->volumes, &info->luns,
                          &info->lunStats, &info->igroups, &info->reserveInstances})
        EXPECT_NE(r->array, nullptr);
    EXPECT_STREQ(info->rootVolumeName, "vol0");
    // The sample's LUN list lacks the per-LUN details, so they are fetched.
    EXPECT_GT(WSIList_getLength(info->lunBulk), 0);
    EXPECT_GT(WSIList_getLength(info->volumeBulk), 0);
    EXPECT_GT(WSIList_getLength(info->igroupBulk), 0);
    EXPECT_EQ(info->reserveBulk, nullptr);  // 8.1: the performance query serves the reserve

    // The lists come in their order: the reserve run reads the volumes and
    // the mapping run the LUNs, so those lists come first.
    std::vector<std::string> lists;
    for (const std::string &a : sys->apis())
        if (a.find("-list-info") != std::string::npos && a != "snapshot-list-info" &&
            a != "lun-map-list-info" && (lists.empty() || lists.back() != a))
            lists.push_back(a);
    EXPECT_EQ(lists, (std::vector<std::string>{"aggr-list-info", "disk-list-info", "volume-list-info",
                                               "lun-list-info", "lun-stats-list-info",
                                               "igroup-list-info"}));
    // The root volume's name is kept once.
    char *root = takeRootVolumeName(info.get());
    EXPECT_STREQ(root, "vol0");
    EXPECT_EQ(takeRootVolumeName(info.get()), nullptr);
    wsifree(root);
}

TEST(ReplyBundles, ReserveOfA7Mode82SystemComesFromPerVolumeCalls) {
    json m = sevenModel();
    m["version"]["version"] = "ULDAR Release 8.2.1 7-Mode: Thu Jan  8 12:00:00 UTC 2026";
    m["options"]["lun-list-details"] = true;
    auto sys = sample(m);
    ULDARStatus st = {1, nullptr};
    InfoPtr info(newFilerVREXInfoAll(goOn, 2, sys->filer, sys->filer->serverInfo, &st));
    ASSERT_NE(info, nullptr) << st.message;
    EXPECT_EQ(WSIList_getLength(info->reserveBulk), int(m["volumes"].size()));
    EXPECT_EQ(info->reserveInstances.reply, nullptr);
    // The LUN list carries its details: no per-LUN calls.
    EXPECT_EQ(info->lunBulk, nullptr);
}

TEST(ReplyBundles, OneObjectBundles) {
    auto sys = sample();
    ULDARStatus st = {1, nullptr};
    // A traditional volume has no containing aggregate: its own name is asked for.
    InfoPtr vol(newFilerVREXInfoForVolume(sys->filer, sys->filer->serverInfo, "trad1", &st));
    ASSERT_NE(vol, nullptr) << st.message;
    EXPECT_STREQ(vol->volumes.name, "trad1");
    EXPECT_STREQ(vol->aggregates.name, "trad1");
    bool askedTrad = false;
    for (const auto &r : sys->sim->requests())
        askedTrad |= r.api == "aggr-list-info" && r.param("aggregate") == "trad1";
    EXPECT_TRUE(askedTrad);

    // One group by name never starts the per-LUN mapping run.
    sys->sim->clearRequests();
    InfoPtr group(newFilerVREXInfoForIGroup(sys->filer, sys->filer->serverInfo, "ig_win", &st));
    ASSERT_NE(group, nullptr) << st.message;
    EXPECT_EQ(group->igroupBulk, nullptr);
    EXPECT_EQ(sys->sim->countRequests("lun-map-list-info"), 0u);

    // A LUN and the volume its path names, with that volume's aggregate.
    InfoPtr lun(newFilerVREXInfoForLunAndVolume(sys->filer, sys->filer->serverInfo,
                                                "/vol/vol1/lun0", &st));
    ASSERT_NE(lun, nullptr) << st.message;
    EXPECT_STREQ(lun->luns.name, "/vol/vol1/lun0");
    EXPECT_STREQ(lun->volumes.name, "vol1");
    EXPECT_STREQ(lun->aggregates.name, "aggr1");

    InfoPtr aggr(newFilerVREXInfoForAggregateAndDisks(sys->filer, sys->filer->serverInfo, "aggr0", &st));
    ASSERT_NE(aggr, nullptr) << st.message;
    EXPECT_STREQ(aggr->aggregates.name, "aggr0");
    EXPECT_NE(aggr->disks.array, nullptr);
    clearULDARStatus(&st);
}

TEST(ReplyBundles, AnyFailureGivesNoBundle) {
    struct Case {
        const char *failing;
    } cases[] = {{"aggr-list-info"}, {"volume-get-root-name"}, {"lun-stats-list-info"},
                 {"igroup-list-info"}, {"lun-list-info"}};
    for (const Case &c : cases) {
        auto sys = sample();
        vrexsim::Fault f;
        f.api = c.failing;
        f.errnum = 13011;
        sys->sim->addFault(f);
        ULDARStatus st = {1, nullptr};
        EXPECT_EQ(newFilerVREXInfoAll(goOn, 2, sys->filer, sys->filer->serverInfo, &st), nullptr)
            << c.failing;
        EXPECT_EQ(checkStatus(&st), 1) << c.failing;
        clearULDARStatus(&st);
    }

    // A named aggregate answered by another: no bundle.
    vrexsim::ServerOptions o;
    o.model = {{"family", "7-mode"}};
    o.handlers = vrexsim::HandlerTable{{"aggr-list-info", [](vrexsim::Call &c) {
                                            auto a = c.results.append_child("aggregates");
                                            vrexsim::addText(a.append_child("aggr-info"), "name", "other");
                                        }}};
    System other(std::move(o));
    ULDARStatus st = {1, nullptr};
    EXPECT_EQ(newFilerVREXInfoForAggregate(other.filer, other.filer->serverInfo, "aggr0", &st), nullptr);
    EXPECT_STREQ(st.message, "VREX Device Processor: Named Element not found");
    clearULDARStatus(&st);

    // A status that already failed gives nothing and asks nothing.
    auto sys = sample();
    setULDARStatus(&st, 0, "earlier");
    EXPECT_EQ(newFilerVREXInfoForDisks(sys->filer, sys->filer->serverInfo, nullptr, &st), nullptr);
    EXPECT_TRUE(sys->sim->requests().empty());
    clearULDARStatus(&st);
}

}  // namespace
