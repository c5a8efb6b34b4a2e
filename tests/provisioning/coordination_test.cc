// The pending volume and LUN registries and the per-system cloning locks.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform.h"
#include "provisioning/coordination.h"
#include "support/sink_capture.h"

namespace fs = std::filesystem;
using testing_support::SinkCapture;

namespace {

// Only the system identifier of a Filer is read here.
struct Sys {
    // The Filer points into this string's own buffer, so the string must outlive the Filer's use
    // and must not be reassigned. A copied Sys would still point at the buffer of the first.
    std::string id;
    Filer f{};
    explicit Sys(std::string i) : id(std::move(i)) { f.systemId = id.data(); }
};

struct Status {
    ULDARStatus s{1, nullptr};
    // A failure message belongs to the status, so it is released at the end of the scope even when
    // an assertion returns early.
    ~Status() { clearULDARStatus(&s); }
    std::string text() const { return s.message ? s.message : ""; }
};

// One row for each pending list, so that the same checks run on volumes and LUNs. The last field
// is the text expected when a system has no entry at all.
struct Registry {
    const char *name;
    int (*add)(Filer *, const char *, ULDARStatus *);
    int (*del)(Filer *, const char *, ULDARStatus *);
    const char *noEntry;
};

const Registry kRegistries[] = {
    {"volumes", addPendingVolume, deletePendingVolume,
     "wbemuldariFiler not present in the list of Pending Volumes."},
    {"luns", addPendingLUN, deletePendingLUN, "wbemuldariFiler not present in the list of Pending LUNs."},
};

class Coordination : public ::testing::Test {
protected:
    // Both lists are created anew for each test, so no name or entry carries over. The cloning
    // locks are not set up here; tests add them as needed.
    void SetUp() override {
        Status st;
        initializePendingVolumeList(&st.s);
        initializePendingLUNList(&st.s);
        ASSERT_EQ(checkStatus(&st.s), 0) << st.text();
    }
    void TearDown() override {
        terminatePendingVolumeList();
        terminatePendingLUNList();
        // Also runs after tests that added no lock, and after one that has already ended the list
        // itself.
        terminateCloningMutexList();
    }
};

TEST_F(Coordination, PendingNamesAreKeptPerSystemWithCase) {
    for (const Registry &r : kRegistries) {
        SCOPED_TRACE(r.name);
        Sys a("sysA"), aUpper("SYSA"), never("sysB");
        Status st;
        EXPECT_EQ(r.add(&a.f, "vol1", &st.s), 1);
        EXPECT_EQ(r.add(&a.f, "vol1", &st.s), 0);
        EXPECT_EQ(checkStatus(&st.s), 0) << "a name already pending is no failure";
        // Names compare with case, so VOL1 is a second name beside vol1 on the same system.
        EXPECT_EQ(r.add(&a.f, "VOL1", &st.s), 1);
        EXPECT_EQ(r.add(&aUpper.f, "vol1", &st.s), 1) << "systems differing in case are apart";

        EXPECT_EQ(r.del(&a.f, "never-added", &st.s), 0);
        EXPECT_EQ(checkStatus(&st.s), 0);
        EXPECT_EQ(r.del(&a.f, nullptr, &st.s), 0);
        // This system never had a name added, so the removal is a failure with a message. An
        // unknown name on a known system, as above, only returns 0.
        EXPECT_EQ(r.del(&never.f, "vol1", &st.s), 0);
        EXPECT_EQ(st.text(), r.noEntry);
        // Without this the expected failure would stay in the status and spoil the later checks
        // that nothing failed.
        clearULDARStatus(&st.s);

        // Removing the last names keeps the entry, and a new add reuses it.
        EXPECT_EQ(r.del(&aUpper.f, "vol1", &st.s), 1);
        EXPECT_EQ(r.del(&aUpper.f, "vol1", &st.s), 0);
        EXPECT_EQ(checkStatus(&st.s), 0) << "an emptied entry stays";
        EXPECT_EQ(r.add(&aUpper.f, "vol1", &st.s), 1);
        EXPECT_EQ(checkStatus(&st.s), 0);
    }
}

TEST_F(Coordination, PendingAddOutOfMemoryLeavesTheListAsItWas) {
    for (const Registry &r : kRegistries) {
        SCOPED_TRACE(r.name);
        Sys a("sysA");
        // Each allocation of an add for a new system fails in turn.
        for (long nth = 1; nth <= 6; ++nth) {
            // A fresh status each round keeps the failure of one round out of the next.
            Status st;
            wsi::failAllocationAt(nth);
            int added = r.add(&a.f, "vol1", &st.s);
            // Switched off right after the add, so that the removal and the test's own strings can
            // allocate.
            wsi::failAllocationAt(0);
            // The add succeeds once nth is past its last allocation. If it made four, rounds 1 to
            // 4 would fail and round 5 would end the loop.
            if (added) {
                EXPECT_EQ(r.del(&a.f, "vol1", &st.s), 1);
                break;
            }
            EXPECT_EQ(st.text(), "wbemuldariInsufficient memory.");
            clearULDARStatus(&st.s);
            EXPECT_EQ(r.del(&a.f, "vol1", &st.s), 0);
            EXPECT_EQ(st.text(), r.noEntry) << "no entry is left behind at allocation " << nth;
        }
    }
}

TEST_F(Coordination, PendingNamesUnderManyThreads) {
    Sys a("sysA");
    std::vector<std::thread> threads;
    std::atomic<int> won{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            Status st;
            for (int i = 0; i < 200; ++i) {
                std::string name = "vol" + std::to_string(i);
                // Only the thread whose add returned 1 removes the name; the others go on to the
                // next one.
                if (addPendingVolume(&a.f, name.c_str(), &st.s)) {
                    ++won;
                    deletePendingVolume(&a.f, name.c_str(), &st.s);
                }
            }
            EXPECT_EQ(checkStatus(&st.s), 0) << st.text();
        });
    for (auto &t : threads) t.join();
    // The list starts empty, so the first add of each of the 200 names wins. A name removed and
    // added again by a later thread counts once more, up to 8 x 200 = 1600.
    EXPECT_GE(won.load(), 200);
}

