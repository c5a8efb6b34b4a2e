// Faults of the storage system, swept: every fault kind vrexsim can inject,
// on one call over HTTP, HTTPS and the daemon socket. Each must give the
// failure text and errno a host is promised, never a crash or a leak
// (LeakSanitizer checks at exit), and no call may outlive its time-out: a
// call may take at most its handle's time-out for each attempt it makes
// (retry pauses pass at once on the fake clock). The delay outlasts a
// one-second time-out, which must cut it short; every other kind gets ten
// seconds, so a loaded machine cannot turn it into a time-out. A new fault
// kind adds one row to kFaults.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "reliability/sweep_env.h"
#include "apiclient/kestro_server.h"
#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/volumes.h"

namespace reliability {
namespace {

using Kind = vrexsim::Fault::Kind;

struct FaultCase {
    const char *name;
    Kind kind;
    // What a host gets, per road (http, https, daemon): the reply's reason
    // (empty: the call passes) and errno. A reason ending in ": " is a prefix,
    // for the parser's own words that follow it.
    struct Want {
        const char *reason;
        int errnum;
    } want[3];
};

constexpr int kDelayTimeoutSec = 1;
constexpr int kTimeoutSec = 10;
constexpr const char *kParse = "Parsing error in results: ";
constexpr const char *kDropped = "VSM - Server unexpectedly dropped the connection for this request";

const FaultCase kFaults[] = {
    {"failed", Kind::Failed, {{"Simulated failure", 13115}, {"Simulated failure", 13115}, {"Simulated failure", 13115}}},
    {"http_status", Kind::HttpStatus,
     {{"HTTP POST - Service unavailable", 13011}, {"HTTP POST - Service unavailable", 13011},
      {"VSM - Service unavailable", 13011}}},
    {"delay", Kind::Delay,
     {{"HTTP POST - Timed out", 13011}, {"HTTP POST - Timed out", 13011},
      {"VSM - Can't read reply header (line 1)", 13057}}},
    {"close", Kind::Close,
     {{"HTTP POST - Unable to send the API request(err=0).", 13011},
      {"HTTP POST - Unable to send the API request(err=5).", 13011}, {kDropped, 13011}}},
    {"truncated", Kind::Truncated, {{kParse, 13001}, {kParse, 13001}, {kParse, 13001}}},
    // Without a length the close ends the body, which HTTP allows and the
    // daemon socket does not.
    {"no_length", Kind::NoLength, {{"", 0}, {"", 0}, {kDropped, 13011}}},
    {"malformed", Kind::Malformed, {{kParse, 13001}, {kParse, 13001}, {kParse, 13001}}},
    {"too_deep", Kind::TooDeep,
     {{"Parsing error in results: XML is too deeply nested!", 13001},
      {"Parsing error in results: XML is too deeply nested!", 13001},
      {"Parsing error in results: XML is too deeply nested!", 13001}}},
    // More than results in the reply: the caller is handed the whole root,
    // which carries no status, so the call reads as failed without a reason.
    {"extra_element", Kind::ExtraElement, {{"Unknown", -1}, {"Unknown", -1}, {"Unknown", -1}}},
    {"no_results", Kind::NoResults,
     {{"No results element in response", 13011}, {"No results element in response", 13011},
      {"No results element in response", 13011}}},
    {"empty_body", Kind::EmptyBody, {{kParse, 13001}, {kParse, 13001}, {kParse, 13001}}},
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultSweep : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultSweep, EveryRoad) {
    const FaultCase &fc = GetParam();
    Sim &sim = Sim::seven();
    wsi::ScopedFakeClock clock;
    for (int r = 0; r < 3; ++r) {
        const Road &road = kRoads[r];
        SCOPED_TRACE(road.name);
        vrexsim::Fault f;
        f.kind = fc.kind;
        f.api = "system-get-version";
        f.errnum = 13115;  // a storage system's own failure, not one the library retries
        f.status = 503;
        // Long enough to outlast the time-out; stop() cuts it short.
        if (fc.kind == Kind::Delay) f.delay = std::chrono::milliseconds(3000);
        sim.server().clearFaults();
        sim.server().clearRequests();
        sim.server().addFault(f);

        const int timeoutSec = fc.kind == Kind::Delay ? kDelayTimeoutSec : kTimeoutSec;
        ServerInfo *s = sim.connect(road.transportType, timeoutSec);
        ASSERT_NE(s, nullptr);
        Element *req = createElement("system-get-version");
        const auto began = std::chrono::steady_clock::now();
        Element *reply = invokeServerElement(s, req);
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_NE(reply, nullptr);
        const size_t attempts = sim.server().countRequests("system-get-version");
        // A request the time-out cut short may never reach the log.
        EXPECT_LT(took, std::chrono::seconds(timeoutSec) * std::max<size_t>(attempts, 1) + std::chrono::seconds(1))
            << attempts << " attempts";

        const char *reason = checkResultStatus(reply) == 1 ? "" : getResultErrorString(reply);
        const int errnum = checkResultStatus(reply) == 1 ? 0 : getResultErrorNum(reply);
        const std::string want = fc.want[r].reason, got = reason ? reason : "(null)";
        if (want.size() > 2 && want.ends_with(": "))
            EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << got;
        else
            EXPECT_EQ(got, want);
        EXPECT_EQ(errnum, fc.want[r].errnum);
        if (!*fc.want[r].reason) {
            const char *v = getStringElement(reply, "version");
            EXPECT_TRUE(v && *v);
        }
        freeElement(reply);
        freeElement(req);
        destroyServerInfo(s);
    }
    sim.server().clearFaults();
}

// The reason a host is promised, with the prefix rule of the table.
void expectReason(const std::string &got, const std::string &want) {
    if (want.size() > 2 && want.ends_with(": "))
        EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << got;
    else
        EXPECT_EQ(got, want);
}

// The same faults on a paged call (volume-get-iter, two records a page, the
// fault on every page) over each road, and on an inventory reader over HTTP:
// the walk ends on the failed page with the same reason and errno as the
// single call, or, where the single call passes, holds all six volumes; the
// reader fails with that reason in its status, or lists what it lists without
// the fault.
TEST_P(FaultSweep, PagedCallAndReader) {
    const FaultCase &fc = GetParam();
    Sim &sim = Sim::cluster();
    wsi::ScopedFakeClock clock;
    vrexsim::Fault f;
    f.kind = fc.kind;
    f.api = "volume-get-iter";
    f.errnum = 13115;
    f.status = 503;
    if (fc.kind == Kind::Delay) f.delay = std::chrono::milliseconds(3000);
    const int timeoutSec = fc.kind == Kind::Delay ? kDelayTimeoutSec : kTimeoutSec;
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(kRoads[r].name);
        sim.server().clearFaults();
        sim.server().addFault(f);
        ServerInfo *s = sim.connect(kRoads[r].transportType, timeoutSec);
        ULDARStatus st{1, nullptr};
        Element *req = createCModeGetIterElement("volume-get-iter", nullptr, 0, &st);
        CModeVREXIter *it = req ? newCModeVREXIter(s, req, 2, &st) : nullptr;
        int records = 0;
        std::string reason;
        int errnum = 0;
        for (Element *rec; it && (rec = getNextCModeVREXIter(it, &st));) {
            if (checkResultStatus(it->reply) != 1) {
                const char *why = getResultErrorString(it->reply);
                reason = why ? why : "(null)";
                errnum = getResultErrorNum(it->reply);
                break;
            }
            ++records;
        }
        EXPECT_EQ(checkStatus(&st), 0) << (st.message ? st.message : "");
        if (*fc.want[r].reason) {
            expectReason(reason, fc.want[r].reason);
            EXPECT_EQ(errnum, fc.want[r].errnum);
        } else {
            EXPECT_EQ(reason, "");
            EXPECT_EQ(records, 6);
        }
        freeCModeVREXIter(it);
        freeElement(req);
        destroyServerInfo(s);
        clearULDARStatus(&st);
    }

