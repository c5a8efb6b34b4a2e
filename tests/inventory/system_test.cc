// System information queries through the simulator of each family, and the
// volume and LUN limit rules.
#include <gtest/gtest.h>

#include <string>

#include "inventory/inventory_fixture.h"
#include "support/sink_capture.h"
#include "wbemuldari/system.h"

using inventory_test::SimSystem;
using inventory_test::Status;

namespace {

// An element is written only for a non-empty argument, so a row can leave either one out, which
// differs from sending it without content.
std::string versionReply(const std::string &version, const std::string &clustered) {
    std::string x;
    if (!version.empty()) x += "<version>" + version + "</version>";
    if (!clustered.empty()) x += "<is-clustered>" + clustered + "</is-clustered>";
    return x;
}

// The numbers come from the first run of digits and dots: "Release 10.12.7P3 more 1.2.3" gives 10,
// 12 and 7, and the later 1.2.3 is ignored. Missing parts become 0, as the third number of "8.1",
// and a text with no digits gives three zeros without a failure.
TEST(SystemVersion, ReleaseNumbersAndClusteredFlag) {
    struct Case {
        const char *version;
        const char *clustered;
        int32_t major, minor, third, isClustered;
    } cases[] = {
        {"ULDAR Release 8.1.2 7-Mode: Thu Jan  8 12:00:00 UTC 2026", "false", 8, 1, 2, 7},
        {"ULDAR Release 8.2.1 Cluster-Mode", "true", 8, 2, 1, 1},
        {"ULDAR Release 8.1", "TRUE", 8, 1, 0, 7},  // only exact lower case counts
        {"ULDAR Release 7.3RC1", "", 7, 3, 0, 7},
        {"8", "", 8, 0, 0, 7},
        {"no digits at all", "", 0, 0, 0, 7},
        {"Release 10.12.7P3 more 1.2.3", "", 10, 12, 7, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        SimSystem sys(inventory_test::sampleModel("seven-mode.json"), false,
                      {{"system-get-version", inventory_test::rawReply(versionReply(c.version, c.clustered))}});
        Status st;
        char *text = nullptr;
        // The start values tell a written output from an untouched one: no row expects -1, and the
        // flag keeps its 7 unless the reply says exactly "true", which sets it to 1.
        int32_t major = -1, minor = -1, third = -1, clustered = 7;
        getSystemVersionVREX(sys.filer(), &text, &major, &minor, &third, &clustered, &st);
        ASSERT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(std::string(text ? text : ""), c.version);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(third, c.third);
        EXPECT_EQ(clustered, c.isClustered);
        // The query hands the version text over, so the caller has to release it.
        wsifree(text);
    }
}

TEST(SystemVersion, SamplesOfBothFamilies) {
    struct Case {
        const char *model;
        bool cluster;
        int32_t major, minor, third, clustered;
    } cases[] = {{"seven-mode.json", false, 8, 1, 2, 0}, {"cluster-mode.json", true, 8, 3, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        SimSystem sys(inventory_test::sampleModel(c.model), c.cluster);
        Status st;
        // The flag has to start at 0, because the query leaves it alone for a system that is not
        // clustered and the 7-Mode row reads this 0 back.
        int32_t major = 0, minor = 0, third = 0, clustered = 0;
        // A null text pointer is accepted, so a caller that wants just the numbers has nothing to
        // free.
        getSystemVersionVREX(sys.filer(), nullptr, &major, &minor, &third, &clustered, &st);
        ASSERT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(third, c.third);
        EXPECT_EQ(clustered, c.clustered);
    }
}

TEST(SystemVersion, FailuresLeaveTheOutputs) {
    struct Case {
        const char *what;
        vrexsim::Handler handler;
        const char *failure;
    } cases[] = {
        {"no version", inventory_test::rawReply("<is-clustered>false</is-clustered>"),
         "system-get-version: Failed to get version element"},
        {"failed reply", inventory_test::failing(13011, "busy now"), "busy now"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimSystem sys(inventory_test::sampleModel("seven-mode.json"), false, {{"system-get-version", c.handler}});
        Status st;
        char *text = nullptr;
        // After a failure the release numbers must still be 3, 4 and 5 and the text still null, so
        // a caller keeps the defaults it set before the query.
        int32_t major = 3, minor = 4, third = 5, clustered = 6;
        getSystemVersionVREX(sys.filer(), &text, &major, &minor, &third, &clustered, &st);
        EXPECT_TRUE(st.failed());
        EXPECT_NE(st.text().find(c.failure), std::string::npos) << st.text();
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(major, 3);
        EXPECT_EQ(minor, 4);
        EXPECT_EQ(third, 5);
    }
}

// In these rows releases 7.3 to 8.2 set the limits, and outside them both stay as passed in. For
// 7.3 a model on both lists gets 200 and 1024, one on list A alone 200 and 2048, and one on
// neither 500 and 2048. At 8.2, cluster mode moves SIM-6280 from 200 and 2048 to 500 and 4096.
TEST(VolLunLimits, TheRulesByReleaseFamilyAndModel) {
    struct Case {
        const char *model;
        int32_t major, minor, cluster;
        int32_t volumes, luns;  // expected, starting from 1 and 2
    } cases[] = {
        {"SIM-3240", 7, 2, 0, 1, 2},     // before 7.3 nothing changes
        {"SIM-3240", 7, 3, 0, 200, 1024},  // lists A and B
        {"sim-3240", 7, 5, 1, 200, 1024},  // names compare without case
        {"SIM-3140", 7, 3, 0, 200, 2048},  // list A only
        {"VXF-9000", 7, 3, 0, 200, 1024},  // the prefix both lists hold
        {"qmx7a-z", 7, 3, 0, 200, 2048},   // a prefix of list A alone
        {"TK9", 7, 3, 0, 200, 2048},
        {"TK", 7, 3, 0, 500, 2048},        // shorter than the prefix
        {"SIM-9999", 7, 3, 0, 500, 2048},
        {"SIM-3240", 8, 0, 0, 200, 2048},
        {"SIM-3240", 8, 1, 0, 200, 2048},
        {"SIM-6280", 8, 1, 0, 500, 2048},
        {"SIM-6280", 8, 2, 0, 200, 2048},  // list C
        {"SIM-3240", 8, 2, 0, 500, 2048},
        {"SIM-6280", 8, 2, 1, 500, 4096},  // cluster mode
        {"SIM-3240", 8, 3, 0, 1, 2},
        {"SIM-3240", 9, 0, 1, 1, 2},
        {nullptr, 8, 2, 1, 1, 2},
    };
    for (const Case &c : cases) {
        // A std::string cannot be built from a null pointer, and the last row has a null model.
        SCOPED_TRACE(std::string(c.model ? c.model : "(null)") + " " + std::to_string(c.major) + "." +
                     std::to_string(c.minor) + " k=" + std::to_string(c.cluster));
        // No rule in the table gives 1 or 2 as a limit, so finding them afterwards means the call
        // wrote nothing.
        int32_t volumes = 1, luns = 2;
        getVolLunLimits(c.model, c.major, c.minor, c.cluster, &volumes, &luns);
        EXPECT_EQ(volumes, c.volumes);
        EXPECT_EQ(luns, c.luns);
    }
}

TEST(ServiceFlags, ReadFromBothFamilies) {
    for (auto [model, cluster] : {std::pair{"seven-mode.json", false}, std::pair{"cluster-mode.json", true}}) {
        SCOPED_TRACE(model);
        auto m = inventory_test::sampleModel(model);
        // iSCSI is switched off so that one answer differs from the other two; each family keeps
        // the flag under different keys of the model.
        if (cluster) m["services"]["iscsi"]["is-available"] = false;
        else m["iscsi"]["available"] = false;
        SimSystem sys(m, cluster);
        Status st;
        EXPECT_EQ(getFCPStatusVREX(sys.server(), &st), 1);
        EXPECT_EQ(getISCSIStatusVREX(sys.server(), &st), 0);
        EXPECT_EQ(getNFSStatusVREX(sys.server(), &st), 1);
        EXPECT_FALSE(st.failed());
    }
}

TEST(ServiceFlags, AFailedReplyIsOnlyAWarning) {
    SimSystem sys(inventory_test::sampleModel("seven-mode.json"), false,
                  {{"nfs-status", inventory_test::failing(13008, "nfs is not licensed")},
                   {"fcp-service-status", inventory_test::rawReply("")}});
    // The capture has to be in place before the query, since the warning is raised during that
    // call.
    testing_support::SinkCapture sinks;
    Status st;
    EXPECT_EQ(getNFSStatusVREX(sys.server(), &st), 0);
    EXPECT_FALSE(st.failed());
    bool warned = false;
    // Source and text must match in the same line; other warnings may be present as well.
    for (auto &w : sinks.warningLines())
        warned |= w.source == "wbemuldari" && w.message.find("nfs is not licensed") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_EQ(getFCPStatusVREX(sys.server(), &st), 0);  // no flag in the reply
    EXPECT_FALSE(st.failed());
}

TEST(SystemName, InstanceNameOfTheSystem) {
    Status st;
    Filer f{};
    // The record borrows a string literal, hence the cast, and nothing here releases the field.
    f.systemId = const_cast<char *>("0123");
    char *name = encodeSystemNameULDAR(&f, &st);
    EXPECT_EQ(std::string(name ? name : ""), "ULDAR:0123");
    wsifree(name);
    EXPECT_EQ(encodeSystemNameULDAR(nullptr, &st), nullptr);
    EXPECT_EQ(st.text().find("Filer structure is NULL") != std::string::npos, true) << st.text();
}

}  // namespace
