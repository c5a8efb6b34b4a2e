// What loading and unloading the library does: in this process through the
// load and unload sequences themselves, and in a host that loads the shared
// library with dlopen, as a CIM server loads a provider's library.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/entries.h"
#include "cache/monitor.h"
#include "invoke/lifecycle.h"
#include "registry/filer.h"
#include "support/run_command.h"
#include "support/thread_end_watch.h"
#include "vrexsim/server.h"
#include "wbemuldari/cache_monitor.h"
#include "wbemuldari/coordination.h"
#include "wbemuldari/filer.h"

namespace fs = std::filesystem;

namespace {

const std::string kLibrary = WBEMULDARI_BINARY_DIR "/libwbemuldari.so";
const std::string kHost = WBEMULDARI_BINARY_DIR "/tests/interface/lifecycle_host";

std::unique_ptr<vrexsim::Server> startSystem(const char *model, std::chrono::milliseconds latency = {}) {
    vrexsim::ServerOptions o;
    o.modelFile = std::string(VREXSIM_MODELS_DIR) + "/" + model;
    o.user = "admin";
    o.password = "s3cret";
    o.latency = latency;
    auto s = std::make_unique<vrexsim::Server>(std::move(o));
    s->start();
    return s;
}

using testing_support::runCommand;

// A PEGASUS_HOME of this test's own, optionally with a registry naming the
// given systems (7-Mode unless listed in `cluster`), set for this process.
class Home {
public:
    Home() {
        dir_ = fs::temp_directory_path() / ("wbemuldari-load-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        setenv("PEGASUS_HOME", dir_.c_str(), 1);
    }
    ~Home() {
        unsetenv("PEGASUS_HOME");
        fs::remove_all(dir_);
    }
    void writeRegistry(const std::vector<std::pair<vrexsim::Server *, bool>> &systems) {
        ULDARStatus st = {1, nullptr};
        char *dat = buildFilerDatPath(&st);
        ASSERT_NE(dat, nullptr);
        FILE *f = fopen(dat, "wb");
        wsifree(dat);
        ASSERT_NE(f, nullptr);
        int i = 0;
        for (auto &[sim, cluster] : systems) {
            std::string text = "sys" + std::to_string(++i) + ":127.0.0.1:admin:0:" +
                               std::to_string(sim->httpPort()) + ":" + (cluster ? "4" : "0") + ":s3cret:" +
                               (cluster ? "1" : "0");
            basicEncode(text.data());
            writeFilerToDisk(&st, f, text.c_str());
            EXPECT_EQ(st.ok, 1);
        }
        fclose(f);
        clearULDARStatus(&st);
    }
    const fs::path &dir() const { return dir_; }
    // Runs the host with this home, without a system core dump of its own.
    std::string host(const std::string &args, int *exitCode) const {
        return runCommand("ulimit -c 0; PEGASUS_HOME='" + dir_.string() + "' '" + kHost + "' '" + kLibrary + "' " + args +
                       " 2>&1",
                   exitCode);
    }

private:
    fs::path dir_;
};

// The action in force for SIGSEGV (a sanitizer may have one of its own).
void *segvAction() {
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    return (now.sa_flags & SA_SIGINFO) ? reinterpret_cast<void *>(now.sa_sigaction)
                                       : reinterpret_cast<void *>(now.sa_handler);
}

struct EntryState {
    int entries = 0, unbuilt = 0;
};
EntryState cachedEntries(ULDARStatus *status) {
    EntryState s;
    if (WSIList *list = lockCachedFilers(status)) {
        for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
            auto *e = static_cast<CachedFilerEntry *>(WSIList_getElement(p));
            ++s.entries;
            s.unbuilt += e->cached == 0 && e->lastRefresh == 0;
        }
        FilerCache_releaseEntry();
    }
    return s;
}

TEST(LoadAndUnload, LoadingGivesAnUnbuiltEntryPerRegisteredSystemAndUnloadingUndoesEverything) {
    auto a = startSystem("seven-mode.json"), b = startSystem("seven-mode.json"), c = startSystem("cluster-mode.json");
    Home home;
    home.writeRegistry({{a.get(), false}, {b.get(), false}, {c.get(), true}});
    // Without its monitor the cache holds the entries as the load left them.
    void *actionBefore = segvAction();
    setCacheMonitorAutostart(false);
    wsi::loadLibrary();
    setCacheMonitorAutostart(true);

    ULDARStatus st = {1, nullptr};
    EntryState loaded = cachedEntries(&st);
    EXPECT_EQ(loaded.entries, 3);
    EXPECT_EQ(loaded.unbuilt, 3);
    EXPECT_EQ(FilerCache_isCacheRunning(&st), 1);
    EXPECT_NE(segvAction(), actionBefore);
    Filer *f = createFiler(&st, "sys1", "127.0.0.1", "admin", "s3cret", "1", "0", "0", "0");
    EXPECT_EQ(addPendingVolume(f, "vol_new", &st), 1);
    EXPECT_EQ(addCloningMutexNode(f, &st), 1);
    EXPECT_EQ(checkStatus(&st), 0) << (st.message ? st.message : "");
    // Nothing was asked of the systems: the entries wait for the monitor.
    EXPECT_EQ(a->requests().size() + b->requests().size() + c->requests().size(), 0u);

    wsi::unloadLibrary();
    EXPECT_EQ(cachedEntries(&st).entries, 0);
    EXPECT_EQ(checkStatus(&st), 1);
    clearULDARStatus(&st);
    EXPECT_EQ(addPendingVolume(f, "vol_new", &st), 0);
    EXPECT_EQ(checkStatus(&st), 1);
    clearULDARStatus(&st);
    EXPECT_EQ(segvAction(), actionBefore);
    freeFiler(f);
}

TEST(LoadAndUnload, AMissingRegistryLeavesTheCacheEmptyAndTheLibraryLoaded) {
    Home home;
    setCacheMonitorAutostart(false);
    wsi::loadLibrary();
    setCacheMonitorAutostart(true);
    ULDARStatus st = {1, nullptr};
    EXPECT_EQ(cachedEntries(&st).entries, 0);
    EXPECT_EQ(checkStatus(&st), 0);
    EXPECT_EQ(FilerCache_isCacheRunning(&st), 1);
    wsi::unloadLibrary();
    clearULDARStatus(&st);
}

// Unloading must not return while a thread of the library still runs, even
// its last instructions: the host unmaps the library's code next. Every
// thread is made to linger after its routine, and the unload comes while the
// systems are still being built, so refresh threads and bulk-run workers are
// ending just as it waits for them.
TEST(LoadAndUnload, UnloadReturnsOnlyOnceNoThreadsOfTheLibraryRunAnyMore) {
    using namespace std::chrono_literals;
    auto a = startSystem("seven-mode.json", 20ms), c = startSystem("cluster-mode.json", 20ms);
    Home home;
    home.writeRegistry({{a.get(), false}, {c.get(), true}});
    setCacheReadyBlockName(("/wbemuldari-unload-" + std::to_string(getpid())).c_str());
    // Longer than any fixed pause a stop might make instead of waiting.
    testing_support::ThreadEndWatch watch(1500ms);
    wsi::loadLibrary();
    // Unload once both builds are under way.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until && (a->requests().size() < 5 || c->requests().size() < 5))
        std::this_thread::sleep_for(5ms);
    wsi::unloadLibrary();
    EXPECT_EQ(watch.lingering(), 0);
    // The monitor and a refresh thread per system at least.
    EXPECT_GE(watch.ended(), 3);
    setCacheReadyBlockName(nullptr);
}

double unloadSeconds(const std::string &out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("unload seconds: ([0-9.]+)")) ? std::stod(m[1]) : 1e9;
}