    Filer *filer = sim.filer();
    sim.server().clearFaults();
    ULDARStatus st{1, nullptr};
    WSIList *out = WSIList_new();
    // The whole listing, without the fault (the virtual server's root is
    // not among the volumes it lists).
    getVolumeIterVREXCMode(filer, filer->serverInfo, nullptr, out, &st);
    const int whole = WSIList_getLength(out);
    ASSERT_EQ(checkStatus(&st), 0);
    ASSERT_GT(whole, 0);
    freeVolumeInfo(out);
    out = WSIList_new();
    kestro_server_set_timeout(filer->serverInfo, timeoutSec);
    sim.server().addFault(f);
    getVolumeIterVREXCMode(filer, filer->serverInfo, nullptr, out, &st);
    sim.server().clearFaults();
    if (*fc.want[0].reason) {
        const std::string got = st.message ? st.message : "(no failure)";
        const std::string prefix = std::string("Filer return: ") + fc.want[0].reason;
        EXPECT_TRUE(got.starts_with(prefix)) << got;
    } else {
        EXPECT_EQ(checkStatus(&st), 0) << st.message;
        EXPECT_EQ(WSIList_getLength(out), whole);
    }
    freeVolumeInfo(out);
    clearULDARStatus(&st);
    kestro_server_set_timeout(filer->serverInfo, 30);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweep, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// Every fault kind the simulator knows has a row (its kinds are numbered
// from 0 with no gaps).
TEST(FaultSweepTable, CoversEveryKind) {
    int kinds = 0;
    for (int k = 0; std::string(vrexsim::faultKindName(static_cast<Kind>(k))) != "unknown"; ++k, ++kinds) {
        bool found = false;
        for (const FaultCase &c : kFaults) found |= c.kind == static_cast<Kind>(k);
        EXPECT_TRUE(found) << vrexsim::faultKindName(static_cast<Kind>(k));
    }
    EXPECT_EQ(kinds, (int)std::size(kFaults));
    RecordProperty("fault_cases", std::to_string(kinds * 3));
}

}  // namespace
}  // namespace reliability
