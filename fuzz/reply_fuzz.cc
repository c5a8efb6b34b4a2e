// Fuzz entry point for reading an API reply: the tree builder in the reply
// reader's append mode fed in chunks of fuzzed sizes (the outcome must not
// depend on where the chunks end), and the reply reader itself over a
// connection whose peer sends the fuzzed body and closes.
#include <stdint.h>
#include <string.h>

#include <string>

#include "apiclient/kestro_server.h"
#include "apiclient/xml_tree_builder.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Outcome {
    bool failed = false;
    std::string error;
    std::string text;  // compact text form when it parsed
};

Outcome parse(const std::string &body, fuzz::Bytes *chunks) {
    kestro::XmlTreeBuilder b(kestro::XmlTreeBuilder::kAppendMessages);
    size_t at = 0;
    do {
        size_t n = body.size() - at;
        if (chunks) {
            size_t want = 1 + chunks->byte() % 64;
            if (want < n) n = want;
        }
        bool last = at + n == body.size();
        if (!b.feed(body.data() + at, n, last)) break;
        at += n;
    } while (at < body.size());
    if (body.empty()) b.feed(nullptr, 0, true);
    Outcome o;
    if (b.error()) {
        o.failed = true;
        o.error = b.error();
        return o;
    }
    kestro_elem *root = b.takeRoot();
    if (root) {
        char *t = kestro_elem_to_text(root, -1, 1);
        if (!t) fuzz::violated("no text form for a parsed reply");
        o.text = t;
        wsifree(t);
        kestro_elem_free(root);
    }
    return o;
}

void readOverSocket(const std::string &body, uint8_t mode, uint32_t length, long failAt) {
    fuzz::PeerReply peer(body);
    if (!peer.conn()) return;
    long long contentLength = -1;
    switch (mode % 3) {
    case 0: contentLength = -1; break;                       // until the peer closes
    case 1: contentLength = (long long)body.size(); break;   // exact
    case 2: contentLength = length % (body.size() + 64); break; // short or long
    }
    if (failAt) {
        // Out of memory somewhere: a failure element or none, never a crash or leak.
        fuzz::FailingAllocation failing(failAt);
        kestro_elem_free(kestro::readResults(peer.conn(), contentLength));
        return;
    }
    kestro_elem *results = kestro::readResults(peer.conn(), contentLength);
    if (!results) fuzz::violated("readResults gave no element");
    (void)kestro_results_status(results);
    (void)kestro_results_errno(results);
    if (const char *reason = kestro_results_reason(results)) {
        std::string first(reason);
        const char *second = kestro_results_reason(results);
        if (!second || first != second) fuzz::violated("a second reading of the reason differs");
    }
    kestro_elem_free(results);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    uint8_t mode = in.byte();
    uint32_t length = in.u32();
    // The chunk sizes come from a seed of their own, so that the body stays
    // the rest of the input.
    std::string seed = in.text();
    std::string body = in.rest();

    fuzz::Bytes chunks(reinterpret_cast<const uint8_t *>(seed.data()), seed.size());
    Outcome whole = parse(body, nullptr);
    Outcome pieces = parse(body, &chunks);
    // libxml2's push parser finds the end of a DOCTYPE line at a point that
    // depends on how much input it holds, so only replies without one must
    // parse alike in any chunks (a declared encoding is screened before the
    // parser sees it, and must not matter). Any reply that parses both ways
    // must give one tree.
    bool declared = body.find("<!DOCTYPE") != std::string::npos;
    bool oneTree = whole.text.empty() != pieces.text.empty();
    if (whole.failed != pieces.failed && oneTree && !declared) {
        fprintf(stderr, "whole: %s\npieces: %s\n", whole.error.c_str(), pieces.error.c_str());
        fuzz::violated("chunking changes whether a reply parses");
    }
    if (!whole.failed && !pieces.failed && whole.text != pieces.text) {
        fprintf(stderr, "whole: %s\npieces: %s\n", whole.text.c_str(), pieces.text.c_str());
        fuzz::violated("chunking changes the parsed reply");
    }

    readOverSocket(body, mode, length, 0);
    readOverSocket(body, mode, length, fuzz::failurePoint(data, size));
    return 0;
}
