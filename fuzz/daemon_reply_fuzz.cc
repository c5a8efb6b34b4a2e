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
    kestro_elem *results = kestro::readResults(peer.conn(), length);
    if (!results) fuzz::violated("readResults gave no element");
    kestro_elem_free(results);
    return 0;
}
