// Sockets and TLS for the simulator's listeners.
#include "net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <openssl/err.h>

namespace vrexsim::detail {
namespace {

// A client that stops talking must not hold its thread for ever.
constexpr int kIoTimeoutSec = 60;

// Opens listening sockets, loads the TLS settings and moves bytes over accepted connections. A
// Stream hides whether its connection is plain or TLS: handshake() comes first, then reads and
// writes, then finish(). A Reader sits on a Stream and keeps the bytes received beyond the last
// line or block, so one Reader has to serve a connection's whole input. Start-up failures throw;
// failures on a connection come back as return values.
std::runtime_error sysError(const std::string &what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

// Empties the calling thread's OpenSSL queue, oldest error first, so the next failure does not
// report these again.
std::string tlsErrorText() {
    std::string out;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? "unknown TLS error" : out;
}

Listener::Listener(const std::string &addrText, int wanted) {
    std::string addr = addrText == "localhost" ? "127.0.0.1" : addrText;
    sockaddr_storage ss{};
    socklen_t len;
    int family;
    if (auto *a4 = reinterpret_cast<sockaddr_in *>(&ss); inet_pton(AF_INET, addr.c_str(), &a4->sin_addr) == 1) {
        family = a4->sin_family = AF_INET;
        a4->sin_port = htons(static_cast<uint16_t>(wanted));
        len = sizeof *a4;
    } else if (auto *a6 = reinterpret_cast<sockaddr_in6 *>(&ss); inet_pton(AF_INET6, addr.c_str(), &a6->sin6_addr) == 1) {
        family = a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(static_cast<uint16_t>(wanted));
        len = sizeof *a6;
    } else {
        throw std::runtime_error("not an IP address: " + addrText);
    }
    // Checked before the socket exists, so nothing has to be closed. Without it 65536 would be
    // cast to port 0 and the kernel would choose.
    if (wanted < 0 || wanted > 65535) throw std::runtime_error("port out of range: " + std::to_string(wanted));
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw sysError("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || ::listen(fd, 128) != 0) {
        // The error text is built before close(), which may change errno. The descriptor is closed
        // by hand because a constructor that throws gets no destructor call.
        auto err = sysError("bind " + addr + " port " + std::to_string(wanted));
        ::close(fd);
        throw err;
    }
    // Asks the socket for its port, since with wanted 0 the number is known only after bind.
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &blen);
    port = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port)
                             : ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
}

Listener::~Listener() {
    if (fd >= 0) ::close(fd);
}

TlsContext::TlsContext(const std::string &certFile, const std::string &keyFile) {
    if (certFile.empty() || keyFile.empty()) throw std::runtime_error("HTTPS needs a certificate and a key file");
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) throw std::runtime_error("cannot create the TLS context: " + tlsErrorText());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx_, SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx_) != 1) {
        // The reason is collected before the context is freed, again by hand because the
        // destructor will not run.
        std::string why = tlsErrorText();
        SSL_CTX_free(ctx_);
        throw std::runtime_error("cannot load the certificate " + certFile + " and key " + keyFile + ": " + why);
    }
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

Stream::Stream(int fd, SSL_CTX *tls) : fd_(fd), tls_(tls != nullptr) {
    // When the time runs out, a blocked recv or send fails and read() or writeAll() reports an
    // error.
    timeval tv{kIoTimeoutSec, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (tls) {
        // If SSL_new fails, ssl_ stays null while tls_ is true, and handshake() then refuses the
        // connection.
        ssl_ = SSL_new(tls);
        if (ssl_) SSL_set_fd(ssl_, fd_);
    }
}

Stream::~Stream() {
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
}

bool Stream::handshake() {
    if (!tls_) return true;
    if (!ssl_) return false;  // never fall back to plain text on a TLS port
    int rc = SSL_accept(ssl_);
    ERR_clear_error();
    return rc == 1;
}

long Stream::read(char *buf, std::size_t n) {
    if (ssl_) {
        size_t got = 0;
        if (SSL_read_ex(ssl_, buf, n, &got) == 1) return static_cast<long>(got);
        // SSL_get_error looks at the error queue, so the queue is cleared only afterwards. The
        // peer's orderly TLS close gives 0, any other failure -1.
        int e = SSL_get_error(ssl_, 0);
        ERR_clear_error();
        return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
        ssize_t r = ::recv(fd_, buf, n, 0);
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

bool Stream::writeAll(const std::string &data) {
    size_t off = 0;
    while (off < data.size()) {
        if (ssl_) {
            size_t put = 0;
            if (SSL_write_ex(ssl_, data.data() + off, data.size() - off, &put) != 1) {
                ERR_clear_error();
                return false;
            }
            off += put;
        } else {
            // send may take only a part: of 10000 bytes it may accept 6000, and the next round
            // offers the 4000 from offset 6000. MSG_NOSIGNAL turns a closed peer into an error
            // instead of SIGPIPE.
            ssize_t w = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            off += static_cast<size_t>(w);
        }
    }
    return true;
}

void Stream::finish() {
    if (ssl_) {
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_WR);
    // Draining ends at the peer's end or an error, after one second of silence, or once 1 MiB has
    // been thrown away. The bytes are read raw, as nobody needs them decrypted.
    timeval tv{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char sink[4096];
    for (size_t total = 0; total < (1u << 20);) {
        ssize_t r = ::recv(fd_, sink, sizeof sink, 0);
        if (r <= 0) break;
        total += static_cast<size_t>(r);
    }
}

// Shuts down without closing: the descriptor number stays taken until the destructor, so it cannot
// be reused while another thread still reads from it.
void Stream::cut() { ::shutdown(fd_, SHUT_RDWR); }

bool Reader::fill() {
    // The buffer is emptied only once all of it has been consumed; otherwise new bytes go behind
    // the unread ones.
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    char tmp[8192];
    long r = s_.read(tmp, sizeof tmp);
    if (r <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(r));
    return true;
}

bool Reader::line(std::string &out, std::size_t max) {
    for (;;) {
        size_t nl = buf_.find('\n', pos_);
        if (nl != std::string::npos) {
            // The extra byte leaves room for a CR. With max 10, ten characters and a CR measure 11
            // and pass; eleven characters without a CR pass here but fail the size check below.
            if (nl - pos_ > max + 1) return false;
            out.assign(buf_, pos_, nl - pos_);
            if (!out.empty() && out.back() == '\r') out.pop_back();
            pos_ = nl + 1;
            return out.size() <= max;
        }
        // Stops a line that never ends from growing the buffer without limit.
        if (buf_.size() - pos_ > max + 1) return false;
        if (!fill()) return false;
    }
}

// Takes what line() left in the buffer before reading more, and leaves bytes beyond n for the next
// call. With n 0 it succeeds without reading; on false, out holds what had arrived.
bool Reader::exact(std::size_t n, std::string &out) {
    out.clear();
    while (out.size() < n) {
        if (pos_ == buf_.size() && !fill()) return false;
        size_t take = std::min(n - out.size(), buf_.size() - pos_);
        out.append(buf_, pos_, take);
        pos_ += take;
    }
    return true;
}

}  // namespace vrexsim::detail
