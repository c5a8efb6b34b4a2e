// The platform layer: the only place that calls the operating system for
// threads, mutexes, events, clocks and pauses. Everything above uses these.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace wsi {

// ---------------------------------------------------------------------------
// Clock seam. The system clock is the default; tests install a FakeClock so
// that pauses and minutes-long timers run without sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall clock: seconds since 1970 and microseconds (millisecond resolution).
    virtual void realtime(int64_t *sec, int32_t *usec) = 0;
    // A clock that never goes back, in milliseconds.
    virtual int64_t monotonicMs() = 0;
    // Called by every timed wait before it blocks, with its length. Returns
    // true when the wait is to end at once as if its time had run out.
    virtual bool onWait(int64_t ms) { return false; }
};

// The clock in force; never null.
Clock &clock();
// Installs a clock; nullptr restores the system clock. Not for concurrent use
// with running waits.
void setClock(Clock *c);

// The system clocks, whatever clock is installed.
void systemRealtime(int64_t *sec, int32_t *usec);
int64_t systemMonotonicMs();

// A clock for tests: system time plus an offset that the test advances.
// With auto-advance, every timed wait returns at once and moves the clock on by
// its length; otherwise a wait ends when advance() passes its deadline (or
// when the real time passes, whichever is first) or when it is signalled.
class FakeClock : public Clock {
public:
    explicit FakeClock(bool autoAdvance = true) : autoAdvance_(autoAdvance) {}
    void realtime(int64_t *sec, int32_t *usec) override;
    int64_t monotonicMs() override;
    bool onWait(int64_t ms) override;
    void advance(int64_t ms) { offsetMs_.fetch_add(ms); }
    // The lengths of the timed waits seen so far, in order.
    std::vector<int64_t> waits();
    void clearWaits();

private:
    bool autoAdvance_;
    std::atomic<int64_t> offsetMs_{0};
    std::mutex mu_;
    std::vector<int64_t> waits_;
};

// Installs a FakeClock for the life of a test scope.
class ScopedFakeClock {
public:
    explicit ScopedFakeClock(bool autoAdvance = true) : clock_(autoAdvance) { setClock(&clock_); }
    ~ScopedFakeClock() { setClock(nullptr); }
    FakeClock &operator*() { return clock_; }
    FakeClock *operator->() { return &clock_; }

private:
    FakeClock clock_;
};

// ---------------------------------------------------------------------------
// Wait outcomes, as the callers name them.
constexpr int kWaitSignalled = 0;
constexpr int kWaitAbandoned = 128;
constexpr int kWaitTimeout = 258;
constexpr int kWaitFailed = -1;

// An event: auto-reset (one waiter released per set) or manual-reset.
class Event {
public:
    explicit Event(bool manualReset = false) : manual_(manualReset) {}
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    void set();
    void reset();
    // Waits up to ms milliseconds (negative: without limit). kWaitSignalled or kWaitTimeout.
    int wait(int64_t ms);

private:
    bool manual_;
    bool signalled_ = false;
    std::mutex mu_;
    // Not condition_variable_any: that one allocates when made, and a
    // bad_alloc must never leave waitSeconds for a C caller.
    std::condition_variable cv_;
};

// Blocks the calling thread for ms milliseconds on a private event.
void sleepMs(int64_t ms);

// ---------------------------------------------------------------------------
// The library's own threads. Unlike the exported wsi_thread_create, these can
// be joined, and a joined thread has run its last instruction: after that the
// library's code may be unmapped under it. 0 is no thread.
using ThreadHandle = uintptr_t;
// Starts fn(argument) on a new thread; 0 with its handle in *thread, else 1.
int startJoinableThread(ThreadHandle *thread, unsigned int (*fn)(void *), void *argument);
// Waits until the thread has ended and releases it. Every handle is joined
// exactly once. A thread that joins itself cannot wait for its own end: it is
// let go instead (detached). 0 is ignored.
void joinThread(ThreadHandle thread);
// The calling thread's handle (as startJoinableThread gave it).
ThreadHandle currentThread();
// Test seam: called on every thread the library starts, joinable or not,
// after its routine has returned and just before the thread ends; null
// removes it.
void setThreadEndHook(void (*hook)());

// ---------------------------------------------------------------------------
// Allocation failure for tests: the nth allocation from now through the memory
// wrappers fails (1 = the next one); 0 turns it off.
void failAllocationAt(long nth);
// True when the allocation about to be made is to fail.
bool allocationShouldFail();
// How many allocations the memory wrappers have been asked for since the
// process started, failed ones included; a sweep counts a call's with it.
long allocationsMade();

}  // namespace wsi

// ---------------------------------------------------------------------------
// The library's mutex: re-entrant, owned by a thread, robust (a lock after the
// owner died returns 128 and the caller then owns it).
typedef struct wsi_mutex_s *wsi_mutex_t;

int wsi_mutex_create(wsi_mutex_t *mutex);
int wsi_mutex_lock(wsi_mutex_t mutex);
int wsi_mutex_unlock(wsi_mutex_t mutex);
void wsi_mutex_close(wsi_mutex_t mutex);

namespace wsi {

// Scoped owner of a wsi_mutex_t lock.
class MutexLock {
public:
    explicit MutexLock(wsi_mutex_t m) : m_(m), rc_(m ? wsi_mutex_lock(m) : -1) {}
    ~MutexLock() {
        if (m_ && rc_ != -1) wsi_mutex_unlock(m_);
    }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;
    // 0, or 128 when the previous owner died holding it; -1 when not locked.
    int result() const { return rc_; }

private:
    wsi_mutex_t m_;
    int rc_;
};

}  // namespace wsi
