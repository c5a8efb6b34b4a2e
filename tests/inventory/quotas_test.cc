// The cluster-mode quota report with the quota switch before it, quota
// targets, and the space figures of one quota.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/platform.h"
#include "inventory/inventory_fixture.h"
#include "inventory/list_view.h"
#include "inventory/quotas.h"
#include "support/sink_capture.h"

using inventory_test::orNull;
using inventory_test::SimSystem;
using inventory_test::Status;
using testing_support::SinkCapture;

namespace {

using QuotaList = inventory_test::RecordList<QuotaInfo, freeQuotaInfo>;

// Writes "volume [target] type limit/used" for each quota. The fields are joined without orNull,
// so every record given to it must have all five strings set.
std::vector<std::string> describe(const WSIList *l) {
    std::vector<std::string> out;
    for (QuotaInfo *q : inventory_test::recordsOf<QuotaInfo>(l))
        out.push_back(std::string(q->volume) + " [" + q->target + "] " + q->quotaType + " " + q->diskLimit + "/" +
                      q->diskUsed);
    return out;
}

// The expected lines shared by the tests below. The blank after alice belongs to the target, so
// trimming it would break the comparison.
const std::string kVol1Tree = "vol1 [/vol/vol1/q1] tree 10485760/1048576";
const std::string kVol1User = "vol1 [EXAMPLE\\alice ] user 1048576/2048";
// A limit of "-" means no limit, as the space test at the end of these tests also has it.
const std::string kVol2Tree = "vol2 [/vol/vol2/q1] tree -/4096";
// vol3 is listed here but appears in no expected result: it lets the switching test show that a
// volume can be left alone.
const std::vector<std::string> kCached = {"vol1", "vol2", "vol3"};

TEST(QuotasCMode, OneVolumeIsReadWithoutSwitching) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    Status st;
    // Naming a volume takes the direct road: the path goes out unchanged in the very first request
    // and no quota-on is sent.
    QuotaList l(inv::listQuotas(sys.filer(), "/vol/vol1", "vs1_root", kCached, &st));
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(describe(l.l), (std::vector<std::string>{kVol1User, kVol1Tree}));
    EXPECT_EQ(sys.sim().countRequests("quota-on"), 0u);
    EXPECT_EQ(sys.sim().requests().at(0).param("path"), "/vol/vol1");
}

TEST(QuotasCMode, AllVolumesAreSwitchedFirstWhereTheyHaveRules) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    wsi::ScopedFakeClock clock;
    Status st;
    QuotaList l(inv::listQuotas(sys.filer(), nullptr, "vs1_root", kCached, &st));
    ASSERT_FALSE(st.failed()) << st.text();
    // vol2's quotas were off: its rules show only after the switch.
    EXPECT_EQ(describe(l.l), (std::vector<std::string>{kVol1User, kVol1Tree, kVol2Tree}));
    // Collects the volumes in the order they were switched. All three cached names were passed in,
    // yet only vol1 and vol2 may appear, in that order.
    std::vector<std::string> switched;
    for (const auto &r : sys.sim().requests())
        if (r.api == "quota-on") switched.push_back(*r.param("volume"));
    EXPECT_EQ(switched, (std::vector<std::string>{"vol1", "vol2"}));
    // The quota entries are asked for before anything is switched, because they tell which volumes
    // have rules.
    auto entries = sys.sim().requests().at(0);
    EXPECT_EQ(entries.api, "quota-list-entries-iter");
    EXPECT_TRUE(entries.param("desired-attributes/quota-entry/volume"));
}

TEST(QuotasCMode, QuotasThatStayOffDoNotStopTheOthers) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    vrexsim::Fault f;
    f.api = "quota-on";
    f.errnum = 13115;
    f.reason = "No valid quota rules";
    // The fault is used up by the first quota-on, which is vol1's, so vol2's goes through.
    f.count = 1;
    sys.sim().addFault(f);
    wsi::ScopedFakeClock clock;
    SinkCapture sinks;
    Status st;
    QuotaList l(inv::listQuotas(sys.filer(), nullptr, "vs1_root", kCached, &st));
    ASSERT_FALSE(st.failed()) << st.text();
    // vol1 went off and stayed off; vol2 came on.
    EXPECT_EQ(describe(l.l), std::vector<std::string>{kVol2Tree});
    bool posted = false;
    // The refusal of one volume does not reach the Status, which stays good above. It must be
    // found in the debug lines instead.
    for (const auto &d : sinks.debugLines()) posted = posted || d.message.find("No valid quota rules") != std::string::npos;
    EXPECT_TRUE(posted);

    // A failed quota-status stops the listing at the first volume.
    sys.sim().clearRequests();
    f.api = "quota-status";
    f.reason = "Status unavailable";
    f.count = -1;
    sys.sim().addFault(f);
    Status bad;
    EXPECT_EQ(inv::listQuotas(sys.filer(), nullptr, "vs1_root", kCached, &bad), nullptr);
    EXPECT_NE(bad.text().find("Status unavailable"), std::string::npos) << bad.text();
    // One quota-on and no report request: the listing ended at vol1, before vol2 was switched and
    // before any quotas were read.
    EXPECT_EQ(sys.sim().countRequests("quota-on"), 1u);
    EXPECT_EQ(sys.sim().countRequests("quota-report-iter"), 0u);
}

