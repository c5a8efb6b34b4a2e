// Shared by the tests of the server handle over HTTP and over the daemon
// socket: loopback handles, canned replies and the outcome of a call.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "apiclient/kestro_server.h"
#include "support/test_server.h"

namespace handle_test {

using testsupport::ServerConn;
using testsupport::TestServer;
using Tree = std::unique_ptr<kestro_elem, kestro::ElemDeleter>;

struct HandleClose {
    void operator()(kestro_server *s) const { kestro_server_close(s); }
};
using Handle = std::unique_ptr<kestro_server, HandleClose>;

// A handle as the library opens one, for 127.0.0.1 and a test port.
inline Handle loopbackHandle(int transport, uint16_t port, int timeoutSec = 0, const char *user = "root",
                             const char *password = "pw") {
    Handle h(kestro_server_open("127.0.0.1", 1, 3));
    kestro_server_style(h.get(), KESTRO_STYLE_LOGIN_PASSWORD);
    kestro_server_set_admin_user(h.get(), user, password);
    kestro_server_set_transport_type(h.get(), transport, nullptr);
    kestro_server_set_timeout(h.get(), timeoutSec);
    kestro_server_set_port(h.get(), port);
    return h;
}

inline Tree versionRequest() {
    Tree r(kestro_elem_new("system-get-version"));
    kestro_child_add_string(r.get(), "note", "a&b");
    return r;
}

inline std::string httpReply(const std::string &body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string daemonReply(const std::string &body) {
    return "ULDARI-D/1.0 200\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads each request and answers it with the same bytes.
inline TestServer::Script answer(std::string bytes) {
    return [bytes](ServerConn &c) {
        c.readRequest();
        c.send(bytes);
    };
}

struct Outcome {
    std::string name, status, reason;
    int err;
};

// Takes the results element over and tells what it says.
inline Outcome outcomeOf(kestro_elem *results) {
    Tree r(results);
    if (!r) return {"(null)", "", "", -2};
    const char *reason = kestro_results_reason(r.get());
    return {r->name, kestro_results_status(r.get()), reason ? reason : "", kestro_results_errno(r.get())};
}

// A bound socket that does not listen: a connect to its port is refused.
struct RefusingPort {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    RefusingPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~RefusingPort() { close(fd); }
};

// Sets an environment variable for a scope, restoring it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_;
};

}  // namespace handle_test
