// Reading the library's settings from the environment.
#include "foundation/settings.h"

#include <errno.h>
#include <stdlib.h>

namespace wsi {
namespace settings {

namespace {

constexpr int kDefaultTimeoutSec = 120;
constexpr uint64_t kDefaultMaxReplyMb = 256;
// Far beyond any reply, and small enough that the byte count cannot wrap.
constexpr uint64_t kLargestMaxReplyMb = uint64_t(1) << 30;

const char *nonEmpty(const char *name) {
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

// A decimal count of 1 or more (blanks around it allowed), else def.
uint64_t count(const char *text, uint64_t def, uint64_t largest) {
    if (!text) return def;
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return def;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + uint64_t(*p - '0');
        if (v > largest) return def;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return (*p || v == 0) ? def : v;
}

}  // namespace

const char *registryHome() { return nonEmpty("PEGASUS_HOME"); }

int timeoutSeconds() {
    const char *v = getenv("ULDARI_TIMEOUT_SEC");
    if (!v) return kDefaultTimeoutSec;
    int saved = errno;
    long t = strtol(v, nullptr, 10);
    errno = saved;
    if (t > INT32_MAX) return INT32_MAX;
    if (t < INT32_MIN) return INT32_MIN;
    return (int)t;
}

bool xmlDebug() { return nonEmpty("XMLDEBUG") != nullptr; }

const char *clientHomeDir() { return getenv("KESTRO_DIR"); }

const char *scriptFilename() { return getenv("SCRIPT_FILENAME"); }

const char *caFile() { return nonEmpty("WBEMULDARI_CA_FILE"); }

const char *caDir() { return nonEmpty("WBEMULDARI_CA_DIR"); }

uint64_t maxReplyMegabytes() {
    return count(getenv("WBEMULDARI_MAX_REPLY_MB"), kDefaultMaxReplyMb, kLargestMaxReplyMb);
}

int32_t cacheRefreshSeconds() {
    constexpr uint64_t kShortest = 300, kLongest = 86400;
    const char *v = getenv("CACHE_REFRESH_SEC");
    if (!v) return int32_t(kShortest);
    // Read as the number it starts with, taken as unsigned: a minus sign or
    // text gives nothing within the range.
    int saved = errno;
    uint64_t t = uint64_t(strtoll(v, nullptr, 10));
    errno = saved;
    return int32_t(t >= kShortest && t <= kLongest ? t : kShortest);
}

std::string readyBlockName() {
    const char *v = getenv("WBEMULDARI_READY_BLOCK");
    std::string name = v ? v : "";
    bool valid = name.size() > 1 && name.size() <= 251 && name[0] == '/' &&
                 name.find('/', 1) == std::string::npos;
    return valid ? name : "/PegasusULDARsharedMemory";
}

}  // namespace settings
}  // namespace wsi
