// Fuzz entry point for the daemon-socket framing: one exchange over a
// connection whose peer answers with the fuzzed bytes and closes; a 200 reply
// goes on to its body as an invocation reads it.
#include <stdint.h>
#include <string.h>

#include <string>

#include "apiclient/daemon_socket.h"
#include "apiclient/http.h"
#include "apiclient/kestro_server.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr char kBody[] = "<kestro><system-get-version/></kestro>";

// Line i of a reply, without its line end; "" when there is none.
std::string lineOf(const std::string &reply, int i) {
    size_t at = 0;
    for (; i > 0; --i) {
        at = reply.find('\n', at);
        if (at == std::string::npos) return std::string();
        ++at;
    }
    std::string line = reply.substr(at, reply.find('\n', at) - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The decimal number after prefix, as the header states it; -1 when none.
long long numberAfter(const std::string &line, const char *prefix) {
    if (line.compare(0, strlen(prefix), prefix) != 0) return -1;
    const char *p = line.c_str() + strlen(prefix);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return -1;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > (1LL << 40)) return -1;  // beyond any int
    }
    return negative ? -v : v;
}

}  // namespace

// Out of memory somewhere: a failure, never a crash or leak.
void withoutMemory(const std::string &reply, long nth) {
    fuzz::PeerReply peer(reply);
    if (!peer.conn()) return;
    fuzz::FailingAllocation failing(nth);
    long long length = -1;
    if (kestro_vsm_exchange(peer.conn(), "root", "secret", kBody, sizeof kBody - 1, &length) == 200)
        kestro_elem_free(kestro::readResults(peer.conn(), length));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    uint8_t mode = in.byte();
    std::string reply = in.rest();
    withoutMemory(reply, fuzz::failurePoint(data, size));
    fuzz::PeerReply peer(reply);
    if (!peer.conn()) return 0;
    long long length = -7;
    int status = kestro_vsm_exchange(peer.conn(), (mode & 1) ? "root" : nullptr, (mode & 2) ? "secret" : nullptr,
                                     kBody, sizeof kBody - 1, &length);
    if (status != 200) {
        if (length != -7) fuzz::violated("a length handed out with a failure");
        char reason[256];
        kestro_http_status_reason(reason, sizeof reason, "VSM", status, 0, 0);
        return 0;
    }
    if (length < 0) fuzz::violated("a negative reply length");
    // A passed header says exactly 200 and exactly the length handed out.
    long long status200 = numberAfter(lineOf(reply, 0), "ULDARI-D/1.0");
    long long stated = numberAfter(lineOf(reply, 1), "Content-length:");
    if (status200 != 200 || stated != length) fuzz::violated("a reply header read as what it does not say");
    kestro_elem *results = kestro::readResults(peer.conn(), length);
    if (!results) fuzz::violated("readResults gave no element");
    kestro_elem_free(results);
    return 0;
}
