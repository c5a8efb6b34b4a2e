// The client's HTTP transport: one HTTP/1.1 POST with Basic authentication
// over a connection of shttpc.h, leaving the connection at the reply body;
// and the failure texts and numbers shared with the daemon-socket transport.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "apiclient/shttpc.h"

#ifdef __cplusplus
extern "C" {
#endif

// A URL taken apart: every text is a view into one owned copy.
typedef struct kestro_http_url {
    char *copy;             // owned (wsifree)
    int bracketed;          // host was written in square brackets
    int https;              // scheme named https (TLS is chosen by the caller)
    const char *user;       // null when absent
    const char *password;   // null when absent
    const char *host;       // without brackets
    uint16_t port;          // 80 or 443 unless given
    const char *path;       // after the first "/" that follows the host; "" when none
} kestro_http_url;

// 0, -22 for a URL the client cannot use, -12 when memory runs out.
int kestro_http_parse_url(const char *url, kestro_http_url *out);
void kestro_http_url_free(kestro_http_url *url);

// Reply headers of a 200 reply: names matched without regard to ASCII case,
// a repeated name keeping the last value.
typedef struct kestro_http_headers kestro_http_headers;
const char *kestro_http_header(const kestro_http_headers *headers, const char *name);
// The Content-Length value, or -1 when absent or not a decimal number.
long long kestro_http_content_length(const kestro_http_headers *headers);
void kestro_http_headers_free(kestro_http_headers *headers);

// Opens a connection for the URL, with TLS when tls is 1, each connect, read
// and write bounded by timeout_sec (0: no limit). 0 and *conn set; else the
// failure number (-22 unusable URL, the resolver's error, or the socket error)
// and, when the peer's certificate was refused, the reason in verify_text.
int kestro_http_open(const char *url, int tls, int timeout_sec, shttpc_conn **conn, char *verify_text,
                     size_t verify_size);

// Sends one POST of body to the URL's path and reads the reply's status line
// (and, for 200, its headers into *headers). The HTTP status; -12 when memory
// runs out; 500 when the request cannot be sent or the reply header read.
int kestro_http_post(shttpc_conn *conn, const char *url, const char *user, const char *password, const char *body,
                     size_t len, kestro_http_headers **headers);

// Failure texts: "<transport> - <status text>", "... (<detail>)" when
// has_detail, "<transport> - failed, status code = <status>" for a status
// without a text; at most 255 characters.
void kestro_http_status_reason(char *buf, size_t size, const char *transport, long status, int detail,
                               int has_detail);
// The failure number of a status.
int kestro_http_status_errno(long status);

// The outcome of a failed exchange, for the failed results element.
typedef struct kestro_http_failure {
    int err;
    char reason[256];
} kestro_http_failure;

// The whole exchange of one request: copies the credentials, opens the
// connection and posts the envelope. 1 with *conn positioned at the reply
// body and *headers holding the reply headers (both the caller's); 0 with
// *failure filled and nothing left open.
int kestro_http_exchange(const char *url, int tls, int timeout_sec, const char *user, const char *password,
                         const char *envelope, size_t len, shttpc_conn **conn, kestro_http_headers **headers,
                         kestro_http_failure *failure);

#ifdef __cplusplus
}
#endif
