// Switching quotas off and on against the simulator of both families: the
// job refusals ridden out on cluster mode, the polling until quotas are on,
// and the outcomes a caller is told about.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/platform.h"
#include "inventory/inventory_fixture.h"
#include "support/sink_capture.h"
#include "wbemuldari/quota_switch.h"

using inventory_test::SimSystem;
using inventory_test::Status;
using testing_support::SinkCapture;

namespace {

// Runs turnQuotaOffAndOn against a simulated system and judges it by four traces: the requests the
// simulator counted, the waits the fake clock recorded, the status text and the posted debug
// lines. A table covers ordinary outcomes and refusals on both families, and two further tests
// cover polling that runs out and a reply in capitals together with a null volume. Faults go into
// the simulator, and the clock is replaced, before the call under test, because the run would
// otherwise meet neither.
constexpr char kJobExists[] = "Failed to load job: Job exists for volume";

struct Case {
    const char *what;
    bool cluster;
    const char *volume;
    std::vector<vrexsim::Fault> faults;
    // Expected numbers of quota-on requests, quota-status requests and waits. Quota-off has no
    // column because one request is expected in each case, even where it is refused.
    size_t quotaOn, quotaStatus, pauses;
    const char *failure;  // a part of the status text, or nullptr for success
    const char *debug;    // a part of a posted debug message, or nullptr
};

// A count of 2 refuses the first two calls, so the third quota-on gets through. The table uses -1
// for a refusal that lasts, which is why an earlier job that never goes meets ten quota-on
// requests.
vrexsim::Fault fault(const char *api, int errnum, const char *reason, int count) {
    vrexsim::Fault f;
    f.api = api;
    f.errnum = errnum;
    f.reason = reason;
    f.count = count;
    return f;
}

TEST(QuotaSwitch, OffThenOnAndWaitUntilOn) {
    const Case cases[] = {
        // volq reports "initializing" twice after quota-on.
        {"7-Mode comes on after two polls", false, "volq", {}, 1, 3, 2, nullptr, nullptr},
        {"cluster mode comes on at once", true, "vol2", {}, 1, 1, 0, nullptr, nullptr},
        {"a refused quota-off is only posted", false, "volq", {fault("quota-off", 13115, "Quota is off", -1)}, 1, 3,
         2, nullptr, "Quota is off"},
        {"cluster mode rides out an earlier job", true, "vol2", {fault("quota-on", 13130, kJobExists, 2)}, 3, 1, 2,
         nullptr, nullptr},
        {"an earlier job that never goes", true, "vol2", {fault("quota-on", 13130, kJobExists, -1)}, 10, 0, 10,
         kJobExists, kJobExists},
        {"another refusal is not repeated", true, "vol2", {fault("quota-on", 13115, "No quota rules", -1)}, 1, 0, 0,
         "No quota rules", "No quota rules"},
        {"7-Mode never repeats a refusal", false, "volq", {fault("quota-on", 13130, kJobExists, -1)}, 1, 0, 0,
         kJobExists, kJobExists},
        {"a failed quota-status", false, "volq", {fault("quota-status", 13040, "No such volume", -1)}, 1, 1, 0,
         "Filer return: No such volume", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimSystem sys(inventory_test::sampleModel(c.cluster ? "cluster-mode.json" : "seven-mode.json"), c.cluster);
        for (const vrexsim::Fault &f : c.faults) sys.sim().addFault(f);
        wsi::ScopedFakeClock clock;
        SinkCapture sinks;
        Status st;
        turnQuotaOffAndOn(sys.filer(), c.volume, &st);
        EXPECT_EQ(sys.sim().countRequests("quota-off"), 1u);
        EXPECT_EQ(sys.sim().countRequests("quota-on"), c.quotaOn);
        EXPECT_EQ(sys.sim().countRequests("quota-status"), c.quotaStatus);
        // Waits for a busy job and waits between polls land in this one list: two refusals and
        // then success give 2, and so do three polls. Comparing the whole vector checks the length
        // of each wait as well as their number.
        EXPECT_EQ(clock->waits(), std::vector<int64_t>(c.pauses, 1000));
        if (c.failure) {
            EXPECT_NE(st.text().find(c.failure), std::string::npos) << st.text();
        } else {
            EXPECT_FALSE(st.failed()) << st.text();
        }
        bool posted = false;
        // The null check on the debug text has to come before find(), which may not be given a
        // null pointer. It also keeps the flag false for cases that name no text.
        for (const auto &d : sinks.debugLines())
            posted = posted || (d.source == "QuotaInfo:" && c.debug && d.message.find(c.debug) != std::string::npos);
        EXPECT_EQ(posted, c.debug != nullptr);
    }
}

TEST(QuotaSwitch, QuotasThatNeverComeOnFailAfterThirtyPolls) {
    auto model = inventory_test::sampleModel("seven-mode.json");
    // 1000 lies far above the 30 polls the call makes, so quotas are still initializing when it
    // gives up.
    model["volumes"][4]["quota"]["init-polls"] = 1000;
    SimSystem sys(model, false);
    wsi::ScopedFakeClock clock;
    SinkCapture sinks;
    Status st;
    turnQuotaOffAndOn(sys.filer(), "volq", &st);
    EXPECT_EQ(sys.sim().countRequests("quota-status"), 30u);
    // The last poll is followed by a wait too. On success there is one wait fewer than polls, as
    // in the table's 3 and 2.
    EXPECT_EQ(clock->waits().size(), 30u);
    EXPECT_EQ(st.text(), "quota was not turned on for volume volq");
    ASSERT_FALSE(sinks.debugLines().empty());
    EXPECT_EQ(sinks.debugLines().back().message, "quota was not turned on for volume volq");
    EXPECT_EQ(sinks.debugLines().back().source, "QuotaInfo:");
}

TEST(QuotaSwitch, StateWordsAndRequestsThatCannotBeBuilt) {
    // "ON" in capitals counts as on.
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true,
                  {{"quota-status", inventory_test::rawReply("<status>ON</status>")}});
    wsi::ScopedFakeClock clock;
    Status st;
    turnQuotaOffAndOn(sys.filer(), "vol2", &st);
    EXPECT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(sys.sim().countRequests("quota-status"), 1u);

    // Drops the requests of the first call, so that the check for an empty list below speaks of
    // the null volume alone.
    sys.sim().clearRequests();
    Status bad;
    turnQuotaOffAndOn(sys.filer(), nullptr, &bad);
    EXPECT_EQ(bad.text(), "QuotaInfo: Failed to add 'volume' parameter to quota-off API");
    EXPECT_TRUE(sys.sim().requests().empty());
}

}  // namespace