// The monitor's documented longest wait at a stop: one of its sleeps.
constexpr double kMonitorWaitSeconds = 60;

TEST(LoadAndUnload, AHostThatLoadsTheLibraryFindsItsSystemsBuiltInTheBackground) {
    auto a = startSystem("seven-mode.json"), b = startSystem("seven-mode.json"), c = startSystem("cluster-mode.json");
    Home home;
    home.writeRegistry({{a.get(), false}, {b.get(), false}, {c.get(), true}});
    int rc = -1;
    std::string block = "/wbemuldari-load-" + std::to_string(getpid());
    std::string out = home.host("cache '" + block + "'", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("ready: yes\nbuilt: 3 of 3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("threads of the library before unload: some\nthreads of the library after unload: 0\n"
                       "mapped after unload: 0\n"),
              std::string::npos)
        << out;
    EXPECT_LT(unloadSeconds(out), kMonitorWaitSeconds) << out;
    // The host never asked for anything before the ready message: the builds
    // the systems saw were the library's own.
    EXPECT_GE(a->countRequests("aggr-list-info"), 1u);
    EXPECT_GE(b->countRequests("aggr-list-info"), 1u);
    EXPECT_GE(c->countRequests("volume-get-iter"), 1u);
}

TEST(LoadAndUnload, UnloadingWhileTheSystemsAreStillBeingBuiltEndsEveryThread) {
    using namespace std::chrono_literals;
    auto a = startSystem("seven-mode.json", 20ms), b = startSystem("seven-mode.json", 20ms),
         c = startSystem("cluster-mode.json", 20ms);
    Home home;
    home.writeRegistry({{a.get(), false}, {b.get(), false}, {c.get(), true}});
    int rc = -1;
    std::string out = home.host("unload", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("threads of the library after unload: 0\nmapped after unload: 0\n"), std::string::npos) << out;
    EXPECT_LT(unloadSeconds(out), kMonitorWaitSeconds) << out;
}

