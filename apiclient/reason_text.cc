// Decoding the entity-encoded failure reason of a results element.
#include "apiclient/reason_text.h"

#include <regex.h>
#include <string.h>

#include <new>

#include <wbemuldari/status.h>

#include "apiclient/text_buffer.h"

namespace {

const char kReason[] = "reason";
const char kCantDecode[] = "Can't decode error message.";

// The entities in the order they are decoded: "&amp;" last, so that an
// encoded entity ("&amp;lt;") comes out as its text ("&lt;"), not as "<".
struct Entity {
    const char *pattern;
    const char *replacement;
};
constexpr Entity kEntities[] = {
    {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"},
};
constexpr size_t kEntityCount = sizeof kEntities / sizeof kEntities[0];

struct EntityPatterns {
    regex_t re[kEntityCount];
    bool compiled[kEntityCount] = {};
    bool ok = true;
    EntityPatterns() {
        for (size_t i = 0; i < kEntityCount; ++i) {
            compiled[i] = regcomp(&re[i], kEntities[i].pattern, REG_ICASE) == 0;
            ok = ok && compiled[i];
        }
    }
    ~EntityPatterns() {
        for (size_t i = 0; i < kEntityCount; ++i)
            if (compiled[i]) regfree(&re[i]);
    }
};

// Compiled once and kept until the library is unloaded
// (kestro_reason_patterns_release), never destroyed under a thread at work.
const EntityPatterns *&patternsSlot() {
    static const EntityPatterns *patterns = new (std::nothrow) EntityPatterns();
    return patterns;
}

const EntityPatterns *entityPatterns() {
    const EntityPatterns *patterns = patternsSlot();
    return patterns && patterns->ok ? patterns : nullptr;
}

// Replaces every match of re in text, left to right; null when memory runs out.
char *replaceAll(const regex_t *re, const char *text, const char *replacement) {
    kestro::TextBuffer out;
    const char *p = text;
    regmatch_t m;
    int flags = 0;
    while (*p && regexec(re, p, 1, &m, flags) == 0 && m.rm_eo > m.rm_so) {
        out.append(p, m.rm_so);
        out.append(replacement);
        p += m.rm_eo;
        flags = REG_NOTBOL;
    }
    out.append(p);
    if (!out.failed() && !out.data()) return wsistrdup("");
    return out.take();
}

char *decodeEntities(const char *text) {
    const EntityPatterns *patterns = entityPatterns();
    if (!patterns) return nullptr;
    char *current = wsistrdup(text);
    for (size_t i = 0; current && i < kEntityCount; ++i) {
        char *next = replaceAll(&patterns->re[i], current, kEntities[i].replacement);
        wsifree(current);
        current = next;
    }
    return current;
}

}  // namespace

extern "C" bool kestro_elem_settle_reason(kestro_elem *elem) {
    if (!elem) return false;
    wsifree(elem->decoded_reason);
    elem->decoded_reason = nullptr;
    const char *reason = kestro_elem_get_attr(elem, kReason);
    if (!*reason) return true;
    elem->decoded_reason = decodeEntities(reason);
    if (elem->decoded_reason) return true;
    kestro_elem_set_attr(elem, kReason, kCantDecode);
    return false;
}

extern "C" void kestro_reason_patterns_release(void) {
    delete patternsSlot();
    patternsSlot() = nullptr;
}
