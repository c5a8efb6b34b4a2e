// System records read from both simulated families: identity, failover,
// file-system health, CIFS, RAID limits and the battery.
#include <gtest/gtest.h>

#include <string>

#include "inventory/cache_fixture.h"
#include "inventory/inventory_fixture.h"
#include "support/sink_capture.h"
#include "wbemuldari/system.h"

using inventory_test::SimSystem;
using inventory_test::Status;

namespace {

// Makes a null text comparable and printable, as a std::string cannot be built from a null
// pointer. A null field then shows up as "(null)" in a failed check.
std::string text(const char *s) { return s ? s : "(null)"; }

// Each call returns a model of its own, so a test can edit or erase entries without affecting the
// others.
nlohmann::json seven() { return inventory_test::sampleModel("seven-mode.json"); }
nlohmann::json cluster() { return inventory_test::sampleModel("cluster-mode.json"); }

TEST(SysInfo, SevenModeFieldsAndAClearedStatus) {
    auto m = seven();
    // The padding must be trimmed from the value, giving "B0", and the erased product type must
    // read "Empty" instead of null.
    m["system-info"]["system-revision"] = "  B0 \t";
    m["system-info"].erase("prod-type");
    SimSystem sys(m, false);
    Status st;
    // Code 0 marks a failure here, so the query starts with a failed status.
    setULDARStatus(&st, 0, "an earlier failure");
    ULDARSysInfo *info = getULDARSysInfoVREX(sys.filer(), &st);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(st.failed());  // a success clears what was there
    EXPECT_EQ(info->isRunning, 1);
    EXPECT_EQ(text(info->systemModel), "SIM-3240");
    EXPECT_EQ(text(info->systemId), "0151700001");
    EXPECT_EQ(text(info->systemRevision), "B0");
    EXPECT_EQ(text(info->systemName), "simseven-a");
    EXPECT_EQ(text(info->serialNumber), "700000123456");
    EXPECT_EQ(text(info->hostName), "127.0.0.1");
    EXPECT_EQ(info->port, sys.filer()->port);
    EXPECT_EQ(text(info->productType), "Empty");
    freeULDARSysInfo(info);
}

TEST(SysInfo, SevenModeFailures) {
    // Two ways to fail: a reply that arrives without the expected element, and an error from the
    // call itself. In this mode both give a null record, unlike cluster mode, where a record comes
    // back even on failure.
    for (auto [handler, failure] :
         {std::pair{inventory_test::rawReply("<other/>"), "No 'system-info' property\n"},
          std::pair{inventory_test::failing(13011, "cannot tell"), "cannot tell"}}) {
        SimSystem sys(seven(), false, {{"system-get-info", handler}});
        Status st;
        EXPECT_EQ(getULDARSysInfoVREX(sys.filer(), &st), nullptr);
        // Only part of the text is looked for, so the check holds whatever else surrounds the
        // message.
        EXPECT_NE(st.text().find(failure), std::string::npos) << st.text();
    }
}

TEST(SysInfo, ClusterModeFromTheVirtualServer) {
    SimSystem sys(cluster(), true);
    Status st;
    ULDARSysInfo *info = getULDARSysInfoVREX(sys.filer(), &st);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(info->isRunning, 1);
    EXPECT_EQ(text(info->systemId), "4b7f0c1e-2a9d-11f0-9c3e-00a0981b2c3d");
    EXPECT_EQ(text(info->systemName), "vs1");
    // These four have no source in the virtual server's reply and are filled with "Empty", so
    // readers get a text and not null.
    for (char *t : {info->systemModel, info->systemRevision, info->serialNumber, info->productType})
        EXPECT_EQ(text(t), "Empty");
    EXPECT_EQ(text(info->hostName), "127.0.0.1");
    freeULDARSysInfo(info);
    // The identity comes from a single vserver-get, and the call used in the other mode must not
    // be sent at all.
    EXPECT_EQ(sys.sim().countRequests("vserver-get"), 1u);
    EXPECT_EQ(sys.sim().countRequests("system-get-info"), 0u);
}

TEST(SysInfo, ClusterModeFailuresStillGiveARecord) {
    auto admin = cluster();
    // An administration server answers the query normally, so it has to be recognised by its type
    // and refused with the long message below.
    admin["vserver"]["vserver-type"] = "admin";
    auto stopped = cluster();
    stopped["vserver"]["state"] = "Stopped";
    struct Case {
        const char *what;
        nlohmann::json model;
        vrexsim::HandlerTable overrides;
        const char *failure;
        int running;
    } cases[] = {
        {"administration interface", admin, {},
         "Data ULDAR RED-E Rerar does not manage Administration VServer management LIFs and credentials (i.e., an "
         "interface whose login username is  usually admin), nor Node Vserver management LIFs and credentials (i.e., "
         "an interface whose login username is usually root). Please provide a Cluster VServer management LIF and "
         "credentials instead (i.e., an interface whose login username is usually vsadmin).",
         0},
        {"no attributes", cluster(), {{"vserver-get", inventory_test::rawReply("<other/>")}},
         "Failed to retrieve attributes from vserver-get API", 0},
        {"no vserver-info", cluster(), {{"vserver-get", inventory_test::rawReply("<attributes/>")}},
         "Failed to retrieve vserver-info from vserver-get API", 0},
        {"other failure", cluster(), {{"vserver-get", inventory_test::failing(13011, "vserver trouble")}},
         "vserver trouble", 0},
        {"not running", stopped, {}, nullptr, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimSystem sys(c.model, true, c.overrides);
        Status st;
        ULDARSysInfo *info = getULDARSysInfoVREX(sys.filer(), &st);
        // A record comes back in every case, so callers must look at the status and not at the
        // pointer to detect a failure.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->isRunning, c.running);
        // On failure the id and name stay null. A stopped server is no failure: its record is
        // valid and only isRunning is 0.
        if (c.failure) {
            EXPECT_NE(st.text().find(c.failure), std::string::npos) << st.text();
            EXPECT_EQ(info->systemId, nullptr);
            EXPECT_EQ(info->systemName, nullptr);
        } else {
            EXPECT_FALSE(st.failed()) << st.text();
        }
        freeULDARSysInfo(info);
    }
}

TEST(CFStatusQuery, BothFamiliesAndTheFailureText) {
    SimSystem sys(seven(), false);
    Status st;
    CFStatus *cf = getCFStatusVREX(sys.server(), &st);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(cf->isEnabled, 1);
    EXPECT_EQ(text(cf->state), "CONNECTED");
    freeCFStatus(cf);

    // This reply carries the flag but no state element, so the state text falls back to "Unknown".
    SimSystem nostate(seven(), false, {{"cf-status", inventory_test::rawReply("<is-enabled>false</is-enabled>")}});
    cf = getCFStatusVREX(nostate.server(), &st);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(cf->isEnabled, 0);
    EXPECT_EQ(text(cf->state), "Unknown");
    freeCFStatus(cf);

    auto unlicensed = seven();
    unlicensed["cf"]["licensed"] = false;
    SimSystem bad(unlicensed, false);
    cf = getCFStatusVREX(bad.server(), &st);
    ASSERT_NE(cf, nullptr);
    // The call still returns a record, with the failover shown as disabled and the failure's text
    // stored as its state.
    EXPECT_TRUE(st.failed());
    EXPECT_EQ(cf->isEnabled, 0);
    EXPECT_EQ(text(cf->state), st.text());  // the plain text, no prefix
    EXPECT_NE(st.text().find("cluster failover is not licensed - With storage system 127.0.0.1."),
              std::string::npos)
        << st.text();
    freeCFStatus(cf);

    // This form takes no arguments, so its enabled and "connected" answer does not come from
    // asking a system.
    cf = getCFStatusVREXCMode();
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(cf->isEnabled, 1);
    EXPECT_EQ(text(cf->state), "connected");
    freeCFStatus(cf);
}

TEST(CIFSServer, SevenModeStatusAndAWarningOnFailure) {
    SimSystem sys(seven(), false);
    Status st;
    CIFSServerInfo *info = getCIFSServerInfoVREX(sys.server(), &st);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(text(info->status), "started");
    // The status call of this mode supplies only the state. The other texts stay null and the
    // version flags 0.
    EXPECT_EQ(info->authStyle, nullptr);
    EXPECT_EQ(info->isSMB2Enabled, 0);
    freeCIFSServerInfo(info);

    auto unlicensed = seven();
    unlicensed["cifs"]["licensed"] = false;
    SimSystem bad(unlicensed, false);
    // Has to exist before the call, as it collects the warning that the call emits.
    testing_support::SinkCapture sinks;
    // A null record with an unfailed status: the warning is the only sign that something went
    // wrong, so callers must check the pointer here.
    EXPECT_EQ(getCIFSServerInfoVREX(bad.server(), &st), nullptr);
    EXPECT_FALSE(st.failed());
    ASSERT_FALSE(sinks.warningLines().empty());
    EXPECT_EQ(sinks.warningLines().back().source, "wbemuldari");
}

TEST(CIFSServer, ClusterModeServerAndVersions) {
    SimSystem sys(cluster(), true);
    Status st;
    CIFSServerInfo *info = getCIFSServerInfoVREXCMode(sys.server(), &st);
    ASSERT_NE(info, nullptr) << st.text();
    EXPECT_EQ(text(info->status), "up");
    EXPECT_EQ(text(info->authStyle), "domain");
    EXPECT_EQ(text(info->serverName), "VS1CIFS");
    EXPECT_EQ(text(info->domainWorkgroup), "EXAMPLE");
    // The versions come from a second query that fills flags in the record made by the first, so
    // that record must exist before this call.
    getCIFSVersionsVREXCMode(sys.server(), &st, info);
    EXPECT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(info->isSMB2Enabled, 1);
    EXPECT_EQ(info->isSMB3Enabled, 0);
    freeCIFSServerInfo(info);
    auto reqs = sys.sim().requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The requests are checked in the order sent: first the server, limited to one record, then
    // the options that hold the version flags.
    EXPECT_EQ(reqs[0].param("max-records").value_or(""), "1");
    EXPECT_TRUE(reqs[0].param("desired-attributes/cifs-server-config/domain-workgroup").has_value());
    EXPECT_TRUE(reqs[1].param("desired-attributes/cifs-options/is-smb3-enabled").has_value());

    auto none = cluster();
    none.erase("cifs-server");
    SimSystem empty(none, true);
    // A system without a CIFS server gives null and no failure, while a failed call below gives
    // null with its message. Only the status tells the two apart.
    EXPECT_EQ(getCIFSServerInfoVREXCMode(empty.server(), &st), nullptr);
    EXPECT_FALSE(st.failed());

    SimSystem failing(cluster(), true, {{"cifs-server-get-iter", inventory_test::failing(13011, "no cifs")}});
    EXPECT_EQ(getCIFSServerInfoVREXCMode(failing.server(), &st), nullptr);
    EXPECT_NE(st.text().find("no cifs"), std::string::npos) << st.text();
}

TEST(RAIDLimits, SevenModeReadsEachTypeOnce) {
    // Declared first and so destroyed last, which keeps the cache running while the system and its
    // data are still in use.
    inventory_test::CacheRunning cache;
    SimSystem sys(seven(), false);
    inventory_test::SpecificData data(sys.filer());
    Status st;
    getSystemRAIDConfigVREX(sys.server(), data.get(), &st);
    ASSERT_FALSE(st.failed()) << st.text();
    // Nine numbers, three for each RAID type. The last place is the maximum for raid_dp, as the
    // odd reply below shows.
    EXPECT_EQ(data.raidSizes(), (std::vector<int32_t>{1, 8, 26, 2, 8, 14, 3, 16, 28}));

    inventory_test::SpecificData other(sys.filer());
    SimSystem odd(seven(), false,
                  {{"aggr-get-filer-info",
                    inventory_test::rawReply(
                        "<raidgroup-size><raidgroup-size-info><raidtype>RAID4</raidtype><minimum-size>9"
                        "</minimum-size></raidgroup-size-info><raidgroup-size-info><minimum-size>9</minimum-size>"
                        "</raidgroup-size-info><raidgroup-size-info><raidtype>raid_dp</raidtype>"
                        "<maximum-size>20</maximum-size></raidgroup-size-info></raidgroup-size>")}});
    getSystemRAIDConfigVREX(odd.server(), other.get(), &st);
    ASSERT_FALSE(st.failed()) << st.text();
    // The 9 from the entry typed "RAID4" appears nowhere, so type names are matched in exact case,
    // and neither does the 9 from the entry without a type. The raid_dp entry carries only a
    // maximum, so 20 lands in the last place and the two before it are 0.
    EXPECT_EQ(other.raidSizes(), (std::vector<int32_t>{1, 0, 0, 2, 0, 0, 0, 0, 20}));

    for (auto [handler, failure] :
         {std::pair{inventory_test::rawReply("<aggregate-count>1</aggregate-count>"),
                    "aggr-get-filer-info: Failed to get RAID element"},
          std::pair{inventory_test::failing(13011, "limits unknown"), "limits unknown - With storage system"}}) {
        SimSystem bad(seven(), false, {{"aggr-get-filer-info", handler}});
        // A new status for each failure, so a message from an earlier pass cannot satisfy the
        // search.
        Status fst;
        getSystemRAIDConfigVREX(bad.server(), other.get(), &fst);
        EXPECT_NE(fst.text().find(failure), std::string::npos) << fst.text();
        // The message must come without the "Filer return" wording.
        EXPECT_EQ(fst.text().find("Filer return"), std::string::npos) << fst.text();
    }

    // Works with a null server, so the limits are not queried. They replace all the values left
    // from the odd reply, such as 20 by 28, and equal those of the sample system.
    getSystemRAIDConfigVREXCMode(nullptr, other.get());
    EXPECT_EQ(other.raidSizes(), (std::vector<int32_t>{1, 8, 26, 2, 8, 14, 3, 16, 28}));
}

TEST(FileSystemHealth, FromTheSNMPValue) {
    struct Case {
        const char *value;  // nullptr: the object is missing
        uint16_t health;
    } cases[] = {{"1", 5}, {"2", 10}, {"10", 5}, {"", 10}, {nullptr, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        auto m = seven();
        if (c.value)
            m["snmp"][".1.3.6.1.3.9999.1.5.7.1.0"] = c.value;
        else
            m["snmp"].erase(".1.3.6.1.3.9999.1.5.7.1.0");
        SimSystem sys(m, false);
        Status st;
        EXPECT_EQ(getFileSystemStatusVREX(sys.server(), &st), c.health);
        // The status fails exactly when the object is missing. An empty value still counts as an
        // answer.
        EXPECT_EQ(st.failed(), c.value == nullptr) << st.text();
        if (!c.value) { EXPECT_NE(st.text().find("Unable to get filer file system status"), std::string::npos); }
    }
    // Takes no server, so the value is fixed and no system is asked.
    EXPECT_EQ(getFileSystemStatusVREXCMode(), 10);
}
// The status is a uint16_t, whose largest value is 65535, so "65536" is rejected instead of
// wrapping round to 0. "0" is refused as well, which leaves a status of 0 to mean that no reading
// was obtained.
TEST(Battery, StatusFromItsOwnConnection) {
    struct Case {
        const char *value;  // nullptr: missing
        uint16_t status;
        const char *failure;
    } cases[] = {{"3", 3, nullptr},
                 {"0", 0, "NVRAM Battery Info:ASCII to Integer conversion failed"},
                 {"65536", 0, "NVRAM Battery Info:ASCII to Integer conversion failed"},
                 {"charging", 0, "NVRAM Battery Info:ASCII to Integer conversion failed"},
                 {nullptr, 0, "NVRAM Battery Info:Unable to get NVRAM Battery Status"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        auto m = seven();
        if (c.value)
            m["snmp"][".1.3.6.1.3.9999.1.2.5.1.0"] = c.value;
        else
            m["snmp"].erase(".1.3.6.1.3.9999.1.2.5.1.0");
        SimSystem sys(m, false);
        Status st;
        WSIList *out = WSIList_new();
        // Takes the filer and not an open server, unlike the other queries of this mode.
        getBatteryInfo(nullptr, &st, sys.filer(), out);
        // One record is appended even when the reading fails, with its name and description filled
        // in. The assertion also guards the access to the first element below.
        ASSERT_EQ(WSIList_getLength(out), 1);
        auto *b = static_cast<BatteryInfo *>(WSIList_getFirstElement(out, 0, nullptr));
        EXPECT_EQ(b->status, c.status);
        EXPECT_EQ(text(b->name), "NVRAM Battery");
        EXPECT_EQ(text(b->description), "Current NVRAM Battery Status");
        if (c.failure)
            EXPECT_NE(st.text().find(c.failure), std::string::npos) << st.text();
        else
            EXPECT_FALSE(st.failed()) << st.text();
        // Releases the whole list that the test created, together with the record in it.
        freeBatteryInfo(out);
    }
    Status st;
    WSIList *out = WSIList_new();
    // Needs no filer: the cluster form appends one record with the fixed status 1.
    getBatteryInfoCMode(nullptr, &st, nullptr, out);
    ASSERT_EQ(WSIList_getLength(out), 1);
    EXPECT_EQ(static_cast<BatteryInfo *>(WSIList_getFirstElement(out, 0, nullptr))->status, 1);
    freeBatteryInfo(out);
}

}  // namespace
