// Fuzz entry point for the results accessors: a results element whose status,
// reason and errno attributes hold fuzzed texts (as a reply may carry them),
// and the client's own failure elements made from a fuzzed reason, which must
// give that reason back unchanged.
#include <stdint.h>
#include <string.h>

#include <string>

#include <wbemuldari/invoke.h>

#include "apiclient/kestro_server.h"
#include "apiclient/reason_text.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Tree {
    kestro_elem *p;
    explicit Tree(kestro_elem *e) : p(e) {}
    ~Tree() { kestro_elem_free(p); }
};

// The reason read twice: the second reading must not decode again.
std::string reasonOf(kestro_elem *r, bool *present) {
    const char *first = kestro_results_reason(r);
    *present = first != nullptr;
    if (!first) return std::string();
    std::string kept(first);
    const char *second = kestro_results_reason(r);
    if (!second || kept != second) fuzz::violated("a second reading of the reason differs");
    return kept;
}

}  // namespace

// Every accessor and builder with an allocation failing somewhere.
void withoutMemory(const std::string &status, const std::string &reason, const std::string &number, int errnum,
                   long nth) {
    fuzz::FailingAllocation failing(nth);
    Tree r(kestro_results_new(status.c_str(), reason.c_str(), errnum));
    kestro_elem_set_attr(r.p, "errno", number.c_str());
    kestro_elem_settle_reason(r.p);
    (void)kestro_results_status(r.p);
    (void)kestro_results_errno(r.p);
    (void)kestro_results_reason(r.p);
    kestro_results_set_failed(r.p, errnum, reason.c_str());
    (void)kestro_results_reason(r.p);
    (void)kestro_results_reason(r.p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    std::string status = in.text();
    std::string reason = in.text();
    std::string number = in.text();
    int errnum = (int)(in.u32() & 0x7fffffff);
    withoutMemory(status, reason, number, errnum, fuzz::failurePoint(data, size));

    {
        // As a reply carries them.
        Tree r(kestro_elem_new("results"));
        if (!r.p) return 0;
        kestro_elem_set_attr(r.p, "status", status.c_str());
        if (!reason.empty() || (errnum & 1)) kestro_elem_set_attr(r.p, "reason", reason.c_str());
        kestro_elem_settle_reason(r.p);  // as the reply reader does
        kestro_elem_set_attr(r.p, "errno", number.c_str());
        if (strcmp(kestro_results_status(r.p), status.c_str()) != 0) fuzz::violated("status changed");
        (void)kestro_results_errno(r.p);
        bool present = false;
        std::string got = reasonOf(r.p, &present);
        if (present != (status != "passed")) fuzz::violated("a reason for a passed call, or none for a failure");
        // The invocation layer's failure text over the same element.
        kestro_server *server = kestro_server_open("192.0.2.7", 1, 3);
        ULDARStatus st{1, nullptr};
        if (checkResultStatus(r.p) != (status == "passed" ? 1 : 0)) fuzz::violated("checkResultStatus");
        setErrorULDARI(&st, r.p, server);
        if (!checkStatus(&st) || !st.message || strncmp(st.message, "Filer return: ", 14) != 0)
            fuzz::violated("setErrorULDARI did not fail the status with its text");
        clearULDARStatus(&st);
        kestro_server_close(server);
        kestro_results_set_failed(r.p, errnum, reason.c_str());
        if (kestro_results_errno(r.p) != errnum) fuzz::violated("set_failed lost the number");
        got = reasonOf(r.p, &present);
        if (!reason.empty() && got != reason) fuzz::violated("set_failed did not keep the reason");
    }
    {
        // The client's own failure element.
        Tree r(kestro_results_new("failed", reason.c_str(), errnum));
        if (!r.p) fuzz::violated("no failure element");
        if (kestro_results_errno(r.p) != errnum) fuzz::violated("the number did not survive");
        bool present = false;
        std::string got = reasonOf(r.p, &present);
        if (!present) fuzz::violated("a failure without a reason");
        if (got != (reason.empty() ? "Unknown" : reason)) fuzz::violated("the reason did not survive");
    }
    return 0;
}
