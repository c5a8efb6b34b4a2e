// The scriptable loopback server of the transport tests.
#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

namespace testsupport {

// Serves scripted replies on a loopback port, over plain TCP or TLS. The constructor binds,
// listens and starts a thread; run() then accepts one connection at a time, does the handshake
// when TLS is on, hands the script a ServerConn and closes the socket afterwards. mu_ guards the
// state shared with the test's threads: recorded requests, failed handshakes, the stop flag and
// the active descriptor. The destructor sets the flag, shuts both sockets down to wake the thread
// and joins it.
int ServerConn::readSome(char *buf, int size) {
    if (ssl_) return SSL_read(ssl_, buf, size);
    return (int)recv(fd_, buf, (size_t)size, 0);
}

// Returns one request, head and body, and records it. If the peer closes before the head is
// complete, the result is empty and nothing is recorded; a body cut short is returned as far as it
// came.
std::string ServerConn::readRequest() {
    std::string data = std::move(pending_);
    pending_.clear();
    size_t end;
    char buf[4096];
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        int n = readSome(buf, sizeof buf);
        if (n <= 0) return {};
        data.append(buf, (size_t)n);
    }
    size_t want = 0;
    std::string head = data.substr(0, end);
    for (size_t pos = 0; pos < head.size();) {
        size_t eol = head.find("\r\n", pos);
        std::string line = head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        // 15 is the length of "Content-Length:", and strtoul skips the blank after it. Without
        // this header want stays 0 and the request ends with its head.
        if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) want = strtoul(line.c_str() + 15, nullptr, 10);
        if (eol == std::string::npos) break;
        pos = eol + 2;
    }
    // The 4 is the blank line's "\r\n\r\n". With end at 40 and a length of 10 the request takes 54
    // bytes; if 60 were read, the last 6 go to pending_ for the next call.
    size_t total = end + 4 + want;
    while (data.size() < total) {
        int n = readSome(buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, (size_t)n);
    }
    if (data.size() > total) {
        pending_ = data.substr(total);
        data.resize(total);
    }
    std::lock_guard<std::mutex> lock(server_->mu_);
    server_->requests_.push_back(data);
    return data;
}

// Loops because a write may take only part of the bytes; false means the connection failed before
// all were sent.
bool ServerConn::send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        int n = ssl_ ? SSL_write(ssl_, bytes.data() + done, (int)(bytes.size() - done))
                     : (int)::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

std::string ServerConn::receive() {
    char buf[4096];
    int n = readSome(buf, sizeof buf);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Lingering for zero seconds makes the later close() send a reset instead of an orderly end.
void ServerConn::resetOnClose() {
    struct linger l {};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Blocks until the peer closes or the read fails, so the script must be sure that the client will
// finish.
std::string ServerConn::drain() {
    std::string data = std::move(pending_);
    pending_.clear();
    char buf[4096];
    int n;
    while ((n = readSome(buf, sizeof buf)) > 0) data.append(buf, (size_t)n);
    return data;
}

void ServerConn::stall() {
    std::unique_lock<std::mutex> lock(server_->mu_);
    // Keeps the connection open and silent until the destructor runs. The predicate covers a stop
    // flag set before the wait begins.
    server_->cv_.wait(lock, [&] { return server_->stopping_; });
}

std::string ServerConn::sni() const {
    const char *name = ssl_ ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
    return name ? name : "";
}

TestServer::TestServer(ServerOptions options, Script script) : options_(std::move(options)), script_(std::move(script)) {
    int family = options_.ipv6 ? AF_INET6 : AF_INET;
    listenFd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return;
    // Set before listen(), so that accepted sockets inherit the size from the start of their
    // handshake.
    if (options_.recvBuffer) setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &options_.recvBuffer, sizeof(int));
    // So that a later server can take over the port while this one's closed
    // connections linger.
    int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage addr{};
    socklen_t len;
    if (options_.ipv6) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(&addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        a6->sin6_port = htons(options_.port);
        len = sizeof *a6;
    } else {
        auto *a4 = reinterpret_cast<sockaddr_in *>(&addr);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a4->sin_port = htons(options_.port);
        len = sizeof *a4;
    }
    // With port 0 the kernel picks a free port, and getsockname reads back which one.
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(listenFd_);
        // After a failed setup no thread is started, and -1 keeps the destructor from closing the
        // descriptor again.
        listenFd_ = -1;
        return;
    }
    port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port
                                : reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
    if (options_.tls) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, options_.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, options_.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            close(listenFd_);
            listenFd_ = -1;
            return;
        }
    }
    thread_ = std::thread([this] { run(); });
}

void TestServer::run() {
    // Writes to a client that has gone must not end the test program.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    // Needed for TLS, since SSL_write has no counterpart to the MSG_NOSIGNAL used for plain
    // sockets. The mask applies to this thread only.
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Checked under the same lock that publishes activeFd_: either the destructor sees
            // this descriptor and shuts it down, or this thread sees the flag and leaves.
            if (stopping_) {
                if (fd >= 0) close(fd);
                return;
            }
            activeFd_ = fd;
        }
        if (fd < 0) continue;
        SSL *ssl = nullptr;
        bool ok = true;
        if (ctx_) {
            ssl = SSL_new(ctx_);
            ok = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
            if (!ok) {
                std::lock_guard<std::mutex> lock(mu_);
                ++failedHandshakes_;
            }
        }
        if (ok) {
            ServerConn conn(this, fd, ssl);
            // Runs on the server thread, so further clients wait in the listen queue until the
            // script returns.
            script_(conn);
        }
        SSL_free(ssl);
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Cleared before close(), so the destructor cannot shut down a descriptor number that
            // has been reused.
            activeFd_ = -1;
        }
        close(fd);
    }
}

TestServer::~TestServer() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
            // Wakes a script blocked in a read or write on this connection; notify_all below wakes
            // one in stall().
            if (activeFd_ >= 0) shutdown(activeFd_, SHUT_RDWR);
        }
        cv_.notify_all();
        shutdown(listenFd_, SHUT_RDWR);
        // The thread uses the listening socket and the TLS context, so both are released only
        // after it has ended.
        thread_.join();
    }
    if (listenFd_ >= 0) close(listenFd_);
    SSL_CTX_free(ctx_);
}

std::vector<std::string> TestServer::requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

int TestServer::failedHandshakes() {
    std::lock_guard<std::mutex> lock(mu_);
    return failedHandshakes_;
}

}  // namespace testsupport
