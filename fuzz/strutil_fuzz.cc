// Fuzz entry point for the string utilities, each checked against a plain
// model of what it promises.
#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <wbemuldari/strutil.h>

#include "fuzz/fuzz_support.h"

namespace {

// Matches are taken left to right without overlap, and inserted text is not searched again,
// because each search resumes in t just past the last match: "aaa" with "aa" replaced by "b" gives
// "ba".
std::string replaced(const std::string &t, const std::string &p, const std::string &r) {
    // An empty pattern would match without moving from on, so the loop would never end.
    if (p.empty()) return t;
    std::string out;
    size_t from = 0;
    for (size_t at = t.find(p); at != std::string::npos; at = t.find(p, from)) {
        out.append(t, from, at - from);
        out += r;
        from = at + p.size();
    }
    out.append(t, from, std::string::npos);
    return out;
}

std::string trimmed(const std::string &t) {
    size_t b = 0, e = t.size();
    while (b < e && isspace((unsigned char)t[b])) ++b;
    while (e > b && isspace((unsigned char)t[e - 1])) --e;
    return t.substr(b, e - b);
}

// The value and whether it is readable, as strToUINT64Safe promises it.
bool number(const std::string &t, uint64_t multiplier, uint64_t *value) {
    size_t i = 0;
    while (i < t.size() && isspace((unsigned char)t[i])) ++i;
    *value = 0;
    // A minus sign reads as 0 whatever follows it: "-5" and "-" both count as readable.
    if (i < t.size() && t[i] == '-') return true;
    if (i < t.size() && t[i] == '+') ++i;
    if (i >= t.size() || !isdigit((unsigned char)t[i])) return false;
    // Wider than 64 bits, so that one digit too many is seen before it can wrap:
    // 18446744073709551616 is refused and *value stays 0. Only the digits are range-checked; the
    // product with multiplier wraps modulo 2^64.
    unsigned __int128 v = 0;
    for (; i < t.size() && isdigit((unsigned char)t[i]); ++i) {
        v = v * 10 + unsigned(t[i] - '0');
        if (v > UINT64_MAX) return false;
    }
    *value = uint64_t(v) * multiplier;
    return true;
}

void check(bool ok, const char *what) {
    if (!ok) fuzz::violated(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    uint64_t multiplier = (uint64_t(in.u32()) << 32) | in.u32();
    std::string text = in.text();
    std::string pattern = in.text();
    std::string replacement = in.text();

    char *r = searchAndReplace(text.c_str(), pattern.c_str(), replacement.c_str());
    check(r && replaced(text, pattern, replacement) == r, "searchAndReplace");
    wsifree(r);

    char *copy = wsistrdup(text.c_str());
    char *t = trimWhitespace(copy);
    // Trimming works in place, so t must point into copy, and only copy is freed.
    check(t && t >= copy && t <= copy + text.size() && trimmed(text) == t, "trimWhitespace");
    wsifree(copy);

    ULDARStatus st{1, nullptr};
    uint64_t want = 0;
    bool readable = number(text, multiplier, &want);
    uint64_t got = strToUINT64Safe(text.c_str(), multiplier, &st);
    // got is compared on failure too, where the model leaves want at 0.
    check(readable == (checkStatus(&st) == 0) && got == want, "strToUINT64Safe");
    clearULDARStatus(&st);

    char *path = makeAbsolutePath(text.c_str(), pattern.c_str());
    // Only one leading slash is dropped: "//a" keeps its second. An empty pattern still leaves the
    // slash after text, unlike the null path below.
    std::string rest = !pattern.empty() && pattern[0] == '/' ? pattern.substr(1) : pattern;
    check(path && std::string(path) == "/vol/" + text + "/" + rest, "makeAbsolutePath");
    wsifree(path);
    char *bare = makeAbsolutePath(text.c_str(), nullptr);
    check(bare && std::string(bare) == "/vol/" + text, "makeAbsolutePath without a path");
    wsifree(bare);
    return 0;
}
