// Reading the library's settings from the environment.
#include "foundation/settings.h"

#include <stdlib.h>

namespace wsi {
namespace settings {

namespace {

constexpr uint64_t kDefaultMaxReplyMb = 256;
// Far beyond any reply, and small enough that the byte count cannot wrap.
constexpr uint64_t kLargestMaxReplyMb = uint64_t(1) << 30;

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

uint64_t maxReplyMegabytes() {
    return count(getenv("WBEMULDARI_MAX_REPLY_MB"), kDefaultMaxReplyMb, kLargestMaxReplyMb);
}

uint64_t maxReplyBytes() { return maxReplyMegabytes() * 1024 * 1024; }

}  // namespace settings
}  // namespace wsi
