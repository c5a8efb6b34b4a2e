// Results elements: their accessors, the client's own failure elements, and
// the decoding of the entity-encoded reason text.
#include <regex.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "apiclient/kestro_server.h"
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
    bool ok = true;
    EntityPatterns() {
        for (size_t i = 0; i < kEntityCount; ++i)
            if (regcomp(&re[i], kEntities[i].pattern, REG_ICASE) != 0) ok = false;
    }
};

const EntityPatterns *entityPatterns() {
    // Compiled once and kept for the life of the process.
    static const EntityPatterns *patterns = new (std::nothrow) EntityPatterns();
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

// Sets an attribute to the encoded form of text; false when memory runs out.
bool setEncoded(kestro_elem *elem, const char *name, const char *text) {
    char *encoded = kestro::entityEncoded(text);
    bool ok = encoded && kestro_elem_set_attr(elem, name, encoded);
    wsifree(encoded);
    return ok;
}

bool setErrno(kestro_elem *elem, int errnum) {
    char number[16];
    snprintf(number, sizeof number, "%d", errnum);
    return kestro_elem_set_attr(elem, "errno", number);
}

}  // namespace

extern "C" {

const char *kestro_results_status(kestro_elem *results) {
    return results ? kestro_elem_get_attr(results, "status") : "";
}

int kestro_results_errno(kestro_elem *results) {
    return results ? kestro_elem_get_attr_int(results, "errno", -1) : -1;
}

const char *kestro_results_reason(kestro_elem *results) {
    if (!results || strcmp(kestro_results_status(results), "passed") == 0) return nullptr;
    const char *reason = kestro_elem_get_attr(results, kReason);
    if (!*reason) return "Unknown";
    if (results->reason_decoded) return reason;
    char *decoded = decodeEntities(reason);
    bool stored = decoded && kestro_elem_set_attr(results, kReason, decoded);
    wsifree(decoded);
    if (!stored && !kestro_elem_set_attr(results, kReason, kCantDecode)) return kCantDecode;
    results->reason_decoded = true;
    return kestro_elem_get_attr(results, kReason);
}

kestro_elem *kestro_results_new(const char *status, const char *reason, int errnum) {
    if (!status) return nullptr;
    kestro_elem *results = kestro_elem_new("results");
    bool ok = results && kestro_elem_set_attr(results, "status", status);
    if (ok && reason) ok = setEncoded(results, kReason, reason);
    if (ok && errnum >= 0) ok = setErrno(results, errnum);
    if (!ok) {
        kestro_elem_free(results);
        return nullptr;
    }
    return results;
}

void kestro_results_set_failed(kestro_elem *results, int errnum, const char *reason) {
    if (!results) return;
    for (kestro_elem *child = results->first_child; child;) {
        kestro_elem *next = child->next;
        child->next = nullptr;
        kestro_elem_free(child);
        child = next;
    }
    results->first_child = results->last_child = nullptr;
    kestro_elem_set_attr(results, "status", "failed");
    setErrno(results, errnum);
    if (reason) {
        setEncoded(results, kReason, reason);
        results->reason_decoded = false;
    }
}

WBEMULDARI_API Element *_createResults(const char *status, const char *reason, int errnum,
                                       const char *file, unsigned int line) {
    return kestro_results_new(status, reason, errnum);
}

WBEMULDARI_API void setResultsFailed(Element *results, int errnum, const char *reason) {
    kestro_results_set_failed(results, errnum, reason);
}

}  // extern "C"
