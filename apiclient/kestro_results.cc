// Results elements: their accessors and the client's own failure elements.
#include <stdio.h>
#include <string.h>

#include "apiclient/kestro_server.h"
#include "apiclient/reason_text.h"
#include "apiclient/text_buffer.h"

namespace {

// Reads the outcome from a results element and builds or rewrites elements that report a failure.
// Status, errno and reason are held as attributes, the reason in entity-encoded form. Code that
// stores a reason therefore encodes it and then settles it, which keeps the decoded text that the
// reason accessor hands out. The exported Element functions only forward to the kestro ones.
const char kReason[] = "reason";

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
    // An absent reason reads as an empty string, so absent and empty both end here.
    if (!*reason) return "Unknown";
    // Without decoded text, as after a failed decoding, the attribute itself is returned.
    return results->decoded_reason ? results->decoded_reason : reason;
}

kestro_elem *kestro_results_new(const char *status, const char *reason, int errnum) {
    if (!status) return nullptr;
    kestro_elem *results = kestro_elem_new("results");
    bool ok = results && kestro_elem_set_attr(results, "status", status);
    if (ok && reason) ok = setEncoded(results, kReason, reason) && kestro_elem_settle_reason(results);
    // A negative errnum writes no attribute, so kestro_results_errno later gives -1 for the
    // element.
    if (ok && errnum >= 0) ok = setErrno(results, errnum);
    if (!ok) {
        kestro_elem_free(results);
        return nullptr;
    }
    return results;
}

int kestro_results_reply_unread(const kestro_elem *results) { return results && results->reply_unread ? 1 : 0; }

void kestro_results_set_failed(kestro_elem *results, int errnum, const char *reason) {
    if (!results) return;
    for (kestro_elem *child = results->first_child; child;) {
        // The link is read before the child is freed, then cut so that the child no longer leads
        // to its siblings.
        kestro_elem *next = child->next;
        child->next = nullptr;
        kestro_elem_free(child);
        child = next;
    }
    results->first_child = results->last_child = nullptr;
    kestro_elem_set_attr(results, "status", "failed");
    setErrno(results, errnum);
    // A null reason leaves an earlier reason and its decoded text in place.
    if (reason && setEncoded(results, kReason, reason)) kestro_elem_settle_reason(results);
}

WBEMULDARI_API Element *_createResults(const char *status, const char *reason, int errnum,
                                       const char *file, unsigned int line) {
    return kestro_results_new(status, reason, errnum);
}

WBEMULDARI_API void setResultsFailed(Element *results, int errnum, const char *reason) {
    kestro_results_set_failed(results, errnum, reason);
}

}  // extern "C"
