// The cache monitor through simulated storage systems: the refresh setting,
// the ready handshake, retries of an unreachable system, the in-progress mark,
// removal during a refresh, and readers racing the swap of a refreshed entry.
// Timers run on a test clock that the tests move on by hand; the builds here
// are small ones of the test's own, so that the monitor is seen alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "cache/cache_start.h"
#include "cache/device_nodes.h"
#include "cache/entries.h"
#include "cache/monitor.h"
#include "foundation/platform.h"
#include "registry/filer.h"
#include "support/sink_capture.h"
#include "vrexsim/server.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/invoke.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FilerFree {
    void operator()(Filer *f) const { freeFiler(f); }
};
using FilerPtr = std::unique_ptr<Filer, FilerFree>;

FilerPtr makeFiler(const char *id, int port) {
    ULDARStatus st = {1, nullptr};
    std::string p = std::to_string(port);
    Filer *f = createFiler(&st, id, "127.0.0.1", "root", "secret", p.c_str(), "0", "0", "0");
    EXPECT_NE(f, nullptr) << (st.message ? st.message : "");
    clearULDARStatus(&st);
    return FilerPtr(f);
}

std::unique_ptr<vrexsim::Server> startSim() {
    vrexsim::ServerOptions o;
    o.modelFile = std::string(VREXSIM_MODELS_DIR) + "/seven-mode.json";
    o.user = "root";
    o.password = "secret";
    auto sim = std::make_unique<vrexsim::Server>(std::move(o));
    sim->start();
    return sim;
}

// A storage system that answers nothing but refusals.
std::unique_ptr<vrexsim::Server> startUnreachableSim() {
    auto sim = startSim();
    vrexsim::Fault down;
    down.kind = vrexsim::Fault::Kind::Close;
    sim->addFault(down);
    return sim;
}

// What a test reads of one entry, under the list lock.
struct EntryView {
    bool found = false;
    int copies = 0;  // entries of this system in the list
    int32_t cached = 0, inProgress = 0, refreshed = 0;
    int64_t lastRefresh = 0;
    std::string firstVolume;
};

EntryView view(const Filer *f) {
    EntryView v;
    ULDARStatus st = {1, nullptr};
    WSIList *pos = lockCachedFilerPositionByHandle(&st, f);
    if (pos) {
        auto *e = static_cast<CachedFilerEntry *>(WSIList_getElement(pos));
        v = {true, 0, e->cached, e->refreshInProgress, e->refreshed, e->lastRefresh, ""};
        if (WSIList *n = firstValidNode(e->deviceLists.devices[DEVICE_KIND_VOLUME]))
            v.firstVolume = static_cast<DeviceNode *>(WSIList_getElement(n))->name;
        for (; pos; pos = WSIList_getNext(pos))
            v.copies += areFilersSame(static_cast<CachedFilerEntry *>(WSIList_getElement(pos))->filer, f);
        FilerCache_releaseEntry();
    }
    clearULDARStatus(&st);
    return v;
}

// A build of the test's own: counts its runs, can be held at its start, and
// adds name-only volume nodes that all carry the number of the run.
struct SmallBuild {
    std::mutex mu;
    std::condition_variable cv;
    int runs = 0;
    bool hold = false;
    int volumes = 3;
    const char *failWith = nullptr;
    // Looks its own system up in the cache, as the full 7-Mode build does for
    // an offline volume's reserve.
    bool looksUp = false;
};
SmallBuild *gBuild = nullptr;

void smallBuild(FilerSpecificData *, ULDARStatus *status, ServerInfo *, Filer *filer, uint16_t,
                VREXContinueCheck, FilerDeviceLists *lists) {
    int run;
    {
        std::unique_lock<std::mutex> g(gBuild->mu);
        run = ++gBuild->runs;
        gBuild->cv.notify_all();
        gBuild->cv.wait(g, [] { return !gBuild->hold; });
    }
    if (gBuild->looksUp) {
        ULDARStatus own = {1, nullptr};
        if (FilerCache_lockEntry(filer, &own)) FilerCache_releaseEntry();
        clearULDARStatus(&own);
    }
    for (int i = 0; i < gBuild->volumes; i++) {
        std::string name = "run" + std::to_string(run) + "-vol" + std::to_string(i);
        addNamedDeviceNode(name.c_str(), DEVICE_KIND_VOLUME, nullptr, lists, status);
    }
    if (gBuild->failWith) setULDARStatus(status, 0, gBuild->failWith);
}

class CacheMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        block_ = "/wbemuldari-test-" + std::to_string(getpid()) + "-" +
                 std::to_string(counter.fetch_add(1));
        int fd = shm_open(block_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 256), 0);
        close(fd);
        setCacheReadyBlockName(block_.c_str());
        gBuild = &build_;
        setCacheBuildFunction(smallBuild);
        char msg[256] = "";
        ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
    }
    void TearDown() override {
        release();
        stopFilerCache();
        waitForCacheRefreshThreads();
        setCacheBuildFunction(nullptr);
        setCacheReadyBlockName(nullptr);
        gBuild = nullptr;
        shm_unlink(block_.c_str());
    }
    void release() {
        std::lock_guard<std::mutex> g(build_.mu);
        build_.hold = false;
        build_.cv.notify_all();
    }
    int runs() {
        std::lock_guard<std::mutex> g(build_.mu);
        return build_.runs;
    }
    std::string readyText() {
        int fd = shm_open(block_.c_str(), O_RDONLY, 0);
        if (fd < 0) return "";
        void *v = mmap(nullptr, 256, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (v == MAP_FAILED) return "";
        std::string text(static_cast<const char *>(v), strnlen(static_cast<const char *>(v), 256));
        munmap(v, 256);
        return text;
    }
    void startWith(std::initializer_list<const Filer *> filers) {
        testing_support::startCacheWith(filers);
    }
    // Moves the test clock on by step until pred holds; the fake seconds
    // that took, or -1 when limit seconds passed first.
    double advanceUntil(const std::function<bool()> &pred, int64_t stepMs, int64_t limitSec) {
        for (int64_t movedMs = 0; movedMs <= limitSec * 1000; movedMs += stepMs) {
            if (pred()) return movedMs / 1000.0;
            clock_->advance(stepMs);
            std::this_thread::sleep_for(2ms);
        }
        return -1;
    }
    // Waits in real time (the test clock standing still) until pred holds.
    static bool waitFor(const std::function<bool()> &pred) {
        for (auto end = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(2ms))
            if (pred()) return true;
        return pred();
    }

    wsi::ScopedFakeClock clock_{false};
    SmallBuild build_;
    std::string block_;
};

TEST(CacheSettings, RefreshPeriodFromTheEnvironment) {
    struct Case {
        const char *value;
        int32_t want;
    } cases[] = {{"299", 300}, {"86401", 300}, {"", 300},      {"abc", 300},
                 {"300", 300}, {"86400", 86400}, {"4000", 4000}, {"-300", 300},
                 {nullptr, 300}};
    for (const Case &c : cases) {
        if (c.value)
            setenv("CACHE_REFRESH_SEC", c.value, 1);
        else
            unsetenv("CACHE_REFRESH_SEC");
        EXPECT_EQ(FilerCache_getCacheRefresh(), c.want) << (c.value ? c.value : "(unset)");
    }
    unsetenv("CACHE_REFRESH_SEC");
}

TEST(CacheSettings, WorkerCountIsKeptIn16BitsAndTheStartTakesTheEnvironment) {
    uint16_t before = FilerCache_getCacheSettingNumThreads();
    FilerCache_setCacheSettingNumThreads(70000);
    EXPECT_EQ(FilerCache_getCacheSettingNumThreads(), 4464);
    FilerCache_setCacheSettingNumThreads(before);

    setCacheMonitorAutostart(false);
    setenv("CACHE_REFRESH_SEC", "4000", 1);
    testing_support::SinkCapture sinks;
    startFilerCache();
    EXPECT_EQ(FilerCache_getCacheSettingDuration(), 4000);
    EXPECT_EQ(FilerCache_isCacheRunning(nullptr), 1);
    FilerCache_setCacheSettingDuration(17);
    EXPECT_EQ(FilerCache_getCacheSettingDuration(), 17);
    stopFilerCache();
    EXPECT_EQ(FilerCache_isCacheRunning(nullptr), 0);
    unsetenv("CACHE_REFRESH_SEC");
    setCacheMonitorAutostart(true);
    bool said = false;
    for (const auto &d : sinks.debugLines())
        said |= d.source == "Filer Cache: " &&
                d.message == "Setting the Cache Refresh Duration to 4000 seconds.\n";
    EXPECT_TRUE(said);
}

TEST_F(CacheMonitor, WithNoStorageSystemsReadyIsWrittenInTheFirstPass) {
    startFilerCache();
    EXPECT_TRUE(waitFor([&] { return readyText() == "ready"; }));
    EXPECT_EQ(clock_->monotonicMs() - wsi::systemMonotonicMs() < 1000, true);
}

