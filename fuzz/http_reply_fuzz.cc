// Fuzz entry point for the HTTP transport's side of a reply: one POST over a
// connection whose peer answers with the fuzzed bytes and closes; a 200 reply
// goes on to its headers and body as an invocation reads them. Also the URL
// reader, which takes host names from the registry and the host.
#include <stdint.h>
#include <string.h>

#include <string>

#include "apiclient/http.h"
#include "apiclient/kestro_server.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr char kUrl[] = "http://127.0.0.1:8080/servlets/x";
constexpr char kBody[] = "<kestro><system-get-version/></kestro>";

void post(const std::string &reply, bool withUser, long failAt) {
    fuzz::PeerReply peer(reply);
    if (!peer.conn()) return;
    kestro_http_headers *headers = nullptr;
    if (failAt) {
        // Out of memory somewhere: a failure, never a crash or leak.
        fuzz::FailingAllocation failing(failAt);
        if (kestro_http_post(peer.conn(), kUrl, withUser ? "root" : nullptr, withUser ? "secret" : nullptr, kBody,
                             sizeof kBody - 1, &headers) == 200)
            kestro_elem_free(kestro::readResults(peer.conn(), kestro_http_content_length(headers)));
        kestro_http_headers_free(headers);
        return;
    }
    int status = kestro_http_post(peer.conn(), kUrl, withUser ? "root" : nullptr, withUser ? "secret" : nullptr,
                                  kBody, sizeof kBody - 1, &headers);
    if (status != 200) {
        if (headers) fuzz::violated("headers handed out with a failure");
        char reason[256];
        kestro_http_status_reason(reason, sizeof reason, "HTTP POST", status, 0, 0);
        (void)kestro_http_status_errno(status);
        return;
    }
    if (!headers) fuzz::violated("a 200 reply without its headers");
    long long length = kestro_http_content_length(headers);
    if (length < -1) fuzz::violated("a negative content length");
    (void)kestro_http_header(headers, "Content-Type");
    kestro_elem *results = kestro::readResults(peer.conn(), length);
    if (!results) fuzz::violated("readResults gave no element");
    kestro_elem_free(results);
    kestro_http_headers_free(headers);
}

void url(const std::string &text) {
    kestro_http_url u;
    int rc = kestro_http_parse_url(text.c_str(), &u);
    if (rc != 0 && rc != -22) fuzz::violated("an unexpected URL failure");
    if (rc != 0) {
        if (u.copy) fuzz::violated("a failed URL keeps its copy");
        return;
    }
    if (!u.host || !*u.host || !u.path || u.port == 0) fuzz::violated("a URL without its parts");
    kestro_http_url_free(&u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    uint8_t mode = in.byte();
    std::string rest = in.rest();
    if (mode & 0x80) {
        std::string text = rest.substr(0, rest.find('\0'));
        url(text);
    } else {
        post(rest, mode & 1, 0);
        post(rest, mode & 1, fuzz::failurePoint(data, size));
    }
    return 0;
}
