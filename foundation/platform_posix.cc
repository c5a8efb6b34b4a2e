// POSIX implementation of the platform layer.
#include "foundation/platform.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <condition_variable>
#include <new>

#include "wbemuldari/status.h"

namespace wsi {

namespace {

// Implements clocks, events, mutexes and threads on POSIX calls, with time read through a
// replaceable clock. Timed pauses end up in Event::wait, which asks the installed clock first, so
// a fake clock can finish them without real delay. Both ways of starting a thread share
// startThread and a trampoline that runs the end hook; they differ in whether the thread is
// detached or left for joinThread. The clock, the end hook and the allocation counters are
// process-wide atomics.
class SystemClock final : public Clock {
public:
    void realtime(int64_t *sec, int32_t *usec) override { systemRealtime(sec, usec); }
    int64_t monotonicMs() override { return systemMonotonicMs(); }
};

SystemClock gSystemClock;
// Does not own an installed clock, which must outlive its use. The release store and acquire load
// let other threads see the clock fully constructed.
std::atomic<Clock *> gClock{&gSystemClock};
std::atomic<long> gAllocCountdown{0};
std::atomic<long> gAllocationsMade{0};

}  // namespace

// Cuts to whole milliseconds: 123456789 ns becomes 123000 us.
void systemRealtime(int64_t *sec, int32_t *usec) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *sec = ts.tv_sec;
    *usec = (int32_t)((ts.tv_nsec / 1000000) * 1000);
}

int64_t systemMonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

Clock &clock() { return *gClock.load(std::memory_order_acquire); }

void setClock(Clock *c) { gClock.store(c ? c : &gSystemClock, std::memory_order_release); }

void FakeClock::realtime(int64_t *sec, int32_t *usec) {
    int64_t s;
    int32_t us;
    systemRealtime(&s, &us);
    // Adding in milliseconds before splitting carries overflow into the seconds: 10.900 s plus an
    // offset of 250 ms is 11150, hence 11 s and 150000 us.
    int64_t ms = s * 1000 + us / 1000 + offsetMs_.load();
    *sec = ms / 1000;
    *usec = (int32_t)((ms % 1000) * 1000);
}

int64_t FakeClock::monotonicMs() { return systemMonotonicMs() + offsetMs_.load(); }

// Event::wait calls this while holding the event's mutex, so a clock must not touch that event
// here. Unlimited waits are recorded too, but never auto-advanced.
bool FakeClock::onWait(int64_t ms) {
    {
        std::lock_guard<std::mutex> g(mu_);
        waits_.push_back(ms);
    }
    if (autoAdvance_ && ms >= 0) {
        offsetMs_.fetch_add(ms);
        return true;
    }
    return false;
}

std::vector<int64_t> FakeClock::waits() {
    std::lock_guard<std::mutex> g(mu_);
    return waits_;
}

void FakeClock::clearWaits() {
    std::lock_guard<std::mutex> g(mu_);
    waits_.clear();
}

// The flag stays set until consumed or reset, so a set before the wait is not lost. Several sets
// of an auto-reset event before a wait still release one waiter only.
void Event::set() {
    std::lock_guard<std::mutex> g(mu_);
    signalled_ = true;
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::reset() {
    std::lock_guard<std::mutex> g(mu_);
    signalled_ = false;
}

int Event::wait(int64_t ms) {
    Clock &c = clock();
    std::unique_lock<std::mutex> lk(mu_);
    auto consume = [&] {
        if (!manual_) signalled_ = false;
        return kWaitSignalled;
    };
    // An event already signalled returns before the clock is told, so a fake clock neither records
    // such a wait nor moves on.
    if (signalled_) return consume();
    if (c.onWait(ms)) return kWaitTimeout;
    if (ms < 0) {
        // The predicate guards against spurious wakeups and against another waiter having taken
        // the signal.
        cv_.wait(lk, [&] { return signalled_; });
        return consume();
    }
    // The deadline is on the installed clock, which a test may move on; poll
    // it in short real slices so an advance() ends the wait promptly.
    const int64_t deadline = c.monotonicMs() + ms;
    for (;;) {
        // Checked before the deadline, so a signal that arrives just as time runs out still
        // counts.
        if (signalled_) return consume();
        int64_t left = deadline - c.monotonicMs();
        if (left <= 0) return kWaitTimeout;
        // On the system clock the full remainder is slept at once. On any other clock 100 ms left
        // gives a slice of 5, and 3 ms left a slice of 3.
        int64_t slice = (&c == &gSystemClock) ? left : (left < 5 ? left : 5);
        cv_.wait_for(lk, std::chrono::milliseconds(slice));
    }
}

void sleepMs(int64_t ms) {
    Event e;
    // A negative length would mean no limit, and nobody else can signal this event, so it is
    // clamped to zero.
    e.wait(ms < 0 ? 0 : ms);
}

void failAllocationAt(long nth) { gAllocCountdown.store(nth < 0 ? 0 : nth); }

bool allocationShouldFail() {
    gAllocationsMade.fetch_add(1, std::memory_order_relaxed);
    long cur = gAllocCountdown.load(std::memory_order_relaxed);
    while (cur > 0) {
        // Exactly one caller takes the count from 1 to 0, and its allocation is the one to fail:
        // after failAllocationAt(3) two pass and the third fails. A lost race reloads cur and
        // tries again.
        if (gAllocCountdown.compare_exchange_weak(cur, cur - 1)) return cur == 1;
    }
    return false;
}

long allocationsMade() { return gAllocationsMade.load(std::memory_order_relaxed); }

}  // namespace wsi

// ---------------------------------------------------------------------------
struct wsi_mutex_s {
    pthread_mutex_t m;
};