TEST_F(CacheMonitor, UnreachableSystemDelaysReadyAndIsRetriedEachPeriod) {
    auto sim = startUnreachableSim();
    auto filer = makeFiler("unreachable", sim->httpPort());
    startWith({filer.get()});
    ULDARStatus st = {1, nullptr};

    double readyAfter = advanceUntil([&] { return readyText() == "ready"; }, 1000, 400);
    EXPECT_GE(readyAfter, 180);
    EXPECT_LT(readyAfter, 300);  // each 5-second wait ends on a whole step of this clock
    EntryView first = view(filer.get());
    EXPECT_EQ(first.cached, 0);
    EXPECT_EQ(first.refreshed, 0);
    ASSERT_NE(first.lastRefresh, 0);

    // Two more tries, each one refresh period (and at most one idle sleep) apart.
    int64_t last = first.lastRefresh;
    for (int i = 0; i < 2; i++) {
        ASSERT_GE(advanceUntil([&] { return view(filer.get()).lastRefresh != last; }, 1000, 500), 0);
        int64_t next = view(filer.get()).lastRefresh;
        EXPECT_GT(next - last, 300);
        EXPECT_LE(next - last, 300 + 60 + 15);  // a period, one idle sleep, and the steps
        last = next;
    }
    EXPECT_EQ(runs(), 0);  // never probed successfully, so never built
    EXPECT_GE(sim->countRequests("system-get-version"), 3u);
}

TEST_F(CacheMonitor, EntryInRefreshIsNotPickedAgainAndItsRemovalDiscardsTheBuild) {
    auto sim = startSim();
    auto filer = makeFiler("held", sim->httpPort());
    build_.hold = true;
    testing_support::SinkCapture sinks;
    startWith({filer.get()});
    ULDARStatus st = {1, nullptr};
    ASSERT_TRUE(waitFor([&] { return runs() == 1; }));
    EXPECT_EQ(view(filer.get()).inProgress, 1);

    // Invalidated and long overdue, it is still not picked a second time.
    FilerCache_invalidateEntry(filer.get(), &st);
    ASSERT_EQ(checkStatus(&st), 0);
    advanceUntil([] { return false; }, 10000, 1000);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(sim->countRequests("system-get-version"), 1u);

    FilerCache_deleteEntry(filer.get(), &st);
    ASSERT_EQ(checkStatus(&st), 0);
    EXPECT_FALSE(view(filer.get()).found);
    release();
    // The held build now ends and finds its system gone; the cache is
    // stopped only after that, since a stop frees the list it looks in.
    EXPECT_TRUE(waitFor([&] {
        for (const auto &w : sinks.warningLines())
            if (w.message == "Filer Cache: Filer was removed from cache during update") return true;
        return false;
    }));
    stopFilerCache();
    waitForCacheRefreshThreads();
}

