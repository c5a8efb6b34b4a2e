// Helpers shared by the fuzz targets: a reader that splits the fuzzer's bytes
// into choices and texts, and a client connection whose peer has already sent
// a given reply and closed its side.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <wbemuldari/status.h>

#include "apiclient/shttpc.h"
#include "foundation/platform.h"

namespace fuzz {

// Takes choices off the front of the input and texts up to a NUL byte.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}

    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    // The text up to the next NUL (consumed) or the end.
    std::string text() {
        const uint8_t *nul = static_cast<const uint8_t *>(memchr(p_, 0, size_t(end_ - p_)));
        const uint8_t *stop = nul ? nul : end_;
        std::string s(reinterpret_cast<const char *>(p_), size_t(stop - p_));
        p_ = nul ? nul + 1 : end_;
        return s;
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char *>(p_), size_t(end_ - p_));
        p_ = end_;
        return s;
    }
    size_t left() const { return size_t(end_ - p_); }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// A plain client connection over one end of a socket pair. The peer end has
// sent `reply` and shut down its sending side, so a read past the reply sees
// the peer close; what the client writes stays unread in the peer's buffer
// until the pair is closed.
class PeerReply {
public:
    // Replies larger than this are cut: the whole reply must fit into the
    // socket buffers before the client runs, there is no second thread.
    static constexpr size_t kMaxReply = 96 * 1024;

    explicit PeerReply(const std::string &reply) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        int size = 512 * 1024;
        setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        size_t n = reply.size() < kMaxReply ? reply.size() : kMaxReply;
        size_t sent = 0;
        while (sent < n) {
            ssize_t w = send(fds[1], reply.data() + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w <= 0) break;
            sent += size_t(w);
        }
        shutdown(fds[1], SHUT_WR);
        peer_ = fds[1];
        conn_ = static_cast<shttpc_conn *>(wsicalloc(1, sizeof(shttpc_conn)));
        if (!conn_) {
            close(fds[0]);
            return;
        }
        conn_->ssl_flag = 0;
        conn_->sock = fds[0];
        conn_->timeout_ms = 0;
    }
    ~PeerReply() {
        shttpc_close(conn_);
        if (peer_ >= 0) close(peer_);
    }
    PeerReply(const PeerReply &) = delete;
    PeerReply &operator=(const PeerReply &) = delete;

    shttpc_conn *conn() const { return conn_; }

private:
    shttpc_conn *conn_ = nullptr;
    int peer_ = -1;
};

// A socket listening on a loopback port the kernel chose (*port), or -1.
inline int listenOnLoopback(int backlog, uint16_t *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Makes the nth allocation through the memory wrappers fail while it lives,
// so that every input also drives an "out of memory" path.
class FailingAllocation {
public:
    explicit FailingAllocation(long nth) { wsi::failAllocationAt(nth); }
    ~FailingAllocation() { wsi::failAllocationAt(0); }
    FailingAllocation(const FailingAllocation &) = delete;
    FailingAllocation &operator=(const FailingAllocation &) = delete;
};

// Which allocation fails in an input's second run: chosen by its last byte,
// so that the fuzzer can steer it.
inline long failurePoint(const uint8_t *data, size_t size) { return size ? data[size - 1] % 128 + 1 : 1; }

// Stops the run with a message when a property of the code under test fails;
// libFuzzer records the input as a crash.
[[noreturn]] inline void violated(const char *what) {
    fprintf(stderr, "property violated: %s\n", what);
    abort();
}

}  // namespace fuzz