TEST(QuotasCMode, IncompleteRecordsArePassedOverAndTheRootVolumeIsNeeded) {
    // Builds a quota record with all ten fields set to "1" except the target, leaving out the
    // field named by skip. A null skip gives a complete record.
    auto full = [](const char *target, const char *skip) {
        std::string r = "<quota>";
        for (const char *f : {"quota-target", "volume", "tree", "disk-limit", "disk-used", "file-limit", "files-used",
                              "quota-type", "soft-disk-limit", "soft-file-limit"}) {
            if (skip && std::string(f) == skip) continue;
            r += std::string("<") + f + ">" + (std::string(f) == "quota-target" ? target : "1") + "</" + f + ">";
        }
        return r + "</quota>";
    };
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true,
                  {{"quota-report-iter",
                    inventory_test::rawReply("<attributes-list>" + full("a(x)b", nullptr) + full("c", "disk-used") +
                                             full("d(", nullptr) + full("e", nullptr) +
                                             "</attributes-list><num-records>4</num-records>")}});
    Status st;
    QuotaList l(inv::listQuotas(sys.filer(), "/vol/vol1", "vs1_root", kCached, &st));
    ASSERT_FALSE(st.failed()) << st.text();
    // Of the four records, a(x)b is listed as ab and e is listed as it stands. The record c is
    // passed over for its missing disk-used, and d( because its target cannot be reworked.
    EXPECT_EQ(describe(l.l), (std::vector<std::string>{"1 [ab] 1 1/1", "1 [e] 1 1/1"}));

    Status noRoot;
    EXPECT_EQ(inv::listQuotas(sys.filer(), "/vol/vol1", nullptr, kCached, &noRoot), nullptr);
    EXPECT_EQ(noRoot.text(), "Unable to retrieve root volume");
}

TEST(QuotasSeven, EmptyWithoutAsking) {
    SimSystem sys(inventory_test::sampleModel("seven-mode.json"), false);
    Status st;
    // The missing root volume is no failure in this family, unlike in cluster mode: the result is
    // an empty list, not null.
    QuotaList l(inv::listQuotas(sys.filer(), nullptr, nullptr, {"vol1"}, &st));
    ASSERT_NE(l.l, nullptr);
    EXPECT_FALSE(st.failed());
    EXPECT_TRUE(WSIList_isEmpty(l.l));
    EXPECT_TRUE(sys.sim().requests().empty());
}

TEST(QuotaTargets, ParenthesisedPartIsDropped) {
    struct Case {
        const char *target;
        const char *expected;  // nullptr: not listed
    } cases[] = {
        {"user1(x)rest", "user1rest"}, {"user1(x)", "user1"}, {"user1(", nullptr},
        {"plain", "plain"},            {"(x)rest", nullptr},  {"a((x))b", "a)b"},  // as a tokenizer splits it
    };
    // In a((x))b the text before the first parenthesis is kept, the dropped part ends at the first
    // closing one, and the second closing one stays with the b, giving a)b. A target with nothing
    // before the parenthesis, or nothing after an opening one, is not listed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        std::string out;
        bool listed = inv::reworkQuotaTarget(c.target, &out);
        EXPECT_EQ(listed, c.expected != nullptr);
        if (listed) {
            EXPECT_EQ(out, c.expected);
        }
    }
    std::string out;
    ASSERT_TRUE(inv::reworkQuotaTarget((std::string(600, 'u') + "(x)" + std::string(100, 'v')).c_str(), &out));
    // The result is cut at 511 characters. The 600 leading u's already fill it, so none of the v's
    // after the parentheses appear.
    EXPECT_EQ(out, std::string(511, 'u'));
}

// The record holds its figures as text in units of 1024 bytes, so a limit of 100 with 40 used
// leaves 60 * 1024 bytes.
TEST(QuotaSpace, LimitAndAvailableInBytes) {
    struct Case {
        const char *limit, *used;
        uint64_t max, available;
        bool fails;
    } cases[] = {
        {"100", "40", 100 * 1024, 60 * 1024, false},
        {"-", "40", 0, 0, false},        // no limit
        {"100", "140", 100 * 1024, 0, false},  // over the limit leaves nothing, not 2^64 less a little
        {"abc", "40", 0, 0, true},
        {"100", "x", 100 * 1024, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.limit) + "/" + c.used);
        QuotaInfo q{};
        // The fields are plain char pointers, hence the casts. The record lives on the stack and
        // is never passed to freeQuotaInfo, which must stay so while it points at literals.
        q.diskLimit = const_cast<char *>(c.limit);
        q.diskUsed = const_cast<char *>(c.used);
        // Each call has its own Status, and only the second is checked. With limit 100 and used
        // "x" the maximum is still 100 * 1024, while the available space fails and gives 0.
        Status a, b;
        EXPECT_EQ(getMaxQuotaSpace(&q, &a), c.max);
        EXPECT_EQ(getAvailableQuotaSpace(&q, &b), c.available);
        EXPECT_EQ(b.failed(), c.fails);
    }
    Status st;
    EXPECT_EQ(getMaxQuotaSpace(nullptr, &st), 0u);
    EXPECT_FALSE(st.failed());
}

}  // namespace

namespace {

TEST(QuotasCMode, RunningOutOfMemoryAnywhereFailsCleanly) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    wsi::ScopedFakeClock clock;
    int attempts = inventory_test::failEachAllocation([&] {
        Status st;
        // The result stays a raw pointer until it is known not to be null, since a failed attempt
        // may properly give no list.
        WSIList *l = inv::listQuotas(sys.filer(), "/vol/vol1", "vs1_root", kCached, &st);
        if (!l) {
            EXPECT_TRUE(st.failed());
            return false;
        }
        QuotaList owned(l);
        EXPECT_FALSE(st.failed()) << st.text();
        // A quota that cannot be made is passed over; none is half made.
        for (const std::string &q : describe(l)) EXPECT_TRUE(q == kVol1User || q == kVol1Tree) << q;
        // A listing may succeed with a quota missing, so the attempt counts as complete only when
        // both of vol1's quotas are there.
        return describe(l).size() == 2;
    });
    EXPECT_GT(attempts, 50);
}

}  // namespace