int wsi_mutex_create(wsi_mutex_t *mutex) {
    if (!mutex) return EINVAL;
    auto *mx = static_cast<wsi_mutex_s *>(calloc(1, sizeof(wsi_mutex_s)));
    if (!mx) return ENOMEM;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    int rc = pthread_mutex_init(&mx->m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        free(mx);
        return rc;
    }
    *mutex = mx;
    return 0;
}

int wsi_mutex_lock(wsi_mutex_t mutex) {
    if (!mutex) return -1;
    int rc = pthread_mutex_lock(&mutex->m);
    if (rc == 0) return 0;
    if (rc == EOWNERDEAD) {
        // The caller already holds the lock here. Without marking it consistent, unlocking would
        // make the mutex permanently unusable.
        pthread_mutex_consistent(&mutex->m);
        return 128;
    }
    return -1;
}

int wsi_mutex_unlock(wsi_mutex_t mutex) {
    if (!mutex) return 1;
    return pthread_mutex_unlock(&mutex->m) == 0 ? 0 : 1;
}

// The mutex must be unlocked and no longer in use by any thread.
void wsi_mutex_close(wsi_mutex_t mutex) {
    if (!mutex) return;
    pthread_mutex_destroy(&mutex->m);
    free(mutex);
}

// ---------------------------------------------------------------------------
// Threads, time and pauses of the exported interface.
namespace {

struct ThreadStart {
    WSIThreadFunc fn;
    void *arg;
};

std::atomic<void (*)()> gThreadEndHook{nullptr};

void *threadTrampoline(void *p) {
    // The start record is on the heap because startThread may return before this runs. It is
    // copied and freed first, so nothing is left over however long the routine runs.
    ThreadStart s = *static_cast<ThreadStart *>(p);
    free(p);
    s.fn(s.arg);
    if (void (*hook)() = gThreadEndHook.load()) hook();
    return nullptr;
}

// 0 with the new thread in *t, else 1; the thread runs fn(arg).
int startThread(pthread_t *t, WSIThreadFunc fn, void *arg) {
    auto *s = static_cast<ThreadStart *>(malloc(sizeof(ThreadStart)));
    if (!s) return 1;
    s->fn = fn;
    s->arg = arg;
    if (pthread_create(t, nullptr, threadTrampoline, s) != 0) {
        // The trampoline frees the record only if a thread was created, so on failure it is still
        // owned here.
        free(s);
        return 1;
    }
    return 0;
}

}  // namespace

namespace wsi {

int startJoinableThread(ThreadHandle *thread, unsigned int (*fn)(void *), void *argument) {
    if (!thread || !fn) return 1;
    pthread_t t;
    if (startThread(&t, fn, argument) != 0) return 1;
    static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "a thread must fit its handle");
    *thread = (ThreadHandle)t;
    return 0;
}

void joinThread(ThreadHandle thread) {
    if (!thread) return;
    pthread_t t = (pthread_t)thread;
    // A thread joining itself would wait for its own end. Detaching lets the system reclaim it
    // when it finishes.
    if (pthread_equal(t, pthread_self()))
        pthread_detach(t);
    else
        pthread_join(t, nullptr);
}

ThreadHandle currentThread() { return (ThreadHandle)pthread_self(); }

void setThreadEndHook(void (*hook)()) { gThreadEndHook.store(hook); }

}  // namespace wsi

extern "C" WBEMULDARI_API int wsi_thread_create(uintptr_t *threadId, WSIThreadFunc start,
                                                void *argument) {
    if (!threadId || !start) return 1;
    pthread_t t;
    if (startThread(&t, start, argument) != 0) return 1;
    pthread_detach(t);
    // Only a non-zero token: nothing can join a detached thread.
    *threadId = (uintptr_t)t ? (uintptr_t)t : 1;
    return 0;
}

extern "C" WBEMULDARI_API int wsi_gettimeofday(WSITimeVal *tv, WSITimeZone *tz) {
    int64_t sec;
    int32_t usec;
    wsi::clock().realtime(&sec, &usec);
    if (tv) {
        tv->tv_sec = sec;
        tv->tv_usec = usec;
    }
    if (tz) {
        time_t t = (time_t)sec;
        struct tm lt;
        localtime_r(&t, &lt);
        // tm_gmtoff counts seconds east of UTC while this field counts minutes west, hence the
        // sign: one hour east, 3600, gives -60.
        tz->tz_minuteswest = (int32_t)(-lt.tm_gmtoff / 60);
        tz->tz_dsttime = lt.tm_isdst > 0 ? 1 : 0;
    }
    return 0;
}

extern "C" WBEMULDARI_API void waitSeconds(unsigned int seconds) {
    // A private event that nobody signals, waited on until the deadline taken
    // from the wall clock: other threads go on running meanwhile.
    wsi::Event ev;
    WSITimeVal now;
    wsi_gettimeofday(&now, nullptr);
    const int64_t deadlineSec = now.tv_sec + seconds;
    const int64_t deadlineNs = (int64_t)now.tv_usec * 1000;
    wsi_gettimeofday(&now, nullptr);
    int64_t ms = (deadlineSec - now.tv_sec) * 1000;
    int64_t nsDiff = deadlineNs - (int64_t)now.tv_usec * 1000;
    // Adds the sub-second part when the clock passed a full second between the readings: five
    // seconds from 10.999, read again at 11.000, give 4000 + 999 ms.
    if (nsDiff > 0) ms += nsDiff / 1000000;
    // The wall clock may have been set forward between the readings, and a negative length would
    // wait forever.
    if (ms < 0) ms = 0;
    (void)ev.wait(ms);
}
