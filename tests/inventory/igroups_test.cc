// Initiator groups and LUN maps, and the iSCSI node operations, against a
// simulated 7-Mode system.
#include <gtest/gtest.h>

#include "inventory/igroups.h"
#include "support/sink_capture.h"
#include "tests/inventory/ports_luns_fixture.h"

using nlohmann::json;
using testing_support::simulated;
using testing_support::Status;

namespace {

json iscsiModel(bool licensed, bool available, json portals) {
    return {{"iscsi", {{"licensed", licensed}, {"available", available},
                       {"node-name", "iqn.1992-08.invalid.sim:sn.1"}, {"portals", portals}}}};
}

TEST(ISCSINode, NameAndTheSystemWithoutTheService) {
    {
        auto s = simulated(iscsiModel(true, true, json::array()));
        Status st;
        char *name = getISCSINodeNameVREX(&st, s->server());
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "iqn.1992-08.invalid.sim:sn.1");
        wsifree(name);
    }
    // Not licensed (13008): no name and no failure, only a debug line.
    auto s = simulated(iscsiModel(false, false, json::array()));
    testing_support::SinkCapture sinks;
    Status st;
    EXPECT_EQ(getISCSINodeNameVREX(&st, s->server()), nullptr);
    EXPECT_TRUE(!st.failed()) << st.text();
    bool posted = false;
    for (auto &l : sinks.debugLines())
        posted |= l.source == "wbemuldari" && l.message.find("not licensed") != std::string::npos;
    EXPECT_TRUE(posted);
}

TEST(ISCSINode, StateCodes) {
    struct Case {
        const char *what;
        json model;
        int state;
        int interfaceCalls;
    } cases[] = {
        {"service not available", iscsiModel(true, false, json::array({{{"interface-name", "e0a"}}})), 10, 0},
        {"an enabled interface", iscsiModel(true, true, json::array({{{"interface-name", "e0a"},
                                                                      {"is-interface-enabled", false}},
                                                                     {{"interface-name", "e0b"}}})),
         5, 1},
        {"no interface enabled", iscsiModel(true, true, json::array({{{"interface-name", "e0a"},
                                                                      {"is-interface-enabled", false}}})),
         1, 1},
    };
    for (auto &c : cases) {
        auto s = simulated(c.model);
        Status st;
        EXPECT_EQ(getNodeState(&st, s->filer()), c.state) << c.what;
        EXPECT_TRUE(!st.failed()) << c.what << ": " << st.text();
        EXPECT_EQ(s->sim().countRequests("iscsi-interface-list-info"), (size_t)c.interfaceCalls) << c.what;
    }
}

TEST(ISCSINode, FailedInterfaceListIsStateOne) {
    auto s = simulated(iscsiModel(true, true, json::array()));
    vrexsim::Fault f;
    f.api = "iscsi-interface-list-info";
    f.errnum = 13115;
    s->sim().addFault(f);
    Status st;
    EXPECT_EQ(getNodeState(&st, s->filer()), 1);
    EXPECT_FALSE(!st.failed());
}

TEST(FindLunID, LastMatchingEntryWinsAndMissesGiveMinusOne) {
    json model = {{"luns", json::array({{{"path", "/vol/v1/l0"},
                                         {"maps", json::array({{{"initiator-group", "g1"}, {"lun-id", 3}},
                                                               {{"initiator-group", "G1"}, {"lun-id", 4}},
                                                               {{"initiator-group", "g1"}, {"lun-id", 7}}})}}})}};
    auto s = simulated(model);
    Status st;
    EXPECT_EQ(findLunIDVREX(s->filer(), "/vol/v1/l0", "g1", &st), 7);
    EXPECT_EQ(findLunIDVREX(s->filer(), "/vol/v1/l0", "G1", &st), 4);  // the group name counts case
    EXPECT_EQ(findLunIDVREX(s->filer(), "/vol/v1/l0", "other", &st), -1);
    EXPECT_TRUE(!st.failed()) << st.text();
    size_t before = s->sim().countRequests("lun-map-list-info");
    EXPECT_EQ(findLunIDVREX(s->filer(), nullptr, "g1", &st), -1);
    EXPECT_EQ(findLunIDVREX(s->filer(), "/vol/v1/l0", nullptr, &st), -1);
    EXPECT_EQ(s->sim().countRequests("lun-map-list-info"), before);
    // A LUN the system does not have is a failed reply.
    EXPECT_EQ(findLunIDVREX(s->filer(), "/vol/v1/gone", "g1", &st), -1);
    EXPECT_FALSE(!st.failed());
}

TEST(IGroupFilterRules, MixedAndDefaultPassEveryTypeFilter) {
    EXPECT_EQ(passesOSFilter(nullptr, "linux"), 1);
    EXPECT_EQ(passesOSFilter("LINUX", "linux"), 1);
    EXPECT_EQ(passesOSFilter("windows", "default"), 1);
    EXPECT_EQ(passesOSFilter("windows", "linux"), 0);
    EXPECT_EQ(passesOSFilter("windows", nullptr), 0);

    Status st;
    Filer seven = {}, cluster = {};
    cluster.filerType = 1;
    IGroupFilter f = {};
    populateGroupNameOrUUIDFilter(&seven, &f, "g1");
    EXPECT_STREQ(f.name, "g1");
    EXPECT_EQ(f.uuid, nullptr);
    f = {};
    populateGroupNameOrUUIDFilter(&cluster, &f, "u-1");
    EXPECT_STREQ(f.uuid, "u-1");
    EXPECT_EQ(f.name, nullptr);
    populateGroupNameOrUUIDFilter(&cluster, nullptr, "u-1");
}

}  // namespace
