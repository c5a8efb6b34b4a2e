// TLS for the client's connections: one-time library set-up, the trusted CA
// settings, and the client handshake with verification of the peer.
#pragma once

#include <stddef.h>

#include "apiclient/sockerr.h"

struct ssl_st;
struct ssl_ctx_st;

#ifdef __cplusplus
extern "C" {
#endif

// The trusted CA file and directory settings (foundation/settings.h) are read
// once, when TLS is first used. Without either the system's default trust
// store is used.

// What one TLS connect needs and what it reports back.
typedef struct shttpc_tls_settings {
    const char *ca_file;       // trusted CA file; with ca_dir both null: the client's setting
    const char *ca_dir;        // trusted CA directory
    const char *host;          // the name or address the peer's certificate must carry
    char verify_error[256];    // why the peer was not accepted; empty when no such reason
} shttpc_tls_settings;

// Sets up the TLS library once per process; concurrent callers wait for the
// first. 1 when usable.
int kestro_tls_init(void);

// Drops the kept TLS context and every kept session (the client shuts down);
// connections still open keep what they use. The next connection starts
// afresh.
void kestro_tls_forget(void);
// kestro_tls_forget, then frees the shared state itself; for the library's
// unload, when no thread uses TLS any more.
void kestro_tls_release(void);
// Replaces the client's trusted CA file and directory (null: none).
// 1, or 0 when memory ran out.
int kestro_tls_set_trusted_ca(const char *file, const char *dir);

// Runs the client handshake on the connected socket fd, bounded by deadline
// (null: no limit; the socket must then be blocking). The context and session
// are handed out as soon as they exist, also on failure, for the caller to
// free. 0, or -1 with the socket error set (10061 for a set-up failure, 10060
// on time-out, else the TLS library's error code) and, where the peer was
// refused, settings->verify_error filled.
int shttpc_connect_ssl(int fd, const shttpc_deadline *deadline, shttpc_tls_settings *settings,
                       struct ssl_ctx_st **ctx, struct ssl_st **ssl);

// The TLS library's error code for a session step that returned rc. A peer
// that closes the connection mid-record is a failed system call (5), however
// the library version at hand files it.
int shttpc_tls_error(struct ssl_st *ssl, int rc);

#ifdef __cplusplus
}
#endif
