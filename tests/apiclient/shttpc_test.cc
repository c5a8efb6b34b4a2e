// The connection layer over plain TCP: connects, reads and writes, each with
// its own deadline, and the error numbers callers see.
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apiclient/shttpc.h"
#include "foundation/platform.h"
#include "support/test_server.h"
#include "transport_helpers.h"

using namespace transport_test;
using testsupport::ServerConn;
using testsupport::ServerOptions;
using testsupport::TestServer;

namespace {

// A bound socket that does not listen: connects to its port are refused.
struct ClosedPort {
    // Kept open for the object's whole life, so the port stays taken and no other program can
    // start listening on it during the test.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    ClosedPort() {
        // Port 0 lets the system pick a free port, which getsockname then reads back. If either
        // call fails, port stays 0, and the test asserts against that before connecting.
        sockaddr_in a = loopback4(0);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~ClosedPort() { close(fd); }
};

// Gives a connected socket, or null if creation or connecting failed, so callers need a single
// check before use. Tests that must set options before connecting, or look at the connect error,
// do these steps themselves.
Conn connected(uint16_t port, int timeoutMs) {
    Conn c(shttpc_new(0, timeoutMs));
    sockaddr_in a = loopback4(port);
    if (!c || shttpc_connect(c.get(), &a) != 0) return nullptr;
    return c;
}

}  // namespace

TEST(SocketErrors, ErrnoBecomesTheClientsNumbers) {
    // Two system errors may share one number: ECONNRESET and EPIPE both become 10054, so callers
    // see one code for a lost peer. An error without a mapping, here ENOENT, passes through
    // unchanged.
    struct {
        int sys, sock;
    } cases[] = {{EINTR, 10004},      {EAGAIN, 10035},       {EINPROGRESS, 10036}, {ECONNRESET, 10054},
                 {EPIPE, 10054},      {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065},
                 {ENOENT, ENOENT}};
    for (const auto &c : cases) EXPECT_EQ(shttpc_translate_errno(c.sys), c.sock) << c.sys;
}

TEST(SocketConnect, RefusedPortGives10061) {
    ClosedPort closed;
    ASSERT_NE(closed.port, 0);
    for (int timeoutMs : {0, 300}) {
        Conn c(shttpc_new(0, timeoutMs));
        ASSERT_TRUE(c);
        sockaddr_in a = loopback4(closed.port);
        // Cleared first so that an error left by an earlier call cannot satisfy the check below.
        shttpc_set_error(0);
        EXPECT_EQ(shttpc_connect(c.get(), &a), -1) << timeoutMs;
        EXPECT_EQ(shttpc_get_error(), SHTTPC_ECONNREFUSED) << timeoutMs;
    }
}

TEST(SocketConnect, SilentPeerTimesOutWith10060) {
    // A listener whose accept queue is full drops further connection requests.
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback4(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // With a backlog of 0 the queue has hardly any room, and since nothing here calls accept,
    // whatever enters it stays there.
    ASSERT_EQ(listen(lfd, 0), 0);
    ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Nonblocking, because a filler that finds the queue full would otherwise hang in connect.
        // The result is ignored: a connect still in progress serves as well as a finished one.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(f, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(f);
    }
    Conn c(shttpc_new(0, 300));
    ASSERT_TRUE(c);
    EXPECT_EQ(shttpc_connect(c.get(), &a), -1);
    EXPECT_EQ(shttpc_get_error(), SHTTPC_ETIMEDOUT);
    // The fillers stay open until the timed connect has given up, so the queue is not drained by
    // the test itself in the meantime.
    for (int f : fillers) close(f);
    close(lfd);
}

