// The status record, the sinks, the memory wrappers, the pause, threads and the
// library mutex.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/platform.h"
#include "support/sink_capture.h"
#include "wbemuldari/status.h"

namespace {

using testing_support::SinkCapture;

// The thread sanitizer stops at an unlock by a thread that does not own the
// mutex, the very thing one test does on purpose.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang answers through __has_feature, tested in an #if of its own because a preprocessor without
// that operator could not parse the call even behind a defined() check.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Gives each test a record that starts as ok without a text, and a capture of the lines posted
// while the test runs.
class StatusTest : public ::testing::Test {
protected:
    // Clearing releases whatever text the test left in the record. Setting the failure point to 0
    // disarms an injected failure that was never reached, which would otherwise hit an allocation
    // in a later test.
    void TearDown() override {
        clearULDARStatus(&st);
        wsi::failAllocationAt(0);
    }
    SinkCapture sinks;
    // The message has to start as null: a setter replaces the text it finds here, so a stray
    // pointer would be taken for an owned one.
    ULDARStatus st = {1, nullptr};
};

TEST_F(StatusTest, FailurePostsTheWarningLine) {
    _setULDARStatus(&st, 0, "Insufficient memory", "getULDARSysInfo", "wbemuldari/utils2", 302);
    EXPECT_EQ(st.ok, 0);
    EXPECT_STREQ(st.message, "Insufficient memory");
    EXPECT_EQ(checkStatus(&st), 1);
    auto lines = sinks.warningLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].source, "ULDARStatus");
    EXPECT_EQ(lines[0].message, "At wbemuldari/utils2:302 in getULDARSysInfo(): Insufficient memory");

    // The macro call must stay on the very next line, since the expected text is built from this
    // line number plus one.
    const int line = __LINE__ + 1;
    setULDARStatusMemory(&st);
    lines = sinks.warningLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string where = std::string(__FILE__) + ":" + std::to_string(line) + " in " + __func__;
    EXPECT_EQ(lines[1].message, "At " + where + "(): Insufficient memory")
        << "the macro records the caller's own place: " << lines[1].message;
}

TEST_F(StatusTest, LongTextIsCutInTheLineButKeptInTheRecord) {
    const std::string text(5000, 'x');
    _setULDARStatus(&st, 0, text.c_str(), "f", "file.cc", 7);
    EXPECT_EQ(std::string(st.message), text);
    auto lines = sinks.warningLines();
    ASSERT_EQ(lines.size(), 1u);
    // The prefix "At file.cc:7 in f(): " is 21 characters, so the whole line would be 5021 long.
    // It is cut at 4095 while the record keeps all 5000.
    EXPECT_EQ(lines[0].message.size(), 4095u);
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test: the cut takes the tail and leaves the place readable.
    EXPECT_EQ(lines[0].message.rfind("At file.cc:7 in f(): xxx", 0), 0u);
}

TEST_F(StatusTest, SecondFailureReplacesTheFirst) {
    // The sanitizer build reports the first text if it is not freed.
    setULDARStatus(&st, 0, "first");
    setULDARStatus(&st, 0, "second");
    EXPECT_STREQ(st.message, "second");
    // Replacing the text does not take back the line already posted, so both failures are seen by
    // the sink.
    EXPECT_EQ(sinks.warningLines().size(), 2u);
}

TEST_F(StatusTest, RecordCanBeSetFromItsOwnText) {
    setULDARStatus(&st, 0, "first");
    // The argument is the very block the record owns. The setter has to copy it before releasing
    // the old text, or it would read freed memory.
    setULDARStatus(&st, 0, st.message);
    EXPECT_STREQ(st.message, "first");
}

TEST_F(StatusTest, SuccessWithANote) {
    setULDARStatus(&st, 1, "note");
    EXPECT_EQ(st.ok, 1);
    EXPECT_STREQ(st.message, "note");
    EXPECT_EQ(checkStatus(&st), 0);
    // Posting depends on there being a text, not on ok being 0: a note on a success goes to the
    // warning sink too.
    EXPECT_EQ(sinks.warningLines().size(), 1u);
    clearULDARStatus(&st);
    EXPECT_EQ(st.ok, 1);
    EXPECT_EQ(st.message, nullptr);
}

TEST_F(StatusTest, NullMessageOrFailedCopyKeepsOkAndPostsNothing) {
    setULDARStatus(&st, 0, nullptr);
    EXPECT_EQ(st.ok, 0);
    EXPECT_EQ(st.message, nullptr);
    // Arms the next allocation to fail, which is the copy of "lost". The caller must still see ok
    // at 0 although there is no text to show.
    wsi::failAllocationAt(1);
    setULDARStatus(&st, 0, "lost");
    EXPECT_EQ(st.ok, 0);
    EXPECT_EQ(st.message, nullptr);
    EXPECT_TRUE(sinks.warningLines().empty());
}

