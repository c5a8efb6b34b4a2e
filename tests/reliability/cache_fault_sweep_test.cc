// Faults of the storage system during a cache build: every fault kind of
// vrexsim hits one API the build sends (the quick form takes a different API
// for each kind, the full form every API for every kind), and the build that
// a refresh would swap in is judged. A refresh swaps in only an entry built
// without a failure, so the entry keeps its last good tree unless the build
// passes; a build that passes must then hold the whole tree, never part of it.
// Once the fault is cleared the next build is whole again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cache/device_nodes.h"
#include "cache/entries.h"
#include "cache/monitor.h"
#include "reliability/sweep_env.h"
#include "wbemuldari/cache_entries.h"

namespace reliability {
namespace {

using Kind = vrexsim::Fault::Kind;
using Keys = std::vector<std::string>;

// How a build ended: "failed: <text>", "unbuilt" (the probe found no system),
// or the tree it built.
struct Build {
    std::string how;
    Keys tree;
};

Build build(Filer *filer) {
    ULDARStatus st{1, nullptr};
    CachedFilerEntry *e = createCachedFilerEntry(&st, filer, 1);
    Build b;
    if (checkStatus(&st) || !e) {
        b.how = std::string("failed: ") + (st.message ? st.message : "(no text)");
    } else if (!e->cached) {
        b.how = "unbuilt";
    } else {
        b.how = "built";
        b.tree = treeKeys(&e->deviceLists);
    }
    freeCachedFilerEntry(e);
    clearULDARStatus(&st);
    return b;
}

struct Family {
    const char *name;
    Sim &(*sim)();
    // A 7-Mode build that meets an error after its reply bundle keeps the
    // levels it had built and counts as built (the volume level failing
    // part-way keeps the aggregates and the volumes added so far): such a
    // tree may lack nodes, never hold a wrong one. A cluster-mode build fails
    // on any error after the iSCSI node name, so a built one is whole.
    bool keepsBuiltLevels;
    // The calls whose failure leaves objects out of a build that still
    // passes, by the device kinds they leave out: a failed directory listing
    // of a volume leaves out its local file systems and their shares (those
    // jobs always succeed and post the failure); a failed "quota-on" leaves
    // the system's quotas off, so that its quota report has none to list.
    std::map<std::string, std::set<int>> leavesOut;
};
const Family kFamilies[] = {
    {"seven", Sim::seven, true, {}},
    {"cluster", Sim::cluster, false,
     {{"file-list-directory-iter", {DEVICE_KIND_LOCAL_FS, DEVICE_KIND_SHARE}}, {"quota-on", {DEVICE_KIND_QUOTA}}}},
};

void PrintTo(const Family &f, std::ostream *os) { *os << f.name; }

class CacheFaultSweep : public ::testing::TestWithParam<Family> {};

TEST_P(CacheFaultSweep, EveryKindDuringABuild) {
    Sim &sim = GetParam().sim();
    Filer *filer = sim.filer();
    ASSERT_NE(filer, nullptr);
    startCacheOnce();
    // Retry pauses pass at once; the deadlines of calls in flight keep to
    // the real time.
    ScopedInstantWaits instant;
    sim.server().clearFaults();
    sim.server().clearRequests();
    const Build good = build(filer);
    ASSERT_EQ(good.how, "built");
    std::vector<std::string> apis;
    for (const auto &r : sim.server().requests())
        if (!r.api.empty() && std::find(apis.begin(), apis.end(), r.api) == apis.end()) apis.push_back(r.api);
    ASSERT_GT(apis.size(), 3u);

    int cases = 0, failedBuilds = 0, wholeBuilds = 0, partBuilds = 0, unbuilt = 0;
    for (int k = 0; std::string(vrexsim::faultKindName(static_cast<Kind>(k))) != "unknown"; ++k) {
        const Kind kind = static_cast<Kind>(k);
        for (size_t a = 0; a < apis.size(); ++a) {
            if (!fullSweep() && a != size_t(k) % apis.size()) continue;
            SCOPED_TRACE(std::string(vrexsim::faultKindName(kind)) + " on " + apis[a]);
            vrexsim::Fault f;
            f.kind = kind;
            f.api = apis[a];
            f.errnum = 13115;
            f.status = 503;
            // Short of the handle's time-out: the reply comes, late.
            if (kind == Kind::Delay) f.delay = std::chrono::milliseconds(200);
            sim.server().clearFaults();
            sim.server().addFault(f);
            const Build b = build(filer);
            sim.server().clearFaults();
            ++cases;
            if (b.how == "built") {
                // Passed: a refresh would swap it in, so it must be whole by
                // its family's rules.
                const auto out = GetParam().leavesOut.find(apis[a]);
                const std::set<int> kinds = out == GetParam().leavesOut.end() ? std::set<int>{} : out->second;
                EXPECT_TRUE(builtByItsRules(good.tree, b.tree, GetParam().keepsBuiltLevels, kinds))
                    << treeDifference(good.tree, b.tree);
                if (b.tree == good.tree)
                    ++wholeBuilds;
                else
                    ++partBuilds;
            } else if (b.how == "unbuilt") {
                ++unbuilt;
            } else {
                ++failedBuilds;
            }
            // With the fault gone the next build is whole.
            const Build after = build(filer);
            ASSERT_EQ(after.how, "built");
            EXPECT_EQ(treeDifference(good.tree, after.tree), "");
        }
    }
    RecordProperty("cache_fault_cases", std::to_string(cases));
    RecordProperty("apis", std::to_string(apis.size()));
    RecordProperty("failed_builds", std::to_string(failedBuilds));
    RecordProperty("whole_builds", std::to_string(wholeBuilds));
    RecordProperty("unbuilt", std::to_string(unbuilt));
    RecordProperty("builds_keeping_levels", std::to_string(partBuilds));
}

INSTANTIATE_TEST_SUITE_P(Families, CacheFaultSweep, ::testing::ValuesIn(kFamilies),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