TEST(SocketRead, ReturnsDataThenZeroWhenPeerCloses) {
    TestServer server([](ServerConn &conn) { conn.send("hello"); });
    ASSERT_TRUE(server.listening());
    for (int timeoutMs : {0, 1000}) {
        Conn c = connected(server.port(), timeoutMs);
        ASSERT_TRUE(c);
        std::string got;
        char buf[16];
        // The last value of n tells how the stream ended: 0 for an orderly close, -1 for an error.
        // Pieces are appended because TCP may deliver the five bytes in more than one read.
        int n;
        while ((n = shttpc_read(c.get(), buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
        EXPECT_EQ(n, 0) << timeoutMs;
        EXPECT_EQ(got, "hello") << timeoutMs;
    }
}

TEST(SocketRead, SilentPeerTimesOutWith10060) {
    TestServer server([](ServerConn &conn) { conn.stall(); });
    Conn c = connected(server.port(), 300);
    ASSERT_TRUE(c);
    char buf[16];
    EXPECT_EQ(shttpc_read(c.get(), buf, sizeof buf), -1);
    EXPECT_EQ(shttpc_get_error(), SHTTPC_ETIMEDOUT);
}

// A wall clock that steps by an hour (forward or back) at every reading, as
// a clock set by hand or by time synchronisation may; the monotonic clock
// runs true.
class SteppingWallClock : public wsi::Clock {
public:
    explicit SteppingWallClock(int64_t stepSec) : step_(stepSec) {}
    // The offset grows with every reading: with a step of 3600 the first call is one hour ahead,
    // the second two. Any two readings therefore differ by at least about an hour, however close
    // together they are taken.
    void realtime(int64_t *sec, int32_t *usec) override {
        wsi::systemRealtime(sec, usec);
        *sec += step_ * ++readings_;
    }
    int64_t monotonicMs() override { return wsi::systemMonotonicMs(); }

private:
    int64_t step_;
    int64_t readings_ = 0;
};

// A deadline kept in wall time would fail in both directions. A forward step would use up the 5000
// ms at once, and a backward step would leave about 3,605,000 ms. The lower bound of 4000 allows
// for up to a second of scheduling delay.
TEST(SocketDeadline, WallClockStepsMoveNoDeadline) {
    for (int64_t step : {3600, -3600}) {
        SCOPED_TRACE(step);
        SteppingWallClock clock(step);
        wsi::setClock(&clock);
        shttpc_deadline d = shttpc_deadline_after(5000);
        int left = shttpc_deadline_remaining(&d);
        EXPECT_GT(left, 4000);
        EXPECT_LE(left, 5000);
        // A timeout of 0 means no limit, reported as the largest 32-bit value rather than as time
        // already run out.
        shttpc_deadline none = shttpc_deadline_after(0);
        EXPECT_EQ(shttpc_deadline_remaining(&none), INT32_MAX);
        // The clock is a local of the loop body, so it must be unset before the iteration ends.
        // The checks above are EXPECT, which do not return early and so cannot skip this line.
        wsi::setClock(nullptr);
    }
}

TEST(SocketWrite, StalledPeerGivesCountWrittenAnd10060) {
    ServerOptions opts;
    // Small buffers at both ends cannot hold the 1 MiB sent below, so the write must stall partway
    // once the peer stops reading.
    opts.recvBuffer = 4096;
    TestServer server(opts, [](ServerConn &conn) { conn.stall(); });
    Conn c(shttpc_new(0, 300));
    ASSERT_TRUE(c);
    int small = 4096;
    // Set before connecting, which is why this test does not use connected(). The socket already
    // exists after shttpc_new, so options can be applied to it.
    ASSERT_EQ(shttpc_setsockopt(c.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    sockaddr_in a = loopback4(server.port());
    ASSERT_EQ(shttpc_connect(c.get(), &a), 0);
    std::string mb(1 << 20, 'x');
    shttpc_set_error(0);
    // A timed-out write that has sent something returns the count, not -1. Callers must compare
    // the count with the size they asked for and then look at the error number.
    int n = shttpc_write(c.get(), mb.data(), mb.size());
    EXPECT_GT(n, 0);
    EXPECT_LT(n, (int)mb.size());
    EXPECT_EQ(shttpc_get_error(), SHTTPC_ETIMEDOUT);
}

TEST(SocketWrite, ClosedPeerFailsWith10054WithoutSignal) {
    // The script does nothing, so the server closes each connection as soon as it has accepted it.
    TestServer closing([](ServerConn &) {});
    for (int timeoutMs : {0, 1000}) {
        Conn c = connected(closing.port(), timeoutMs);
        ASSERT_TRUE(c);
        char buf[4];
        // A read of 0 proves that the peer's close has arrived before the first write goes out.
        ASSERT_EQ(shttpc_read(c.get(), buf, sizeof buf), 0);
        // The first bytes draw the peer's reset; a later write meets it.
        int rc = 0;
        // How many writes succeed before the reset comes back depends on timing, so the loop
        // retries until one falls short of 4 bytes, with a bound of 10000. The system may report
        // ECONNRESET or EPIPE at that point, and both translate to 10054. A SIGPIPE would by
        // default end the whole test program.
        for (int i = 0; i < 10000 && rc == 0; ++i) rc = shttpc_write(c.get(), "data", 4) == 4 ? 0 : -1;
        EXPECT_EQ(rc, -1) << timeoutMs;
        EXPECT_EQ(shttpc_get_error(), SHTTPC_ECONNRESET) << timeoutMs;
    }
}

TEST(SocketConnect, Ipv6Loopback) {
    ServerOptions opts;
    opts.ipv6 = true;
    TestServer server(opts, [](ServerConn &conn) { conn.send(conn.readRequest()); });
    if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback";
    Addr addr = resolve("::1", server.port());
    ASSERT_TRUE(addr);
    Conn c(shttpc_new_ipv6(0, 1000, addr.get()));
    ASSERT_TRUE(c);
    // The last argument carries the TLS settings and is null for a plain connection.
    ASSERT_EQ(shttpc_connect_ipv6(c.get(), addr.get(), nullptr), 0);
    std::string req = "PING\r\n\r\n";
    ASSERT_EQ(shttpc_write(c.get(), req.data(), req.size()), (int)req.size());
    char buf[32];
    int n = shttpc_read(c.get(), buf, sizeof buf);
    // A failed or empty read is turned into an empty string, since casting -1 to size_t would give
    // a huge length.
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), req);
}

TEST(SocketConnect, BadFlagOrFamilyIsRefused) {
    // The flag is 0 for plain TCP and 1 for TLS. Any other value, here 2, still yields an object,
    // and the refusal shows only when it is used.
    Conn bad(shttpc_new(2, 0));
    ASSERT_TRUE(bad);
    sockaddr_in a = loopback4(1);
    char buf[4];
    EXPECT_EQ(shttpc_connect(bad.get(), &a), -1);
    // The number is the time-out one although no timeout was set, so callers cannot take 10060 as
    // proof that a wait took place.
    EXPECT_EQ(shttpc_get_error(), SHTTPC_ETIMEDOUT);
    EXPECT_EQ(shttpc_read(bad.get(), buf, sizeof buf), -1);
    EXPECT_EQ(shttpc_write(bad.get(), "x", 1), -1);
    EXPECT_EQ(shttpc_get_error(), SHTTPC_ETIMEDOUT);
    int one = 1;
    // The earlier calls left the same number behind; clearing it shows that setsockopt sets the
    // error itself.
    shttpc_set_error(0);
    EXPECT_EQ(shttpc_setsockopt(bad.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), -1);
    EXPECT_EQ(shttpc_get_error(), SHTTPC_ETIMEDOUT);

    addrinfo unix_family{};
    unix_family.ai_family = AF_UNIX;
    // Unlike a bad flag, an unsupported address family is refused at creation, with a null result.
    EXPECT_EQ(shttpc_new_ipv6(0, 0, &unix_family), nullptr);
}
