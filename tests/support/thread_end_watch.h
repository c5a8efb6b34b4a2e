// Watches the library's threads through their very last steps. A thread can be
// held up at any instruction, so each thread the library starts is made to
// linger a moment after its routine has returned, and is counted once it has
// gone on. A call that promises that none of the threads it started still
// runs must find none lingering when it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/platform.h"

namespace testing_support {

class ThreadEndWatch {
public:
    explicit ThreadEndWatch(std::chrono::milliseconds linger = std::chrono::milliseconds(30)) {
        lingerMs().store(linger.count());
        entered().store(0);
        left().store(0);
        wsi::setThreadEndHook(&atEnd);
    }
    ~ThreadEndWatch() { wsi::setThreadEndHook(nullptr); }
    ThreadEndWatch(const ThreadEndWatch &) = delete;
    ThreadEndWatch &operator=(const ThreadEndWatch &) = delete;

    // Threads that have gone past their last step.
    int ended() const { return left().load(); }
    // Threads whose routine has returned but which have not gone on yet.
    int lingering() const { return entered().load() - left().load(); }

private:
    static std::atomic<int> &entered() {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int> &left() {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<long> &lingerMs() {
        static std::atomic<long> ms{0};
        return ms;
    }
    static void atEnd() {
        entered().fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs().load()));
        left().fetch_add(1);
    }
};

}  // namespace testing_support