TEST_F(StatusTest, NullStatusIsAcceptedAndCountsAsFailed) {
    clearULDARStatus(nullptr);
    setULDARStatus(nullptr, 0, "x");
    setULDARStatusMemory(nullptr);
    // checkStatus returns 1 for failure and 0 for success, the reverse of the ok field. A missing
    // record counts as failed, so a caller that passes none never reads it as success.
    EXPECT_EQ(checkStatus(nullptr), 1);
    EXPECT_TRUE(sinks.warningLines().empty());
    ULDARStatus ok = {1, nullptr}, failed = {0, nullptr};
    EXPECT_EQ(checkStatus(&ok), 0);
    EXPECT_EQ(checkStatus(&failed), 1);
}

TEST_F(StatusTest, WarningLineNeedsAllFourTexts) {
    struct Case {
        const char *function, *file, *source, *message;
    } cases[] = {
        {nullptr, "f", "s", "m"}, {"fn", nullptr, "s", "m"},
        {"fn", "f", nullptr, "m"}, {"fn", "f", "s", nullptr},
    };
    // Each row leaves out a different one of the four texts, so a check dropped for one argument
    // shows up as a posted line.
    for (const Case &c : cases) logFormattedWarningMessage(c.function, c.file, 1, c.source, c.message);
    EXPECT_TRUE(sinks.warningLines().empty());
    // The same call with all four texts does post, which proves that the silence above came from
    // the nulls and not from a logger that posts nothing.
    logFormattedWarningMessage("fn", "f", 1, "src", "m");
    auto lines = sinks.warningLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].source, "src");
    EXPECT_EQ(lines[0].message, "At f:1 in fn(): m");
}

TEST(Sinks, ResultsComeFromTheInstalledSink) {
    {
        // The inner scope matters: the capture is uninstalled when it ends, and the calls after it
        // run without a sink and get 0.
        SinkCapture sinks;
        EXPECT_EQ(postDebugMessage("Filer Cache: ", "d"), SinkCapture::kDebugResult);
        EXPECT_EQ(postWarningMessage("wbemuldari", "w"), SinkCapture::kWarningResult);
        ASSERT_EQ(sinks.debugLines().size(), 1u);
        EXPECT_EQ(sinks.debugLines()[0].source, "Filer Cache: ");
        EXPECT_EQ(sinks.warningLines()[0].message, "w");
    }
    EXPECT_EQ(postDebugMessage("s", "dropped"), 0);
    EXPECT_EQ(postWarningMessage("s", "dropped"), 0);
}

TEST(Memory, StrdupAndInjectedFailures) {
    char *empty = wsistrdup("");
    // An empty text is copied to a real block holding just the terminator, while a null text gives
    // null, so the two stay distinguishable.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    wsifree(empty);
    EXPECT_EQ(wsistrdup(nullptr), nullptr);
    wsifree(nullptr);

    // The second allocation from now fails, and only that one.
    wsi::failAllocationAt(2);
    // The countdown runs over these three calls: a is the first and succeeds, b is the second and
    // fails, c comes after it and succeeds again.
    void *a = wsicalloc(1, 8);
    void *b = wsicalloc(1, 8);
    void *c = wsicalloc(1, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);

    // A failed resize leaves the old block valid.
    memcpy(a, "1234567", 8);
    wsi::failAllocationAt(1);
    EXPECT_EQ(wsirealloc(a, 64), nullptr);
    EXPECT_STREQ(static_cast<char *>(a), "1234567");
    wsi::failAllocationAt(1);
    EXPECT_EQ(wsistrdup("x"), nullptr);
    wsi::failAllocationAt(0);
    // On success the old block belongs to the resize, so from here on only grown may be used or
    // freed, not a.
    void *grown = wsirealloc(a, 64);
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(static_cast<char *>(grown), "1234567");
    // Shrinking to nothing still hands back a block: null would mean "the old
    // block is still yours" to the caller, after it was freed.
    void *none = wsirealloc(grown, 0);
    ASSERT_NE(none, nullptr);
    wsifree(none);
    wsifree(c);
}

TEST(Time, WaitSecondsThroughTheFakeClock) {
    struct Case {
        unsigned seconds;
        int64_t low, high;
    } cases[] = {{0, 0, 0}, {1, 999, 1000}, {300, 299999, 300000}};
    for (const Case &c : cases) {
        // A clock for each case, so that its list of waits holds just the one wait made below.
        wsi::ScopedFakeClock fake;
        WSITimeVal before, after;
        wsi_gettimeofday(&before, nullptr);
        waitSeconds(c.seconds);
        wsi_gettimeofday(&after, nullptr);
        auto waits = fake->waits();
        ASSERT_EQ(waits.size(), 1u) << c.seconds;
        // A millisecond tick between the two clock reads may shorten it by one.
        EXPECT_GE(waits[0], c.low);
        EXPECT_LE(waits[0], c.high);
        // Only whole seconds are compared, and a wait of 999 ms may cross no second boundary.
        // Hence the slack of one: the 300 second case must show at least 299.
        EXPECT_GE(after.tv_sec - before.tv_sec, int64_t(c.seconds) - 1) << "the clock moved on";
    }
}

