// Loopback listeners and one connection's byte stream, plain or TLS.
#pragma once

#include <cstddef>
#include <string>

#include <openssl/ssl.h>

namespace vrexsim::detail {

// A listening socket on addr:port (port 0: the kernel chooses). Throws.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener(const std::string &addr, int port);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
};

// The server's TLS settings, loaded once. Throws when the files are unusable.
class TlsContext {
public:
    TlsContext(const std::string &certFile, const std::string &keyFile);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;
    SSL_CTX *get() const { return ctx_; }

private:
    SSL_CTX *ctx_ = nullptr;
};

// An accepted connection. Owns the descriptor.
class Stream {
public:
    Stream(int fd, SSL_CTX *tls);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    bool handshake();  // a no-op for plain connections
    // Bytes read, 0 at the end of the stream, -1 on an error.
    long read(char *buf, std::size_t n);
    bool writeAll(const std::string &data);
    // After the reply: end our side and let the peer read to its end, so that
    // unread request bytes do not turn the close into a reset.
    void finish();
    // Ends the stream so that a blocked read returns (any thread may call it).
    void cut();
    int fd() const { return fd_; }

private:
    int fd_;
    bool tls_;
    SSL *ssl_ = nullptr;
};

// Buffered reading of lines and fixed-length blocks from a stream.
class Reader {
public:
    explicit Reader(Stream &s) : s_(s) {}
    // One line without its CR LF (or bare LF); false at the end, on an error
    // or when the line is longer than max.
    bool line(std::string &out, std::size_t max);
    // Exactly n bytes; false when the stream ends first.
    bool exact(std::size_t n, std::string &out);

private:
    bool fill();
    Stream &s_;
    std::string buf_;
    std::size_t pos_ = 0;
};

// The OpenSSL error queue as text, for start-up failures.
std::string tlsErrorText();

}  // namespace vrexsim::detail