TEST_F(CacheMonitor, ReadersSeeTheOldOrTheNewEntryWhileRefreshesSwapIt) {
    auto sim = startSim();
    auto filer = makeFiler("swapped", sim->httpPort());
    build_.volumes = 50;
    startWith({filer.get()});
    ULDARStatus st = {1, nullptr};
    ASSERT_TRUE(waitFor([&] { return view(filer.get()).refreshed == 1; }));

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            ULDARStatus rs = {1, nullptr};
            CachedFilerEntry *e = FilerCache_lockEntry(filer.get(), &rs);
            if (!e) continue;
            // Every name of one read comes from one build.
            std::set<std::string> runsSeen;
            WSIList *vols = FilerCache_getCurrentDevices(DEVICE_KIND_VOLUME, e);
            for (WSIList *p = firstValidNode(vols); p; p = nextValidNode(p)) {
                std::string name = static_cast<DeviceNode *>(WSIList_getElement(p))->name;
                runsSeen.insert(name.substr(0, name.find('-')));
            }
            FilerCache_releaseEntry();
            if (runsSeen.size() > 1) ++mixed;
            ++reads;
        }
    });
    for (int i = 2; i <= 12; i++) {
        FilerCache_invalidateEntry(filer.get(), &st);
        ASSERT_EQ(checkStatus(&st), 0);
        std::string want = "run" + std::to_string(i) + "-vol0";
        ASSERT_GE(advanceUntil([&] { return view(filer.get()).firstVolume == want; }, 5000, 3600),
                  0)
            << i;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

// An entry added or made due while the monitor waits to send "ready" is
// picked at once, not after the wait's three minutes or the minute's sleep
// that follows the message. The test clock stands still throughout.
TEST_F(CacheMonitor, EntriesMadeDueDuringTheReadyWaitAreRefreshedAtOnce) {
    auto sim = startSim();
    auto down = startUnreachableSim();
    auto late = makeFiler("late", sim->httpPort());
    auto unreachable = makeFiler("unreachable", down->httpPort());
    auto inReadyWait = [&] {
        std::vector<int64_t> w = clock_->waits();
        return std::count(w.begin(), w.end(), int64_t(5000)) > 0;
    };
    ULDARStatus st = {1, nullptr};

    // The unreachable system holds "ready" back for three minutes.
    startWith({unreachable.get()});
    ASSERT_TRUE(waitFor([&] { return view(unreachable.get()).lastRefresh != 0 && inReadyWait(); }));
    FilerCache_addEntry(late.get(), 0, &st);
    ASSERT_EQ(checkStatus(&st), 0);
    ASSERT_TRUE(waitFor([&] { return view(late.get()).refreshed == 1; }));
    EXPECT_EQ(runs(), 1);
    FilerCache_invalidateEntry(late.get(), &st);
    ASSERT_EQ(checkStatus(&st), 0);
    EXPECT_TRUE(waitFor([&] { return runs() == 2 && view(late.get()).firstVolume == "run2-vol0"; }));
    EXPECT_EQ(readyText(), "");
    // The wait's limit still counts from the first pass.
    double readyAfter = advanceUntil([&] { return readyText() == "ready"; }, 1000, 400);
    EXPECT_GE(readyAfter, 180);
    EXPECT_LT(readyAfter, 300);
}

TEST_F(CacheMonitor, EntryInvalidatedBeforeReadyIsNotLeftForTheIdleSleep) {
    auto sim = startSim();
    auto filer = makeFiler("one", sim->httpPort());
    build_.hold = true;
    startWith({filer.get()});
    ULDARStatus st = {1, nullptr};
    // Built while the monitor is in its 5-second wait before the ready message.
    ASSERT_TRUE(waitFor([&] {
        std::vector<int64_t> w = clock_->waits();
        return runs() == 1 && std::count(w.begin(), w.end(), int64_t(5000)) > 0;
    }));
    release();
    ASSERT_TRUE(waitFor([&] { return view(filer.get()).refreshed == 1; }));
    FilerCache_invalidateEntry(filer.get(), &st);
    ASSERT_EQ(checkStatus(&st), 0);
    EXPECT_TRUE(waitFor([&] { return runs() == 2 && view(filer.get()).firstVolume == "run2-vol0"; }));
    EXPECT_TRUE(waitFor([&] { return readyText() == "ready"; }));
}

TEST_F(CacheMonitor, ShutdownEndsTheMonitorAndLeavesTheEntriesReadable) {
    auto sim = startSim();
    auto filer = makeFiler("kept", sim->httpPort());
    startWith({filer.get()});
    ULDARStatus st = {1, nullptr};
    ASSERT_TRUE(waitFor([&] { return view(filer.get()).refreshed == 1; }));
    FilerCache_shutdownVREXUpdating(&st);
    EXPECT_EQ(checkStatus(&st), 0);
    EXPECT_EQ(FilerCache_isCacheRunning(&st), 0);
    // Nothing refreshes it any more, however overdue.
    FilerCache_invalidateEntry(filer.get(), &st);
    advanceUntil([] { return false; }, 60000, 3600);
    EXPECT_EQ(runs(), 1);
    EntryView v = view(filer.get());
    EXPECT_TRUE(v.found);
    EXPECT_EQ(v.firstVolume, "run1-vol0");
    stopFilerCache();
    EXPECT_EQ(FilerCache_lockEntry(filer.get(), &st), nullptr);
    EXPECT_STREQ(st.message, "Filer Cache: Filer cache is not running");
    clearULDARStatus(&st);
}

TEST_F(CacheMonitor, EntryAddedWithABuildIsProbedAndBuiltAtOnce) {
    auto up = startSim();
    auto down = startUnreachableSim();
    setCacheMonitorAutostart(false);
    startFilerCache();
    setCacheMonitorAutostart(true);
    struct Case {
        const char *id;
        vrexsim::Server *sim;
        const char *buildFails;
        bool looksUp;
        bool entry;
        int32_t cached;
        int runs;
    } cases[] = {
        {"built", up.get(), nullptr, false, true, 1, 1},
        {"unreachable", down.get(), nullptr, false, true, 0, 1},  // no build, and no error
        {"failing", up.get(), "Device Proccessor: Failed to iterate aggregates", false, false, 0, 2},
        // The unbuilt entry that the build's own lookup adds is not left beside
        // (or, after a failed build, instead of) the built one.
        {"looks itself up", up.get(), nullptr, true, true, 1, 3},
        {"looks itself up and fails", up.get(), "Device Proccessor: Failed to iterate aggregates", true, false, 0,
         4},
    };
    for (const Case &c : cases) {
        auto filer = makeFiler(c.id, c.sim->httpPort());
        build_.failWith = c.buildFails;
        build_.looksUp = c.looksUp;
        ULDARStatus st = {1, nullptr};
        FilerCache_addEntry(filer.get(), 1, &st);
        EXPECT_EQ(checkStatus(&st), c.buildFails ? 1 : 0) << c.id;
        if (c.buildFails) EXPECT_STREQ(st.message, c.buildFails);
        clearULDARStatus(&st);
        EntryView v = view(filer.get());
        EXPECT_EQ(v.found, c.entry) << c.id;
        EXPECT_EQ(v.copies, c.entry ? 1 : 0) << c.id;
        EXPECT_EQ(v.cached, c.cached) << c.id;
        if (c.cached) {
            EXPECT_EQ(v.firstVolume, "run" + std::to_string(c.runs) + "-vol0") << c.id;
        }
        if (c.entry) EXPECT_NE(v.lastRefresh, 0) << c.id;
        EXPECT_EQ(runs(), c.runs) << c.id;
    }
}

TEST_F(CacheMonitor, ReadyHandshakeFailures) {
    ULDARStatus st = {1, nullptr};
    tellPegasusCacheReady(&st);
    EXPECT_EQ(checkStatus(&st), 0);
    EXPECT_EQ(readyText(), "ready");

    // Whatever the server left after the message is read back with it, and
    // never past the block.
    int fd = shm_open(block_.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    std::string filler(256, 'x');
    ASSERT_EQ(pwrite(fd, filler.data(), filler.size(), 0), 256);
    tellPegasusCacheReady(&st);
    EXPECT_STREQ(st.message, "Filer Cache: Failed to set ready message to true");
    clearULDARStatus(&st);
    // A block shorter than the view is not written at all.
    ASSERT_EQ(ftruncate(fd, 16), 0);
    close(fd);
    tellPegasusCacheReady(&st);
    EXPECT_STREQ(st.message, "Filer Cache: Could not map view of file");
    clearULDARStatus(&st);

    shm_unlink(block_.c_str());
    tellPegasusCacheReady(&st);
    EXPECT_STREQ(st.message, "Filer Cache: Could not open file mapping object");
    clearULDARStatus(&st);
}

TEST(CacheReload, RegisteredSystemsBecomeUnbuiltEntries) {
    fs::path home = fs::temp_directory_path() / ("wbemuldari-reload-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("PEGASUS_HOME", home.c_str(), 1);
    {
        FILE *out = fopen((home / "cfilers.dat").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ULDARStatus wst = {1, nullptr};
        for (std::string t : {"R1:127.0.0.1:root:0:1:0:pw:0", "R2:127.0.0.1:root:0:1:0:pw:1"}) {
            basicEncode(t.data());
            writeFilerToDisk(&wst, out, t.c_str());
        }
        fclose(out);
        ASSERT_EQ(checkStatus(&wst), 0);
    }
    setCacheMonitorAutostart(false);
    startFilerCache();
    rebuildCacheFromFile();
    rebuildCacheFromFile();  // a second reload adds nothing
    ULDARStatus st = {1, nullptr};
    WSIList *entries = lockCachedFilers(&st);
    ASSERT_NE(entries, nullptr);
    std::vector<std::string> ids;
    for (WSIList *p = WSIList_getFirst(entries); p; p = WSIList_getNext(p)) {
        auto *e = static_cast<CachedFilerEntry *>(WSIList_getElement(p));
        ids.push_back(e->filer->systemId);
        EXPECT_EQ(e->lastRefresh, 0);
        EXPECT_EQ(e->cached, 0);
    }
    FilerCache_releaseEntry();
    // Each new entry goes to the front.
    EXPECT_EQ(ids, (std::vector<std::string>{"R2", "R1"}));
    stopFilerCache();
    setCacheMonitorAutostart(true);
    unsetenv("PEGASUS_HOME");
    fs::remove_all(home);
}

}  // namespace
