// Faults of the storage system on the calls that change it: every fault kind
// vrexsim can inject, once, on a volume create and on a snapshot delete. The
// caller must be told what happened to the system: a call that passes made
// the change; a request the system carried out is never sent again (the
// repeat would be refused for what the first one did, "already exists" or
// "does not exist", and the caller told the wrong failure); and a refusal
// the system made without acting is tried again and then passes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/platform.h"
#include "apiclient/kestro_server.h"
#include "reliability/sweep_env.h"
#include "wbemuldari/provisioning.h"
#include "wbemuldari/snapshot_removal.h"

namespace reliability {
namespace {

using Kind = vrexsim::Fault::Kind;

struct Change {
    const char *name;
    const char *api;
    const char *refusalOfARepeat;          // what a repeat of a done change is told
    void (*prepare)(Sim &sim);             // the system before the call
    void (*call)(Filer *f, ULDARStatus *st);
    bool (*done)(nlohmann::json &m);       // whether the system holds the change
};

const Change kChanges[] = {
    {"volume_create", "volume-create", "already exists",
     [](Sim &sim) { dropVolume(sim, "fault_new"); },
     [](Filer *f, ULDARStatus *st) { createFlexibleVolume(f, "fault_new", 20u << 20, "aggr1", "none", st); },
     [](nlohmann::json &m) { return findByName(m["volumes"], "fault_new") != nullptr; }},
    {"snapshot_delete", "snapshot-delete", "does not exist",
     [](Sim &sim) {
         sim.server().withModel([](nlohmann::json &m) {
             nlohmann::json *v = findByName(m["volumes"], "vol2");
             if (v && !findByName((*v)["snapshots"], "fault_snap"))
                 (*v)["snapshots"].push_back({{"name", "fault_snap"}, {"access-time", 1768200000}, {"busy", false},
                                              {"dependency", ""}, {"total", 1024}, {"cumulative-total", 1024}});
         });
     },
     [](Filer *f, ULDARStatus *st) { deleteSnapshot(f, "vol2", "fault_snap", st); },
     [](nlohmann::json &m) {
         nlohmann::json *v = findByName(m["volumes"], "vol2");
         return v && !findByName((*v)["snapshots"], "fault_snap");
     }},
};

const Kind kKinds[] = {Kind::Failed,    Kind::HttpStatus, Kind::Delay,   Kind::Close,
                       Kind::Truncated, Kind::NoLength,   Kind::Malformed, Kind::TooDeep,
                       Kind::ExtraElement, Kind::NoResults, Kind::EmptyBody};

TEST(ChangeFaultSweep, TheCallerIsToldWhatHappenedToTheSystem) {
    Sim &sim = Sim::cluster();
    Filer *filer = sim.filer();
    wsi::ScopedFakeClock clock;  // retry pauses pass at once
    int cases = 0;
    for (const Change &c : kChanges) {
        for (Kind kind : kKinds) {
            SCOPED_TRACE(std::string(c.name) + " / " + vrexsim::faultKindName(kind));
            sim.server().clearFaults();
            c.prepare(sim);
            vrexsim::Fault f;
            f.kind = kind;
            f.api = c.api;
            f.count = 1;
            f.errnum = 13001;  // a refusal that is tried again
            f.status = 503;
            if (kind == Kind::Delay) f.delay = std::chrono::milliseconds(2500);
            sim.server().addFault(f);
            kestro_server_set_timeout(filer->serverInfo, kind == Kind::Delay ? 1 : 10);
            const size_t before = sim.server().countRequests(c.api);

            ULDARStatus st{1, nullptr};
            c.call(filer, &st);
            const std::string text = checkStatus(&st) ? (st.message ? st.message : "(no text)") : "";
            clearULDARStatus(&st);
            const size_t sent = sim.server().countRequests(c.api) - before;
            bool done = false;
            sim.server().withModel([&](nlohmann::json &m) { done = c.done(m); });

            EXPECT_EQ(text.find(c.refusalOfARepeat), std::string::npos) << text;
            if (text.empty()) {
                EXPECT_TRUE(done) << "passed without the change";
            }
            if (kind == Kind::Failed) {
                EXPECT_EQ(text, "");
                EXPECT_EQ(sent, 2u);
            }
            // A change the system made is never asked for a second time.
            if (done && kind != Kind::Failed) {
                EXPECT_EQ(sent, 1u);
            }
            ++cases;
        }
    }
    sim.server().clearFaults();
    kChanges[0].prepare(sim);
    kestro_server_set_timeout(filer->serverInfo, 30);
    RecordProperty("fault_cases", std::to_string(cases));
}

}  // namespace
}  // namespace reliability
