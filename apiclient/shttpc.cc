// The client's connection layer over BSD sockets, with TLS from tls.cc.
#include "apiclient/shttpc.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <unistd.h>

#include <climits>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "apiclient/kestro_log.h"

namespace {

// Opens, reads, writes and closes stream sockets, plain or under TLS, with an optional time limit.
// A connection is created, connected, used and then closed, which also releases its TLS objects.
// With a timeout the socket is non-blocking and each operation waits against a deadline; a timeout
// of 0 makes it block. Byte-wise reads fill a read-ahead buffer that block reads empty first, so
// the two can be mixed without losing or reordering data. Reads and writes that fail give -1 and
// leave the cause in the shared error code.
bool validFlag(const shttpc_conn *c) { return c && (c->ssl_flag == 0 || c->ssl_flag == 1) && c->sock >= 0; }

int fail(int err) {
    shttpc_set_error(err);
    return -1;
}

// A finished read or write leaves no stale would-block behind it.
int succeeded(int count) {
    shttpc_set_error(0);
    return count;
}

shttpc_conn *newConn(int sslFlag, int timeoutMs, int family) {
    // Zeroed memory matters: the null TLS pointers let shttpc_close handle a connection that never
    // got that far, and the read-ahead buffer starts out empty.
    auto *c = static_cast<shttpc_conn *>(wsicalloc(1, sizeof(shttpc_conn)));
    if (!c) {
        // Out of memory (12), so the caller does not report a refused connection.
        shttpc_set_error(12);
        return nullptr;
    }
    c->ssl_flag = sslFlag;
    // A negative timeout becomes 0, which means blocking without a limit.
    c->timeout_ms = timeoutMs < 0 ? 0 : timeoutMs;
    c->sock = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (c->sock < 0) {
        // errno is translated before wsifree gets a chance to change it.
        shttpc_set_error_from_errno();
        wsifree(c);
        return nullptr;
    }
    return c;
}

bool setBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// The socket's pending error, translated; fallback when it cannot be read.
int pendingError(int fd, int fallback) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the result has to be used from this one call.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fallback;
    return err ? shttpc_translate_errno(err) : 0;
}

// Waits for a started connect to finish.
int shttpc_get_connect_error(int fd, const shttpc_deadline *deadline) {
    int rc = shttpc_wait(fd, SHTTPC_WAIT_WRITE, deadline);
    if (rc != 1) return -1;
    // A writable socket only shows that the connect has ended, not that it succeeded; the pending
    // error tells which.
    int err = pendingError(fd, SHTTPC_ECONNREFUSED);
    return err ? fail(err) : 0;
}

int connectAddr(shttpc_conn *c, const struct sockaddr *addr, socklen_t len, shttpc_tls_settings *tls) {
    if (!validFlag(c) || !addr) return fail(SHTTPC_ETIMEDOUT);
    // One deadline covers both the connect and the TLS handshake: with a timeout of 5000 ms, a
    // connect that takes 2000 ms leaves 3000 ms for the handshake.
    shttpc_deadline deadline = shttpc_deadline_after(c->timeout_ms);
    if (!setBlocking(c->sock, c->timeout_ms == 0)) return fail(shttpc_set_error_from_errno());
    if (connect(c->sock, addr, len) != 0) {
        int err = shttpc_set_error_from_errno();
        if (c->timeout_ms == 0) {
            kestro_trace("shttpc_connect::connect error, errno=%d", err);
            return -1;
        }
        // These three codes mean that the connect is still under way. That includes EINTR, after
        // which the system carries on connecting, so the code waits for the outcome instead of
        // calling connect again.
        if (err != SHTTPC_EINTR && err != SHTTPC_EWOULDBLOCK && err != SHTTPC_EINPROGRESS) return -1;
        if (shttpc_get_connect_error(c->sock, &deadline) != 0) return -1;
    }
    if (c->ssl_flag != 1) return 0;
    if (!tls) return fail(SHTTPC_ECONNREFUSED);
    return shttpc_connect_ssl(c->sock, &deadline, tls, &c->ctx, &c->ssl) == 0 ? 0 : -1;
}