// Whether sys has a cloning lock: releasing a lock this thread does not hold
// fails only where a lock exists.
bool hasCloningLock(Sys &sys) {
    Status st;
    unlockCloningMutex(&sys.f, &st.s);
    // checkStatus gives 1 for a failed status and 0 for a good one, so a failed release means that
    // a lock was found.
    return checkStatus(&st.s) == 1;
}

TEST_F(Coordination, CloningLockIsReentrantAndExcludesOtherThreads) {
    Sys a("sysA");
    Status st;
    ASSERT_EQ(addCloningMutexNode(&a.f, &st.s), 1);
    // Adding a system that already has a lock succeeds as well.
    ASSERT_EQ(addCloningMutexNode(&a.f, &st.s), 1);

    lockCloningMutex(&a.f, &st.s);
    lockCloningMutex(&a.f, &st.s);
    std::mutex mu;
    std::vector<std::string> order;
    std::atomic<bool> entered{false};
    std::thread other([&] {
        Status s2;
        // Set before the lock call, because that call blocks while the first thread holds the
        // lock. The main thread waits for the flag so that the other thread is running before the
        // first release.
        entered = true;
        lockCloningMutex(&a.f, &s2.s);
        {
            std::lock_guard<std::mutex> g(mu);
            order.push_back("other locked");
        }
        unlockCloningMutex(&a.f, &s2.s);
        EXPECT_EQ(checkStatus(&s2.s), 0) << s2.text();
    });
    while (!entered) std::this_thread::yield();
    // Brings the hold count from 2 to 1, so the other thread must still wait.
    unlockCloningMutex(&a.f, &st.s);
    {
        std::lock_guard<std::mutex> g(mu);
        // Written while the lock is still held once. The other thread can write its line only
        // after the last release, which fixes the order of the two.
        order.push_back("first released");
    }
    unlockCloningMutex(&a.f, &st.s);
    other.join();
    EXPECT_EQ(checkStatus(&st.s), 0) << st.text();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "first released") << "the lock was taken twice, so one release is not enough";
}

