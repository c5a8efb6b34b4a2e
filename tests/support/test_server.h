// A small scriptable TCP/TLS server on a kernel-chosen loopback port: it
// accepts connections one after another and runs a script on each.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace testsupport {

class TestServer;

// One accepted connection, as the script sees it.
class ServerConn {
public:
    // Reads a request: the header up to its empty line and a body of its
    // Content-Length. Empty when the peer closed first.
    std::string readRequest();
    bool send(std::string_view bytes);
    // One read; empty when the peer closed.
    std::string receive();
    // Makes the coming close a reset instead of an orderly close.
    void resetOnClose();
    // Reads until the peer closes; what came.
    std::string drain();
    // Reads nothing until the server stops.
    void stall();
    // The name the client asked for in its TLS hello ("" when none).
    std::string sni() const;

private:
    friend class TestServer;
    ServerConn(TestServer *server, int fd, SSL *ssl) : server_(server), fd_(fd), ssl_(ssl) {}
    int readSome(char *buf, int size);
    TestServer *server_;
    int fd_;
    SSL *ssl_;
    std::string pending_;
};

struct ServerOptions {
    bool tls = false;
    std::string cert, key;  // PEM files, with tls
    bool ipv6 = false;      // listen on ::1 instead of 127.0.0.1
    int recvBuffer = 0;     // SO_RCVBUF of accepted sockets, when not 0
    // 0: the kernel chooses. Else a port an earlier server got from the kernel,
    // for a second server that must answer at the same address.
    uint16_t port = 0;
};

class TestServer {
public:
    using Script = std::function<void(ServerConn &)>;
    TestServer(ServerOptions options, Script script);
    explicit TestServer(Script script) : TestServer(ServerOptions{}, std::move(script)) {}
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // False when the listening socket could not be made (no IPv6, say).
    bool listening() const { return listenFd_ >= 0; }
    uint16_t port() const { return port_; }
    // Every request read by the scripts so far, in order.
    std::vector<std::string> requests();
    // Connections whose TLS handshake failed.
    int failedHandshakes();

private:
    friend class ServerConn;
    void run();
    ServerOptions options_;
    Script script_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    SSL_CTX *ctx_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    int activeFd_ = -1;
    int failedHandshakes_ = 0;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace testsupport