// One TLS read or write step: bytes moved, or -1 and what to wait for
// (0: give up, error set).
template <typename Op>
int tlsStep(shttpc_conn *c, Op op, int *waitFor) {
    *waitFor = 0;
    // SSL_get_error consults the thread's error queue, so an entry left by earlier work could be
    // taken for this step's failure. errno is cleared for the same reason, as it is tested for
    // EINTR below.
    ERR_clear_error();
    errno = 0;
    int rc;
    {
        // The TLS library does its own socket writes, without the MSG_NOSIGNAL that the plain send
        // passes, so SIGPIPE is dealt with around the operation.
        shttpc::SigpipeGuard guard;
        rc = op();
    }
    if (rc > 0) return rc;
    int code = shttpc_tls_error(c->ssl, rc);
    // The peer closed the TLS stream in order. A read passes this 0 on as end of data, while a
    // write treats it as a failure because waitFor is still 0.
    if (code == SSL_ERROR_ZERO_RETURN) return 0;
    if (code == SSL_ERROR_SYSCALL && errno == EINTR) {
        *waitFor = -1;  // repeat at once
        return -1;
    }
    if (c->timeout_ms != 0 && code == SSL_ERROR_WANT_READ) *waitFor = SHTTPC_WAIT_READ;
    else if (c->timeout_ms != 0 && code == SSL_ERROR_WANT_WRITE) *waitFor = SHTTPC_WAIT_WRITE;
    else shttpc_set_error(code);
    return -1;
}

}  // namespace

extern "C" shttpc_conn *shttpc_new(int ssl_flag, int timeout_ms) { return newConn(ssl_flag, timeout_ms, AF_INET); }

extern "C" shttpc_conn *shttpc_new_ipv6(int ssl_flag, int timeout_ms, const struct addrinfo *addr) {
    // A null address or an unspecified family falls back to IPv4.
    int family = addr ? addr->ai_family : AF_UNSPEC;
    if (family == AF_UNSPEC) family = AF_INET;
    if (family != AF_INET && family != AF_INET6) {
        kestro_log(KESTRO_LOG_ERROR, "shttpc_new_ipv6::Unknown adrress family = %d", family);
        return nullptr;
    }
    return newConn(ssl_flag, timeout_ms, family);
}

extern "C" int shttpc_connect(shttpc_conn *c, const struct sockaddr_in *addr) {
    char host[INET_ADDRSTRLEN] = "";
    if (addr) inet_ntop(AF_INET, &addr->sin_addr, host, sizeof host);
    shttpc_tls_settings tls{};
    // There is no host name at this point, so the TLS settings carry the numeric form of the
    // address.
    tls.host = host;
    return connectAddr(c, reinterpret_cast<const struct sockaddr *>(addr), sizeof(struct sockaddr_in), &tls);
}

extern "C" int shttpc_connect_ipv6(shttpc_conn *c, const struct addrinfo *addr, shttpc_tls_settings *tls) {
    if (!addr) return fail(SHTTPC_ETIMEDOUT);
    return connectAddr(c, addr->ai_addr, addr->ai_addrlen, tls);
}

extern "C" int shttpc_read(shttpc_conn *c, void *buf, size_t size) {
    if (!validFlag(c) || !buf) return fail(SHTTPC_ETIMEDOUT);
    if (size > INT_MAX) size = INT_MAX;
    // Bytes left over from shttpc_read_byte go out first, without touching the socket. With 10
    // left, a request for 4 returns 4 and keeps 6, and a request for 8192 returns just 10, so a
    // short count does not mean the end of the data.
    if (c->ahead_at < c->ahead_len) {
        size_t n = c->ahead_len - c->ahead_at;
        if (n > size) n = size;
        memcpy(buf, c->ahead + c->ahead_at, n);
        c->ahead_at += n;
        return succeeded((int)n);
    }
    // The time limit applies to this call alone; a body read in many calls gets the full timeout
    // for each.
    shttpc_deadline deadline = shttpc_deadline_after(c->timeout_ms);
    for (;;) {
        int waitFor = 0;
        if (c->ssl_flag == 1) {
            if (!c->ssl) return fail(SHTTPC_ETIMEDOUT);
            int n = tlsStep(c, [&] { return SSL_read(c->ssl, buf, (int)size); }, &waitFor);
            if (n >= 0) return succeeded(n);
        } else {
            ssize_t n = recv(c->sock, buf, size, 0);
            if (n >= 0) return succeeded((int)n);
            int err = shttpc_set_error_from_errno();
            if (err == SHTTPC_EINTR) continue;
            if (c->timeout_ms == 0 || (err != SHTTPC_EWOULDBLOCK && err != SHTTPC_EINPROGRESS)) return -1;
            waitFor = SHTTPC_WAIT_READ;
        }
        if (waitFor == 0) return -1;
        // A waitFor of -1 skips the wait and repeats the interrupted TLS step at once.
        if (waitFor > 0 && shttpc_wait(c->sock, waitFor, &deadline) != 1) return -1;
    }
}