TEST(Time, GetTimeOfDay) {
    EXPECT_EQ(wsi_gettimeofday(nullptr, nullptr), 0);
    WSITimeVal tv;
    WSITimeZone tz;
    ASSERT_EQ(wsi_gettimeofday(&tv, &tz), 0);
    // A floor for seconds since 1970; a clock counting from system start would fall far below it.
    EXPECT_GT(tv.tv_sec, 1700000000);
    EXPECT_EQ(tv.tv_usec % 1000, 0) << "millisecond resolution";
    EXPECT_LT(tv.tv_usec, 1000000);
    EXPECT_TRUE(tz.tz_dsttime == 0 || tz.tz_dsttime == 1);
}

std::atomic<int> gStarted{0};
// Counts first and signals last, so a thread woken by the event already sees the new count.
unsigned countStart(void *event) {
    gStarted.fetch_add(1);
    static_cast<wsi::Event *>(event)->set();
    return 0;
}

TEST(Threads, CreateNeedsAnOutParameter) {
    gStarted = 0;
    wsi::Event done;
    EXPECT_EQ(wsi_thread_create(nullptr, countStart, &done), 1);
    uintptr_t id = 0;
    ASSERT_EQ(wsi_thread_create(&id, countStart, &done), 0);
    EXPECT_NE(id, 0u);
    ASSERT_EQ(done.wait(-1), wsi::kWaitSignalled);
    // The refused call passed the same function, so a count of 2 would mean it had started a
    // thread despite its error.
    EXPECT_EQ(gStarted.load(), 1);
}

class MutexTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(wsi_mutex_create(&m), 0); }
    void TearDown() override { wsi_mutex_close(m); }
    // Runs fn on another thread and waits for it to end.
    template <typename F>
    static void onOtherThread(F fn) {
        // The join also orders the caller's reads after the writes made by fn, so plain ints
        // captured by reference need no atomics.
        std::thread(fn).join();
    }
    wsi_mutex_t m = nullptr;
};

TEST_F(MutexTest, ReentrantAndOwnedByItsThread) {
    ASSERT_EQ(wsi_mutex_lock(m), 0);
    // The second lock by the same thread must return at once; a mutex that is not reentrant would
    // hang here.
    ASSERT_EQ(wsi_mutex_lock(m), 0);
    EXPECT_EQ(wsi_mutex_unlock(m), 0);
    if (!kThreadSanitizer) {
        int foreignUnlock = -1;
        // One level is still held by the test's thread at this point, so the other thread's unlock
        // must be refused and must not use up that level.
        onOtherThread([&] { foreignUnlock = wsi_mutex_unlock(m); });
        EXPECT_EQ(foreignUnlock, 1);
    }
    EXPECT_EQ(wsi_mutex_unlock(m), 0);
    if (!kThreadSanitizer) {
        EXPECT_EQ(wsi_mutex_unlock(m), 1) << "no longer owned";
    }
    // Unlocked as often as locked: another thread gets it at once.
    int otherLock = -1;
    // Were a level still held, this thread would block in the lock and the join would not return.
    onOtherThread([&] {
        otherLock = wsi_mutex_lock(m);
        wsi_mutex_unlock(m);
    });
    EXPECT_EQ(otherLock, 0);
}

TEST_F(MutexTest, OwnerThatDiedHandsItOnWith128) {
    // The thread ends without unlocking, which leaves the mutex held by an owner that no longer
    // exists.
    onOtherThread([&] { ASSERT_EQ(wsi_mutex_lock(m), 0); });
    EXPECT_EQ(wsi_mutex_lock(m), 128);
    // A result of 128 still means that the lock was taken, so it needs an unlock just like a
    // result of 0.
    EXPECT_EQ(wsi_mutex_unlock(m), 0);
    EXPECT_EQ(wsi_mutex_lock(m), 0) << "usable again once recovered";
    EXPECT_EQ(wsi_mutex_unlock(m), 0);
    wsi::MutexLock guard(m);
    EXPECT_EQ(guard.result(), 0);
}

TEST(Mutex, NullHandles) {
    EXPECT_NE(wsi_mutex_create(nullptr), 0);
    EXPECT_EQ(wsi_mutex_lock(nullptr), -1);
    EXPECT_EQ(wsi_mutex_unlock(nullptr), 1);
    wsi_mutex_close(nullptr);
    // The guard passes on the failed lock's -1 through result(), so code using a guard has to look
    // there before relying on the lock.
    wsi::MutexLock guard(nullptr);
    EXPECT_EQ(guard.result(), -1);
}

}  // namespace
