// Allocation failure during the library's load and unload. The unload closes
// the cache's locks for good, so each run is a process of its own: this test
// program started again for the one test below that loads and unloads,
// with the allocation to fail named in WBEMULDARI_LOAD_FAIL_AT. A load that
// meets a lack of memory reports nothing (the host's sinks are not installed
// yet) and goes on with its other steps; each run must then unload without a
// crash and, under LeakSanitizer, end with nothing of the library left.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "cache/entries.h"
#include "foundation/platform.h"
#include "invoke/lifecycle.h"
#include "reliability/sweep_env.h"
#include "support/run_command.h"
#include "support/test_certs.h"
#include "wbemuldari/filer.h"

namespace reliability {
namespace {

// A registry of two systems below a PEGASUS_HOME of the run's own, so that
// the load also reads records into the cache as unbuilt entries.
std::string homeWithRegistry() {
    std::string dir = testsupport::makeTempDir("load-sweep");
    FILE *f = fopen((dir + "/cfilers.dat").c_str(), "wb");
    ULDARStatus st{1, nullptr};
    for (std::string t : {"L1:127.0.0.1:root:0:1:0:secret:0", "L2:127.0.0.1:admin:0:1:4:pw:1"}) {
        basicEncode(t.data());
        writeFilerToDisk(&st, f, t.c_str());
    }
    fclose(f);
    clearULDARStatus(&st);
    return dir;
}

// Whether every cache entry has been probed by the monitor and none is being
// refreshed.
bool allProbed() {
    ULDARStatus st{1, nullptr};
    bool all = false;
    if (WSIList *entries = lockCachedFilers(&st)) {
        all = !WSIList_isEmpty(entries);
        for (WSIList *p = WSIList_getFirst(entries); p; p = WSIList_getNext(p)) {
            auto *e = static_cast<CachedFilerEntry *>(WSIList_getElement(p));
            all = all && e->lastRefresh != 0 && !e->refreshInProgress;
        }
        FilerCache_releaseEntry();
    }
    clearULDARStatus(&st);
    return all;
}

// One load and unload, run only as the child of the sweep below.
TEST(LoadUnloadSweep, OneRun) {
    const char *at = getenv("WBEMULDARI_LOAD_FAIL_AT");
    if (!at) GTEST_SKIP() << "run by LoadUnloadSweep.EveryAllocationFailingInTurn";
    setenv("PEGASUS_HOME", homeWithRegistry().c_str(), 1);
    // The monitor starts as at a real load and probes the registered
    // systems, which refuse at once (nothing listens on port 1); the
    // unload's waits pass at once.
    ScopedInstantWaits instant;
    const long start = wsi::allocationsMade();
    wsi::failAllocationAt(atol(at));
    wsi::loadLibrary();
    wsi::failAllocationAt(0);
    // The monitor probes both systems before the unload begins, so that the
    // unload always finds the same work to undo (bounded: a load that could
    // not start the monitor leaves the entries unprobed).
    for (int i = 0; i < 100 && !allProbed(); ++i) usleep(5000);
    const long loaded = wsi::allocationsMade();
    wsi::failAllocationAt(atol(getenv("WBEMULDARI_UNLOAD_FAIL_AT") ? getenv("WBEMULDARI_UNLOAD_FAIL_AT") : "0"));
    wsi::unloadLibrary();
    wsi::failAllocationAt(0);
    printf("load points: %ld\nunload points: %ld\n", loaded - start, wsi::allocationsMade() - loaded);
}

struct ChildRun {
    int exitCode = -1;
    long loadPoints = -1, unloadPoints = -1;
    std::string output;
};

ChildRun child(long loadAt, long unloadAt) {
    const std::string command = "WBEMULDARI_LOAD_FAIL_AT=" + std::to_string(loadAt) +
                                " WBEMULDARI_UNLOAD_FAIL_AT=" + std::to_string(unloadAt) +
                                " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=LoadUnloadSweep.OneRun 2>&1";
    ChildRun r;
    r.output = testing_support::runCommand(command, &r.exitCode);
    std::smatch m;
    if (std::regex_search(r.output, m, std::regex("load points: ([0-9]+)\nunload points: ([0-9]+)"))) {
        r.loadPoints = std::stol(m[1]);
        r.unloadPoints = std::stol(m[2]);
    }
    return r;
}

TEST(LoadUnloadSweep, EveryAllocationFailingInTurn) {
    const ChildRun clean = child(0, 0);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    ASSERT_GT(clean.loadPoints, 0) << clean.output;
    int driven = 0;
    for (long nth = 1; nth <= clean.loadPoints; ++nth, ++driven) {
        const ChildRun r = child(nth, 0);
        EXPECT_EQ(r.exitCode, 0) << "load allocation " << nth << ":\n" << r.output;
    }
    for (long nth = 1; nth <= clean.unloadPoints; ++nth, ++driven) {
        const ChildRun r = child(0, nth);
        EXPECT_EQ(r.exitCode, 0) << "unload allocation " << nth << ":\n" << r.output;
    }
    RecordProperty("allocation_points", std::to_string(clean.loadPoints + clean.unloadPoints));
    RecordProperty("points_driven", std::to_string(driven));
    RecordProperty("subsystem", "load and unload");
    RecordProperty("call", "loadLibrary with a registry of two systems, then unloadLibrary (a process per point)");
}

}  // namespace
}  // namespace reliability