extern "C" int shttpc_read_byte(shttpc_conn *c) {
    if (c && c->ahead_at >= c->ahead_len) {
        // The buffer is used up here, so shttpc_read skips its read-ahead branch and fills the
        // buffer from the connection. End of data and failure both give -1 to the caller.
        int n = shttpc_read(c, c->ahead, sizeof c->ahead);
        if (n <= 0) return -1;
        c->ahead_at = 0;
        c->ahead_len = (size_t)n;
    }
    if (!validFlag(c)) return fail(SHTTPC_ETIMEDOUT);
    // The cast keeps bytes within 0 to 255, so a 0xFF byte cannot be confused with the -1 result.
    return (unsigned char)c->ahead[c->ahead_at++];
}

extern "C" int shttpc_write(shttpc_conn *c, const void *data, size_t len) {
    if (!validFlag(c) || (!data && len)) return fail(SHTTPC_ETIMEDOUT);
    // The count is returned as an int, so a longer buffer is written only up to INT_MAX bytes.
    if (len > INT_MAX) len = INT_MAX;
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    shttpc_deadline deadline = shttpc_deadline_after(c->timeout_ms);
    while (done < len) {
        int waitFor = 0;
        if (c->ssl_flag == 1) {
            if (!c->ssl) return fail(SHTTPC_ETIMEDOUT);
            // After a wait, done is unchanged, so the step is repeated with the same pointer and
            // length, as SSL_write requires of a retry.
            int n = tlsStep(c, [&] { return SSL_write(c->ssl, p + done, (int)(len - done)); }, &waitFor);
            if (n > 0) {
                done += (size_t)n;
                continue;
            }
            if (waitFor == 0) {
                kestro_log(KESTRO_LOG_ERROR, "shttpc_write::send failed, errcode=%d %d", shttpc_get_error(), errno);
                return -1;
            }
        } else {
            ssize_t n = send(c->sock, p + done, len - done, MSG_NOSIGNAL);
            if (n >= 0) {
                done += (size_t)n;
                continue;
            }
            int err = shttpc_set_error_from_errno();
            if (err == SHTTPC_EINTR) continue;
            if (c->timeout_ms == 0 || (err != SHTTPC_EWOULDBLOCK && err != SHTTPC_EINPROGRESS)) return -1;
            waitFor = SHTTPC_WAIT_WRITE;
        }
        if (waitFor > 0) {
            int rc = shttpc_wait(c->sock, waitFor, &deadline);
            // Callers must compare the result with len: if 600 of 1000 bytes were taken by the
            // deadline, this returns 600, and it can also return 0.
            if (rc == 0) return (int)done;  // timed out: what was taken so far
            if (rc < 0) {
                kestro_log(KESTRO_LOG_ERROR, "shttpc_write: socket select error=%d", shttpc_get_error());
                return -1;
            }
        }
    }
    return succeeded((int)done);
}

extern "C" int shttpc_setsockopt(shttpc_conn *c, int level, int option, const void *value, socklen_t len) {
    if (!validFlag(c)) return fail(SHTTPC_ETIMEDOUT);
    int rc = setsockopt(c->sock, level, option, value, len);
    if (rc != 0) shttpc_set_error_from_errno();
    return rc;
}

extern "C" void shttpc_close(shttpc_conn *c) {
    if (!c) return;
    if (c->ssl) {
        // The exchange is over and no close notification is sent; a finished
        // handshake still leaves its session resumable (the TLS library would
        // otherwise take the missing notification for a broken session).
        // Sessions of failed handshakes and fatal alerts are discarded by the
        // library itself.
        if (SSL_is_init_finished(c->ssl)) SSL_set_shutdown(c->ssl, SSL_SENT_SHUTDOWN);
        SSL_free(c->ssl);
    }
    if (c->ctx) SSL_CTX_free(c->ctx);
    // The socket is closed after the TLS objects that work on it are released.
    if (c->sock >= 0) close(c->sock);
    wsifree(c);
}
