// Text helpers shared by every subsystem: null-aware comparison, the host's
// list filters, bounded copies, new texts and the checked decimal reader.
#include "wbemuldari/strutil.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <string_view>

namespace {

// memcpy may not be handed the null data of an empty view.
char *append(char *w, std::string_view p) {
    if (!p.empty()) memcpy(w, p.data(), p.size());
    return w + p.size();
}

// One new block holding the parts one after another; a NULL part is empty.
char *concat(std::initializer_list<std::string_view> parts) {
    size_t n = 0;
    for (std::string_view p : parts) n += p.size();
    char *out = static_cast<char *>(wsicalloc(n + 1, 1));
    if (!out) return nullptr;
    char *w = out;
    for (std::string_view p : parts) w = append(w, p);
    return out;
}

std::string_view view(const char *s) { return s ? std::string_view(s) : std::string_view(); }

bool isSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

extern "C" {

WBEMULDARI_API int strCompare(const char *a, const char *b) {
    if (!a || !b) return (a == b) ? 0 : 1;
    int r = strcasecmp(a, b);
    return (r > 0) - (r < 0);
}

WBEMULDARI_API int passesStringFilter(const char *filter, const char *value) {
    return (!filter || strCompare(filter, value) == 0) ? 1 : 0;
}

WBEMULDARI_API int passesStringFilterWithCase(const char *filter, const char *value) {
    if (!filter) return 1;
    return (value && strcmp(filter, value) == 0) ? 1 : 0;
}

WBEMULDARI_API int isPropertyPresent(const char *name, const char **names) {
    if (!names) return 1;
    for (; *names; ++names)
        if (strCompare(name, *names) == 0) return 1;
    return 0;
}

// The size is signed, as C hosts pass it: a negative one must copy nothing
// rather than turn into a huge bound.
WBEMULDARI_API size_t strlcpy_safe(char *dst, const char *src, int signedSize) {
    if (!dst || !src || signedSize < 1) return 0;
    const size_t size = (size_t)signedSize;
    size_t len = strlen(src);
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return len;
}

WBEMULDARI_API size_t strlcat_safe(char *dst, const char *src, int signedSize) {
    if (!dst || !src || signedSize < 1) return 0;
    const size_t size = (size_t)signedSize;
    // The current text is looked for only within the buffer, so a destination
    // that is not terminated inside it is never read past its end.
    size_t m = strnlen(dst, size);
    size_t len = strlen(src);
    if (m >= size) return m + len;
    size_t room = size - m - 1;
    size_t n = len < room ? len : room;
    memcpy(dst + m, src, n);
    dst[m + n] = '\0';
    return m + len;
}

WBEMULDARI_API char *newDelimitedStringCat(const char *a, const char *b, const char *c) {
    return concat({view(a), view(b), view(c)});
}

WBEMULDARI_API char *prependText(const char *a, const char *b) {
    return concat({view(a), view(b)});
}

WBEMULDARI_API char *searchAndReplace(const char *text, const char *pattern,
                                      const char *replacement) {
    if (!text) return nullptr;
    std::string_view t(text), p = view(pattern), r = view(replacement);
    if (p.empty()) return wsistrdup(text);
    // Matches do not overlap and the scan resumes after each one, so the
    // result's size is known before anything is written.
    size_t count = 0;
    for (size_t at = t.find(p); at != std::string_view::npos; at = t.find(p, at + p.size()))
        ++count;
    size_t n = t.size() - count * p.size() + count * r.size();
    char *out = static_cast<char *>(wsicalloc(n + 1, 1));
    if (!out) return nullptr;
    char *w = out;
    size_t from = 0;
    for (size_t at = t.find(p); at != std::string_view::npos; at = t.find(p, from)) {
        w = append(w, t.substr(from, at - from));
        w = append(w, r);
        from = at + p.size();
    }
    append(w, t.substr(from));
    return out;
}

WBEMULDARI_API char *trimWhitespace(char *text) {
    if (!text) return nullptr;
    while (*text && isSpace(*text)) ++text;
    if (!*text) return text;
    char *end = text + strlen(text);
    while (end > text && isSpace(end[-1])) --end;
    *end = '\0';
    return text;
}

WBEMULDARI_API char *makeAbsolutePath(const char *volume, const char *path) {
    if (!volume) return nullptr;
    if (!path) return concat({"/vol/", volume});
    if (*path == '/') ++path;
    return concat({"/vol/", volume, "/", path});
}

WBEMULDARI_API uint64_t strToUINT64Safe(const char *text, uint64_t multiplier,
                                        ULDARStatus *status) {
    static const char kFailed[] = " Failed to format string to UINT64";
    if (!text) {
        setULDARStatus(status, 0, kFailed);
        return 0;
    }
    const char *s = text;
    while (isSpace(*s)) ++s;
    // Negative counts (a blank-padded one too) mean "none": zero, no failure.
    if (*s == '-') return 0;
    if (*s == '+') ++s;
    if (!isdigit(static_cast<unsigned char>(*s))) {
        setULDARStatus(status, 0, kFailed);
        return 0;
    }
    uint64_t value = 0;
    for (; isdigit(static_cast<unsigned char>(*s)); ++s) {
        unsigned digit = static_cast<unsigned>(*s - '0');
        // A number beyond 64 bits is unreadable, not silently capped.
        if (value > (UINT64_MAX - digit) / 10) {
            setULDARStatus(status, 0, kFailed);
            return 0;
        }
        value = value * 10 + digit;
    }
    return value * multiplier;
}

}  // extern "C"
