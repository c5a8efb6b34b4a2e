// Bulk runs on the worker pool against a simulated 7-Mode system that counts
// how many connections the workers keep open at once.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "dispatch/blast_results.h"
#include "dispatch/pool.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/volumes.h"
#include "foundation/platform.h"
#include "registry/filer.h"
#include "tests/inventory/inventory_fixture.h"
#include "support/thread_end_watch.h"
#include "vrexsim/server.h"
#include "wbemuldari/invoke.h"

using nlohmann::json;

namespace {

// Threads of this process, from /proc.
int threadCount() {
    // Each entry of the directory is one thread. Skipping names that start with a dot leaves out
    // "." and "..", and a directory that cannot be opened counts as 0.
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A 7-Mode system with n LUNs /vol/v1/lunI. Delayed calls (a delay fault)
// wait in the sleeper until `release` says so, holding their connection.
class PoolRun : public ::testing::Test {
protected:
    // Starts the simulator and the library, connects filer_ and fetches the LUN list into reply_,
    // which the tests then hand to the bulk calls. lunExtra is merged into the LUN at index
    // extraAt; the default -1 matches no LUN. A second start in one test needs a TearDown before
    // it.
    void start(int luns, json lunExtra = json::object(), int extraAt = -1) {
        json model = {{"family", "7-mode"}, {"luns", json::array()}};
        for (int i = 0; i < luns; ++i) {
            json l = {{"path", "/vol/v1/lun" + std::to_string(i)},
                      {"uuid", "u-" + std::to_string(i)},
                      {"serial-number", "SN" + std::to_string(i)},
                      {"size-used", 1000 + i},
                      {"space-reservation", i % 2 == 0}};
            if (i == extraAt) l.update(lunExtra);
            // A null in lunExtra removes the tag: update stores the null over the default value
            // and this loop erases it. erase returns the next iterator, so the loop has no step of
            // its own.
            for (auto it = l.begin(); it != l.end();) it = it->is_null() ? l.erase(it) : std::next(it);
            model["luns"].push_back(l);
        }
        vrexsim::ServerOptions o;
        o.model = model;
        o.user = "root";
        o.password = "secret";
        // Replaces the real delay and ignores the length asked for. The 20 second limit keeps a
        // gate that never opens from hanging the test; the expectations then report the failure.
        o.sleeper = [this](std::chrono::milliseconds) {
            std::unique_lock lk(mu_);
            // Once open, the gate stays open for the calls still waiting.
            cv_.wait_for(lk, std::chrono::seconds(20), [&] {
                if (!released_ && release_ && release_()) released_ = true;
                return released_;
            });
        };
        sim_ = std::make_unique<vrexsim::Server>(std::move(o));
        sim_->start();
        char msg[256] = "";
        ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
        ULDARStatus st = {1, nullptr};
        filer_ = createFiler(&st, "sys1", "127.0.0.1", "root", "secret",
                             std::to_string(sim_->httpPort()).c_str(), "0", "0", "0");
        ASSERT_NE(filer_, nullptr);
        Element *req = createElement("lun-list-info");
        reply_ = invokeServerElement(filer_->serverInfo, req);
        freeElement(req);
        ASSERT_EQ(checkResultStatus(reply_), 1);
        // The setup calls above used connections too. Resetting here makes the peak describe only
        // the bulk run that follows.
        sim_->resetPeakConnections();
    }
    // The first `count` reservation calls wait until release() holds.
    void holdReservationCalls(int count, std::function<bool()> release) {
        {
            // Waiting calls read release_ and released_ under the same mutex. released_ goes back
            // to false so that a gate opened earlier does not let the new calls straight through.
            std::lock_guard lk(mu_);
            release_ = std::move(release);
            released_ = false;
        }
        vrexsim::Fault f;
        f.api = "lun-get-space-reservation-info";
        f.kind = vrexsim::Fault::Kind::Delay;
        // Only has to make the call a delayed one; how long it waits is decided by the sleeper's
        // gate.
        f.delay = std::chrono::milliseconds(1);
        // Limits the delay to the first calls. Once the gate has opened, the remaining objects are
        // answered without waiting.
        f.count = count;
        sim_->addFault(f);
    }
    // Wakes the held calls every few milliseconds (after `each`) until
    // stopWaking, so that they look at their gate again.
    void keepWaking(std::function<void()> each = {}) {
        waking_ = true;
        // The conditions depend on things that never signal cv_, such as the simulator's
        // connection count, so they have to be polled. Notifying without mu_ is enough, because a
        // wake that comes too early is made good about 2 ms later.
        waker_ = std::thread([this, each] {
            while (waking_) {
                if (each) each();
                cv_.notify_all();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void stopWaking() {
        waking_ = false;
        // The joinable test lets this run twice, or without a waker: tests call it themselves and
        // TearDown calls it again.
        if (waker_.joinable()) waker_.join();
    }
    void TearDown() override {
        // The waker goes first because it runs callbacks against the test's state, and the
        // simulator last, after the filer connected to it. The pointers are set to null because
        // some tests call TearDown in mid-test and gtest calls it once more at the end; without
        // that, a start that stopped early would leave old pointers to be freed twice.
        stopWaking();
        freeElement(reply_);
        reply_ = nullptr;
        freeFiler(filer_);
        filer_ = nullptr;
        sim_.reset();
    }

    std::unique_ptr<vrexsim::Server> sim_;
    Filer *filer_ = nullptr;
    Element *reply_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    std::function<bool()> release_;
    bool released_ = false;
    std::atomic<bool> waking_{false};
    std::thread waker_;
};

// Compares names exactly, unlike VREXBlast_findResultByName, which ignores case. The returned
// result still belongs to the list and is gone after VREXBlast_free.
VREXBlastResult *find(WSIList *results, const std::string &name) {
    for (WSIList *p = WSIList_getFirst(results); p; p = WSIList_getNext(p)) {
        auto *r = static_cast<VREXBlastResult *>(WSIList_getElement(p));
        if (name == r->name) return r;
    }
    return nullptr;
}

// The threads a run started end before it returns (give detached threads a
// moment to leave the process after their last step).
void expectNoWorkerLeft(int before) {
    // Polls for up to 200 times 5 ms, about one second, and stops as soon as the count is back
    // down.
    for (int i = 0; i < 200 && threadCount() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(threadCount(), before);
}

struct Sizes {
    // With 5 LUNs and a limit of 20, the objects decide and 5 threads start. With 100 LUNs and a
    // limit of 50, neither does: the pool's own ceiling of 30 applies.
    int luns, maxWorkers, threads;
} const kSizes[] = {{5, 20, 5}, {100, 50, 30}};
// gtest finds this overload by its argument type and uses it to print the parameter in failure
// messages, instead of raw bytes.
void PrintTo(const Sizes &s, std::ostream *os) {
    *os << s.luns << " LUNs, at most " << s.maxWorkers << " workers";
}

class PoolSizes : public PoolRun, public ::testing::WithParamInterface<Sizes> {};

TEST_P(PoolSizes, StartsAsManyWorkersAsObjectsUpToThirty) {
    const Sizes c = GetParam();
    start(c.luns);
    // Every worker's first call waits until all of them are in flight.
    holdReservationCalls(c.threads, [&] { return (int)sim_->openConnections() >= c.threads; });
    // Must run before the bulk call, which blocks this thread while the workers sit in their held
    // calls.
    keepWaking();
    const int before = threadCount();
    ULDARStatus st = {1, nullptr};
    // Has to exist before the run starts, so that it sees the end of each thread the run creates.
    testing_support::ThreadEndWatch watch;
    WSIList *results = VREXBlast_LUNData(filer_, reply_, c.maxWorkers, nullptr, &st);
    // The run frees the pool and its queues before it returns: every worker
    // has run its last step by then, not only said that it ended.
    EXPECT_EQ(watch.lingering(), 0);
    EXPECT_EQ(watch.ended(), c.threads);
    stopWaking();
    ASSERT_NE(results, nullptr) << st.message;
    // The gate opened only with this many connections in flight, so the peak cannot be lower;
    // equality shows that no further worker connected.
    EXPECT_EQ(sim_->peakConnections(), (size_t)c.threads);
    EXPECT_EQ(WSIList_getLength(results), c.luns);
    VREXBlastResult *r = find(results, "/vol/v1/lun3");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->serialNumber, "SN3");
    // start gives LUN i the size 1000 + i and reserves space for even i, so lun3 has 1003 and flag
    // 0, and lun4 has flag 1.
    EXPECT_EQ(r->occupiedSize, 1003u);
    EXPECT_EQ(r->flagOrPercent, 0);
    EXPECT_EQ(find(results, "/vol/v1/lun4")->flagOrPercent, 1);
    EXPECT_EQ(sim_->countRequests("lun-get-serial-number"), (size_t)c.luns);
    VREXBlast_free(results);
    expectNoWorkerLeft(before);
}

INSTANTIATE_TEST_SUITE_P(Pool, PoolSizes, ::testing::ValuesIn(kSizes),
                         [](const auto &i) { return "luns" + std::to_string(i.param.luns); });

TEST_F(PoolRun, AnotherReservationFailureDropsOnlyThatLun) {
    start(12, {{"errors", {{"lun-get-space-reservation-info", 13005}}}}, 7);
    ULDARStatus st = {1, nullptr};
    WSIList *results = VREXBlast_LUNData(filer_, reply_, 4, nullptr, &st);
    ASSERT_NE(results, nullptr) << st.message;
    EXPECT_EQ(WSIList_getLength(results), 11);
    EXPECT_EQ(find(results, "/vol/v1/lun7"), nullptr);
    // One fewer than the 12 LUNs: after the failed reservation call, lun7 is dropped without
    // asking for its serial number.
    EXPECT_EQ(sim_->countRequests("lun-get-serial-number"), 11u);
    VREXBlast_free(results);
}

TEST_F(PoolRun, SerialNumberDefaultAndCut) {
    // The null makes start leave the tag out, which must give "UNKNOWN". The 100 character serial
    // must come back as its first 79 characters.
    for (json serial : {json(nullptr), json(std::string(100, 'S'))}) {
        // Clears the round before; in the first round there is nothing to free yet. start then
        // builds a new simulator with the other serial.
        TearDown();
        start(2, {{"serial-number", serial}}, 1);
        ULDARStatus st = {1, nullptr};
        WSIList *results = VREXBlast_LUNData(filer_, reply_, 2, nullptr, &st);
        ASSERT_NE(results, nullptr) << st.message;
        EXPECT_EQ(std::string(find(results, "/vol/v1/lun1")->serialNumber),
                  serial.is_null() ? "UNKNOWN" : std::string(79, 'S'));
        // The neighbour keeps its own serial, so neither the default nor the cut spreads to other
        // results.
        EXPECT_STREQ(find(results, "/vol/v1/lun0")->serialNumber, "SN0");
        VREXBlast_free(results);
    }
}

TEST_F(PoolRun, UnreachableSystemInTheMiddleFailsTheWholeRun) {
    // Error 113 on lun50 ends the whole run with no results, whereas 13005 in the test above cost
    // only the one LUN.
    start(100, {{"errors", {{"lun-get-space-reservation-info", 113}}}}, 50);
    const int before = threadCount();
    ULDARStatus st = {1, nullptr};
    WSIList *results = VREXBlast_LUNData(filer_, reply_, 8, nullptr, &st);
    EXPECT_EQ(results, nullptr);
    EXPECT_STREQ(st.message, "VREX Blaster: Filer no longer reachable");
    // The workers stopped after their current object.
    EXPECT_LT(sim_->countRequests("lun-get-space-reservation-info"), 100u);
    clearULDARStatus(&st);
    expectNoWorkerLeft(before);
}

TEST_F(PoolRun, ContinueCheckAskedWhileWorkersRunAndItsNoEndsTheRun) {
    // Static because the check passed to the run captures nothing. The values outlive a round, so
    // each round sets them again before its run.
    static std::atomic<int> calls{0};
    static std::atomic<int> answerNoAt{0};
    struct Case {
        int noAt;  // the call that answers 0; 0 = never
        const char *failure;
    } cases[] = {{0, nullptr}, {3, "VREX Blaster: Monitor Filer Cache Setting disabled"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.noAt);
        TearDown();
        start(40);
        calls = 0;
        answerNoAt = c.noAt;
        // The completion loop's two-second waits are ended one by one by
        // moving the clock on, never by sleeping.
        wsi::ScopedFakeClock clock(false);
        // The workers' first calls wait until the run has asked three times.
        holdReservationCalls(4, [] { return calls >= 3; });
        size_t advanced = 0;
        // Moves the clock 2000 ms once for each newly recorded wait: when waits grows from 0 to 1
        // it advances and remembers 1, and further wakes do nothing until a second wait appears.
        // It refers to clock and advanced, so stopWaking must come before the end of the round.
        keepWaking([&] {
            size_t waits = clock->waits().size();
            if (calls < 3 && waits > advanced) {
                clock->advance(2000);
                advanced = waits;
            }
        });
        ULDARStatus st = {1, nullptr};
        WSIList *results = VREXBlast_LUNData(filer_, reply_, 4, [](ULDARStatus *) {
            // The count is raised before the comparison, so the first call compares 1. An
            // answerNoAt of 0 therefore never matches, while 3 makes the third call return 0.
            return ++calls == answerNoAt ? 0 : 1;
        }, &st);
        stopWaking();
        EXPECT_GE(calls, 3);
        for (int64_t w : clock->waits()) EXPECT_EQ(w, 2000);
        if (c.failure) {
            EXPECT_EQ(results, nullptr);
            EXPECT_STREQ(st.message, c.failure);
            // The refusal came while the first four calls were held, so the workers stop before
            // reaching all 40 LUNs.
            EXPECT_LT(sim_->countRequests("lun-get-space-reservation-info"), 40u);
        } else {
            EXPECT_EQ(WSIList_getLength(results), 40) << (st.message ? st.message : "");
        }
        VREXBlast_free(results);
        clearULDARStatus(&st);
    }
}

TEST_F(PoolRun, CheckFailureTextEndsTheRun) {
    static std::atomic<bool> asked{false};
    asked = false;
    start(3);
    // The workers wait in their first call until the run has asked.
    holdReservationCalls(3, [] { return asked.load(); });
    keepWaking();
    ULDARStatus st = {1, nullptr};
    WSIList *results = VREXBlast_LUNData(filer_, reply_, 3, [](ULDARStatus *s) {
        // The check reports failure through the status alone and still returns 1, so the run has
        // to look at the status as well as the answer. The text is set before asked, because asked
        // lets the workers go on and the run could otherwise finish first.
        _setULDARStatus(s, 0, "Filer Cache: Filer cache is not running", "check", __FILE__, __LINE__);
        asked = true;
        return 1;
    }, &st);
    stopWaking();
    EXPECT_EQ(results, nullptr);
    EXPECT_STREQ(st.message, "Filer Cache: Filer cache is not running");
    clearULDARStatus(&st);
}

TEST_F(PoolRun, BadInputs) {
    // The cases below bring their own replies and need only the filer from here; the zero worker
    // run at the end uses the three LUNs.
    start(3);
    struct Case {
        const char *what;
        const char *xml;
        const char *failure;
        // Expected list length. A negative value marks a case that must return null and set the
        // failure text; 0 means an empty list, which is a success.
        int results;
    } cases[] = {
        {"no objects", "<results status=\"passed\"><luns/></results>", nullptr, 0},
        {"no array", "<results status=\"passed\"/>", "VREX Blaster: Failed to identify element array tag ", -1},
        {"an object without a name", "<results status=\"passed\"><luns><lun-info><path>/vol/v1/lun0</path></lun-info>"
                                     "<lun-info><size>1</size></lun-info></luns></results>",
         "Insufficient memory", -1},
    };
    for (auto &c : cases) {
        Element *r = getElemFromRawXMLInput(c.xml);
        ULDARStatus st = {1, nullptr};
        WSIList *results = VREXBlast_LUNData(filer_, r, 20, nullptr, &st);
        if (c.results < 0) {
            EXPECT_EQ(results, nullptr) << c.what;
            EXPECT_STREQ(st.message, c.failure) << c.what;
        } else {
            ASSERT_NE(results, nullptr) << c.what;
            EXPECT_EQ(WSIList_getLength(results), c.results);
        }
        VREXBlast_free(results);
        clearULDARStatus(&st);
        freeElement(r);
    }
    // A ready-made input list whose object has no name: its request cannot be made.
    WSIList *input = WSIList_new();
    // The object comes from the input list this time, so the reply argument is null. With no name
    // there is no path to put into the request.
    WSIList_append(input, newVREXBlastResult(nullptr));
    ULDARStatus st = {1, nullptr};
    EXPECT_EQ(getAdditionalData(filer_, 5, nullptr, kJobLunMaps, nullptr, "path", "luns", input, &st),
              nullptr);
    EXPECT_STREQ(st.message, "VREX Blaster: Generating VREX request failed");
    clearULDARStatus(&st);
    // Zero workers: nothing starts and nothing comes back.
    WSIList *results = VREXBlast_LUNData(filer_, reply_, 0, nullptr, &st);
    // No workers still counts as success: the caller gets an empty list, not null, although the
    // reply holds three LUNs.
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(WSIList_getLength(results), 0);
    EXPECT_EQ(sim_->countRequests("lun-get-space-reservation-info"), 0u);
    VREXBlast_free(results);
}

TEST(PoolVolumes, ReserveAndSnapshotListOutcomes) {
    // v_gone fails with 13040 and is left out; the offline volume fails its
    // reserve and list calls with another errno and stays, with nothing kept.
    json model = {{"family", "7-mode"},
                  {"volumes", json::array({{{"name", "v1"}, {"snapshot-reserve", 20},
                                            {"snapshots", json::array({{{"name", "hourly.0"}}})}},
                                           {{"name", "v_off"}, {"state", "offline"}, {"snapshot-reserve", 5}},
                                           {{"name", "v_gone"}, {"errors", {{"snapshot-get-reserve", 13040}}}}})}};
    inventory_test::SimSystem s(model, false);
    Element *req = createElement("volume-list-info");
    Element *reply = invokeServerElement(s.server(), req);
    freeElement(req);
    // Both kinds run over the same volume list, so the differences checked below come from the
    // kind of job alone.
    for (int32_t kind : {kJobVolumeReserve, kJobSnapshotList}) {
        ULDARStatus st = {1, nullptr};
        WSIList *results = getAdditionalData(s.filer(), 20, nullptr, kind, reply, "name", "volumes", nullptr, &st);
        ASSERT_NE(results, nullptr) << st.message;
        VREXBlastResult *v1 = find(results, "v1"), *off = find(results, "v_off");
        ASSERT_NE(v1, nullptr);
        ASSERT_NE(off, nullptr);
        // Only the reserve job fills in the percentage; the snapshot list job leaves the field at
        // 0 and keeps just the reply.
        EXPECT_EQ(v1->flagOrPercent, kind == kJobVolumeReserve ? 20 : 0);
        ASSERT_NE(v1->reply, nullptr);
        EXPECT_NE(getChildElement(v1->reply, "snapshots"), nullptr);
        EXPECT_EQ(off->flagOrPercent, 0);
        EXPECT_EQ(off->reply, nullptr);
        // The simulated error is tied to snapshot-get-reserve, so v_gone drops out of the reserve
        // job but remains in the list job.
        EXPECT_EQ(find(results, "v_gone") != nullptr, kind == kJobSnapshotList);
        VREXBlast_free(results);
    }
    // One call for each of the three volumes from the reserve job, and none from the snapshot list
    // job.
    EXPECT_EQ(s.sim().countRequests("snapshot-get-reserve"), 3u);

    // The raw reserve counters: one performance reply per volume.
    ULDARStatus st = {1, nullptr};
    WSIList *raw = VREXBlast_RAWVolumeReserveData(s.filer(), reply, 2, nullptr, &st);
    ASSERT_NE(raw, nullptr) << st.message;
    // v_gone is included here, since this run asks for performance counters and not for the
    // reserve call that fails.
    EXPECT_EQ(WSIList_getLength(raw), 3);
    ASSERT_NE(find(raw, "v1")->reply, nullptr);
    EXPECT_EQ(s.sim().countRequests("perf-object-get-instances"), 3u);
    VREXBlast_free(raw);
    // Released last because the three runs above all read their volumes from it.
    freeElement(reply);
}

TEST(PoolVolumes, LocalFileSystemsPerCachedVolume) {
    inventory_test::SimSystem s(json{{"family", "7-mode"}}, false);
    VolumeInfo v1 = {}, v2 = {};
    // The names are string literals, so these records must never be released by code that frees
    // its strings. The uuid simply shares the name's pointer.
    v1.name = const_cast<char *>("v1");
    v2.name = const_cast<char *>("v2");
    v1.uuid = v1.name;
    v2.uuid = v2.name;
    // One list for each snapshots and plexNames field, so the two records share none. The test
    // owns them and frees them at the end.
    WSIList *empty[4] = {WSIList_new(), WSIList_new(), WSIList_new(), WSIList_new()};
    v1.snapshots = empty[0];
    v1.plexNames = empty[1];
    v2.snapshots = empty[2];
    v2.plexNames = empty[3];
    DeviceNode n1 = {}, n2 = {}, bare = {};
    n1.record = &v1;
    n2.record = &v2;
    WSIList *nodes = WSIList_new();
    WSIList_append(nodes, &n1);
    WSIList_append(nodes, &n2);
    ULDARStatus st = {1, nullptr};
    WSIList *results = VREXBlast_volumeData(s.filer(), nullptr, nodes, 10, nullptr, &st);
    ASSERT_NE(results, nullptr) << st.message;
    ASSERT_EQ(WSIList_getLength(results), 2);
    VREXBlastResult *r = find(results, "v2");
    ASSERT_NE(r, nullptr);
    // The result points at the caller's own record and not at a copy, so the records have to
    // outlive the results.
    EXPECT_EQ(r->volume, &v2);
    EXPECT_EQ(WSIList_getLength(r->localFileSystems), 1);
    VREXBlast_free(results);
    // A node without its record: no file systems for anyone, and no failure.
    WSIList_append(nodes, &bare);
    // The third node has a null record. The call returns null while ok stays 1, so a caller cannot
    // take a null list alone as a failure.
    EXPECT_EQ(VREXBlast_volumeData(s.filer(), nullptr, nodes, 10, nullptr, &st), nullptr);
    EXPECT_EQ(st.ok, 1);
    // No release callback is given because the nodes live on this function's stack; only the list
    // itself may be freed.
    WSIList_free(nodes, nullptr);
    for (WSIList *l : empty) WSIList_free(l, nullptr);
}

TEST(PoolTags, WhatTheListingsAlreadyCarry) {
    struct Case {
        const char *xml;
        // Expected answers of the two checks. A LUN listing needs serial number, used size and
        // reservation flag together, and the second and third cases each lack one. What counts is
        // that the tag is there, not its value: "false" in the first case still passes.
        int lun, volume;
    } cases[] = {
        {"<r><luns><lun-info><serial-number>x</serial-number><size-used>5</size-used>"
         "<is-space-reservation-enabled>false</is-space-reservation-enabled></lun-info></luns></r>", 1, 0},
        {"<r><luns><lun-info><serial-number>x</serial-number><size-used>5</size-used></lun-info></luns></r>", 0, 0},
        {"<r><luns><lun-info><size-used>5</size-used><is-space-reservation-enabled>1"
         "</is-space-reservation-enabled></lun-info></luns></r>", 0, 0},
        {"<r><volumes><volume-info><snapshot-percent-reserved>20</snapshot-percent-reserved>"
         "</volume-info></volumes></r>", 0, 1},
        {"<r><volumes><volume-info><name>v</name></volume-info></volumes></r>", 0, 0},
        {"<r/>", 0, 0},
    };
    // Each listing goes through both checks, so a complete LUN listing must also fail the volume
    // check and the other way round, and an empty root must fail both.
    for (auto &c : cases) {
        Element *e = getElemFromRawXMLInput(c.xml);
        EXPECT_EQ(areRequiredLUNTagsPresent(e), c.lun) << c.xml;
        EXPECT_EQ(areRequiredVolumeTagsPresent(e), c.volume) << c.xml;
        freeElement(e);
    }
}

}  // namespace