TEST_F(Coordination, CloningLockMessagesAndFailures) {
    // Must exist before the calls below, since their warning and debug lines are looked up in it
    // at the end.
    SinkCapture sinks;
    Sys a("sysA"), none("no-such");
    Status st;
    ASSERT_EQ(addCloningMutexNode(&a.f, &st.s), 1);
    // A system without a lock: nothing is taken and nothing fails.
    _lockCloningMutex(&none.f, &st.s, "provider", __FILE__, __LINE__);
    EXPECT_EQ(checkStatus(&st.s), 0);
    EXPECT_EQ(deleteCloningMutexNode(&none.f, &st.s), 1);

    // Releasing a lock not held fails, and an earlier failure is posted first.
    setULDARStatus(&st.s, 0, "earlier failure");
    _unlockCloningMutex(&a.f, &st.s, "provider", __FILE__, __LINE__);
    // The status now carries the new failure; the earlier text is looked for among the warnings.
    EXPECT_EQ(st.text(), "Failed to unlock Cloning Mutex.");
    bool posted = false, debugged = false;
    for (auto &w : sinks.warningLines())
        posted |= w.source == "wbemuldari" && w.message == "earlier failure";
    for (auto &d : sinks.debugLines())
        debugged |= d.source == "wbemuldari: lockCloningMutex called from" && d.message == "provider";
    EXPECT_TRUE(posted);
    EXPECT_TRUE(debugged);
}

TEST_F(Coordination, DeletingAHeldCloningLockKeepsItForItsHolder) {
    Sys a("sysA");
    Status st;
    ASSERT_EQ(addCloningMutexNode(&a.f, &st.s), 1);
    lockCloningMutex(&a.f, &st.s);
    EXPECT_EQ(deleteCloningMutexNode(&a.f, &st.s), 1);
    EXPECT_FALSE(hasCloningLock(a)) << "later callers find no lock";
    unlockCloningMutex(&a.f, &st.s);
    EXPECT_EQ(checkStatus(&st.s), 0) << "the holder still releases what it took: " << st.text();

    // Held across the end of the whole list, too.
    ASSERT_EQ(addCloningMutexNode(&a.f, &st.s), 1);
    lockCloningMutex(&a.f, &st.s);
    terminateCloningMutexList();
    unlockCloningMutex(&a.f, &st.s);
    EXPECT_EQ(checkStatus(&st.s), 0) << st.text();
}

TEST_F(Coordination, CloningLocksStartWithTheRegistryFile) {
    fs::path home = fs::temp_directory_path() / ("coord-" + std::to_string(getpid()));
    fs::create_directories(home);
    FILE *f = fopen((home / "cfilers.dat").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Status st;
    for (std::string rec : {"regA:127.0.0.1:root:0:80:0:pw:0", "regB:127.0.0.1:root:0:80:0:pw:1"}) {
        // Encodes in place, which is why the loop holds each record as its own writable string.
        basicEncode(rec.data());
        writeFilerToDisk(&st.s, f, rec.c_str());
    }
    fclose(f);
    // The variable is needed only while the list is initialized, which looks for the registry file
    // under this directory.
    setenv("PEGASUS_HOME", home.c_str(), 1);
    initializeCloningMutexList(&st.s);
    unsetenv("PEGASUS_HOME");
    // The file is gone before the locks are checked, so they must have been made during
    // initialization.
    fs::remove_all(home);
    EXPECT_EQ(checkStatus(&st.s), 0) << st.text();
    Sys a("regA"), b("regB"), c("regC");
    EXPECT_TRUE(hasCloningLock(a));
    EXPECT_TRUE(hasCloningLock(b));
    // This system is not in the file, which shows that the helper can also answer no.
    EXPECT_FALSE(hasCloningLock(c));
}

}  // namespace
