// Captures what the library posts to its two sinks while a scope lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "wbemuldari/status.h"

namespace testing_support {

// Records the source and text of messages posted to the debug and warning sinks. SinkCapture
// clears both lists, then installs its callbacks, and its destructor sets both to null. The lists
// and their mutex are static because plain callbacks carry no object, so scopes must not overlap:
// a second would empty the first one's lists and unhook both when it ends.
struct Posted {
    std::string source, message;
};

class SinkCapture {
public:
    SinkCapture() {
        std::lock_guard<std::mutex> g(mu());
        warnings().clear();
        debugs().clear();
        setMessageFuncs(onDebug, onWarning);
    }
    ~SinkCapture() { setMessageFuncs(nullptr, nullptr); }
    SinkCapture(const SinkCapture &) = delete;
    SinkCapture &operator=(const SinkCapture &) = delete;

    // Returns a copy made under the lock, so a test can walk it while other threads still post.
    std::vector<Posted> warningLines() const {
        std::lock_guard<std::mutex> g(mu());
        return warnings();
    }
    std::vector<Posted> debugLines() const {
        std::lock_guard<std::mutex> g(mu());
        return debugs();
    }
    // What each sink returns, handed back by postDebugMessage / postWarningMessage.
    static constexpr int kDebugResult = 11;
    static constexpr int kWarningResult = 22;

private:
    // A function-local static lets this header be included in several sources without a separate
    // definition.
    static std::mutex &mu() {
        static std::mutex m;
        return m;
    }
    static std::vector<Posted> &warnings() {
        static std::vector<Posted> v;
        return v;
    }
    static std::vector<Posted> &debugs() {
        static std::vector<Posted> v;
        return v;
    }
    static int onWarning(const char *source, const char *message) {
        std::lock_guard<std::mutex> g(mu());
        // The text is copied into strings, so the caller's buffers need not outlive the call.
        warnings().push_back({source, message});
        return kWarningResult;
    }
    static int onDebug(const char *source, const char *message) {
        std::lock_guard<std::mutex> g(mu());
        debugs().push_back({source, message});
        return kDebugResult;
    }
};

}  // namespace testing_support