const std::regex kDumpName("RED-E Rerar-([0-9a-f]+)-[0-9]{4}_[0-9]{2}_[0-9]{2}-[0-9]{2}_[0-9]{2}_[0-9]{2}\\.dmp");
const std::string kCrashed = "createMiniDump| RED-E Rerar has crashed, attempting to generate a dump file\n";

std::set<std::string> dumpsIn(const fs::path &logs) {
    std::set<std::string> names;
    for (auto &e : fs::directory_iterator(logs)) names.insert(e.path().filename().string());
    return names;
}

TEST(LoadAndUnload, AHostThatCrashesAfterLoadingTheLibraryLeavesOneDumpPerAddress) {
    Home home;
    const fs::path logs = home.dir() / "logs";
    int rc = -1;
    // Without a logs directory: the warning, and nothing written.
    std::string out = home.host("crash 1", &rc);
    EXPECT_EQ(rc, 128 + SIGSEGV) << out;
    EXPECT_NE(out.find(kCrashed), std::string::npos) << out;
    EXPECT_NE(out.find("createMiniDump| Error 2: chdir to " + logs.string() + " dir failed.\n"), std::string::npos)
        << out;
    fs::create_directories(logs);

    out = home.host("crash 1", &rc);
    EXPECT_EQ(rc, 128 + SIGSEGV);
    auto first = dumpsIn(logs);
    ASSERT_EQ(first.size(), 1u) << out;
    const std::string file = *first.begin();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(file, m, kDumpName)) << file;
    const std::string address = m[1];
    EXPECT_NE(out.find("createMiniDump| Process dumped to " + logs.string() + "/" + file + ".\n"), std::string::npos)
        << out;
    std::string bt = runCommand("gdb -batch -nx -ex bt '" + kHost + "' '" + (logs / file).string() + "' 2>&1");
    EXPECT_NE(bt.find("crashInFirstPlace"), std::string::npos) << bt;

    // The same address again: no new dump, and the warning names the first.
    out = home.host("crash 1", &rc);
    EXPECT_EQ(dumpsIn(logs), first);
    EXPECT_NE(out.find("Dump exists: Already dumped error at address '" + address +
                       "'. Please check the dump file at " + logs.string() + "/" + file + "."),
              std::string::npos)
        << out;

    // Another address: a second dump.
    out = home.host("crash 2", &rc);
    auto both = dumpsIn(logs);
    ASSERT_EQ(both.size(), 2u) << out;
    both.erase(file);
    ASSERT_TRUE(std::regex_match(*both.begin(), m, kDumpName));
    EXPECT_NE(m[1], address);
}

}  // namespace
