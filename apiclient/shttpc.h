// The client's connection layer: a TCP socket, optionally inside a TLS
// session, with one time-out that bounds each connect, read and write.
#pragma once

#include <stddef.h>
#include <sys/socket.h>

#include "apiclient/sockerr.h"
#include "apiclient/tls.h"

struct addrinfo;
struct sockaddr_in;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct shttpc_conn {
    int ssl_flag;          // 0 plain, 1 TLS; any other value fails every operation with 10060
    int sock;              // -1 when none
    struct ssl_st *ssl;    // the TLS session once the handshake has started
    struct ssl_ctx_st *ctx;
    int timeout_ms;        // 0: blocking, without limit
    // Bytes read ahead for shttpc_read_byte and not yet handed out; reads
    // hand them out before they read the socket again.
    size_t ahead_at, ahead_len;
    char ahead[4096];
} shttpc_conn;

// A connection with an IPv4 TCP socket; null when memory or sockets run out.
// A negative time-out is taken as 0.
shttpc_conn *shttpc_new(int ssl_flag, int timeout_ms);
// A connection with a TCP socket of the address's family (IPv4 for an
// unspecified one, or IPv6); null for any other family.
shttpc_conn *shttpc_new_ipv6(int ssl_flag, int timeout_ms, const struct addrinfo *addr);

// 0, or -1 with the socket error set. With TLS, shttpc_connect checks the
// peer's certificate against the dotted address it connects to.
int shttpc_connect(shttpc_conn *conn, const struct sockaddr_in *addr);
int shttpc_connect_ipv6(shttpc_conn *conn, const struct addrinfo *addr, shttpc_tls_settings *tls);

// Bytes read, 0 when the peer has closed, -1 on failure (socket error set).
int shttpc_read(shttpc_conn *conn, void *buf, size_t size);
// The next byte (0 to 255), read ahead in blocks so that a header read line
// by line costs a read per block rather than per byte; -1 on failure (socket
// error set) or when the peer has closed. Later reads continue after it.
int shttpc_read_byte(shttpc_conn *conn);
// len when all was written; fewer on a time-out (socket error 10060); -1 on failure.
int shttpc_write(shttpc_conn *conn, const void *data, size_t len);

int shttpc_setsockopt(shttpc_conn *conn, int level, int option, const void *value, socklen_t len);

// Frees the TLS session and context, closes the socket and frees the
// connection. No TLS close notification is sent. Null is ignored.
void shttpc_close(shttpc_conn *conn);

#ifdef __cplusplus
}
#endif
