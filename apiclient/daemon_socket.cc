// The daemon-socket transport: connection, request and reply framing, and the
// failure outcomes with their texts and numbers.
#include "apiclient/daemon_socket.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "apiclient/http.h"

namespace {

constexpr char kTransportName[] = "VSM";
constexpr size_t kRequestHeaderMax = 127;
constexpr size_t kReplyLineMax = 128;

enum {
    kStatusOk = 200,
    kCantAllocRequest = 553,
    kCantConnect = 554,
    kBadContentLength = 556,
    kBadStatusLine = 557,
    kCantEncode = 558,
    kCantReadLine1 = 559,
    kCantReadLine2 = 560,
    kCantReadLine3 = 561,
    kCantWriteHeaders = 562,
    kCantWritePayload = 563,
    kDropped = 565,
};

// A positive socket error number for a failed connection step.
int socketError() {
    int err = shttpc_get_error();
    return err > 0 ? err : 11;
}

// Reads one reply line up to its line feed; the carriage return before it is
// dropped. The socket is read in blocks: the bytes past the header wait in
// the connection and are handed out first to the body's reads, which stop at
// the content length all the same. The length, or -1 when the read fails or
// the line is longer than the protocol allows. The peer closing ends the line.
int readLine(shttpc_conn *conn, char *line) {
    size_t n = 0;
    for (;;) {
        shttpc_set_error(0);
        int c = shttpc_read_byte(conn);
        // A closed connection reads as -1 too, but leaves no socket error.
        if (c < 0 && shttpc_get_error() != 0) return -1;
        if (c < 0 || c == '\n') break;
        if (n == kReplyLineMax - 1) return -1;
        line[n++] = (char)c;
    }
    if (n > 0 && line[n - 1] == '\r') --n;
    line[n] = '\0';
    return (int)n;
}

// Reads "<prefix> <decimal>" as sscanf would, but refuses a number that does
// not fit an int instead of leaving it undefined.
bool readNumber(const char *line, const char *prefix, int *out) {
    size_t n = strlen(prefix);
    if (strncmp(line, prefix, n) != 0) return false;
    const char *p = line + n;
    while (isspace((unsigned char)*p)) ++p;
    char *end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = (int)v;
    return true;
}

// Credentials go on header lines of their own: a line break in them would
// forge further lines.
bool isHeaderSafe(const char *text) { return !strpbrk(text, "\r\n"); }

kestro_elem *failure(int status, int detail, bool hasDetail) {
    char reason[256];
    kestro_http_status_reason(reason, sizeof reason, kTransportName, status, detail, hasDetail ? 1 : 0);
    return kestro::failedResults(reason, kestro_http_status_errno(status));
}

}  // namespace

extern "C" {

int kestro_vsm_socket_open(const char *user, const char *password, const char *host, int port,
                           int timeout_sec, shttpc_conn **conn) {
    *conn = nullptr;
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    // No name resolution on this transport.
    if (!host || inet_pton(AF_INET, host, &addr.sin_addr) != 1) return -2;
    addr.sin_port = htons((uint16_t)port);

    int timeoutMs = timeout_sec > INT_MAX / 1000 ? INT_MAX : timeout_sec * 1000;
    shttpc_conn *c = shttpc_new(0, timeoutMs);
    if (!c) {
        printf("kestro_vsm_socket_open(): shttpc_new() returns failure\n");
        return -socketError();
    }
    int rc = shttpc_connect(c, &addr);
    if (rc != 0) {
        int err = socketError();
        printf("kestro_vsm_socket_open(): shttpc_connect() returns %d\n", rc);
        shttpc_close(c);
        return -err;
    }
    int one = 1;
    rc = shttpc_setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (rc != 0) printf("kestro_vsm_socket_open(): shttpc_setsockopt() returns %d\n", rc);
    *conn = c;
    return 0;
}

int kestro_vsm_exchange(shttpc_conn *conn, const char *user, const char *password, const char *envelope,
                        size_t length, long long *contentLength) {
    if (!user) user = "";
    if (!password) password = "";
    if (!isHeaderSafe(user) || !isHeaderSafe(password)) return kCantEncode;
    char header[kRequestHeaderMax + 1];
    int n = snprintf(header, sizeof header, "ULDARI-D/1.0\r\nUser: %s\r\nPassword: %s\r\nContent-length: %zu\r\n\r\n",
                     user, password, length);
    // A cut header would send wrong credentials or a wrong length.
    bool fits = n > 0 && (size_t)n < sizeof header;
    int written = fits ? shttpc_write(conn, header, (size_t)n) : 0;
    explicit_bzero(header, sizeof header);
    if (!fits) return kCantEncode;
    if (written != n) return kCantWriteHeaders;
    if (shttpc_write(conn, envelope, length) != (int)length) return kCantWritePayload;

    char line[kReplyLineMax];
    int status = 0;
    n = readLine(conn, line);
    if (n < 0) return kCantReadLine1;
    if (n == 0) return kDropped;
    if (!readNumber(line, "ULDARI-D/1.0", &status)) return kBadStatusLine;
    if (status != kStatusOk) return status;

    int len = 0;
    n = readLine(conn, line);
    if (n < 0) return kCantReadLine2;
    if (n == 0) return kDropped;
    if (!readNumber(line, "Content-length:", &len) || len < 0) return kBadContentLength;

    // The reply header ends with an empty line; anything else there leaves
    // the reply misaligned.
    if (readLine(conn, line) != 0) return kCantReadLine3;
    *contentLength = len;
    return kStatusOk;
}

kestro_elem *kestro_daemon_invoke(kestro_server *server, kestro_elem *request) {
    kestro::Envelope env;
    kestro::buildEnvelope(server, request, &env);
    if (env.failure != kestro::Envelope::kNone)
        return failure(env.failure == kestro::Envelope::kTextForm ? kCantEncode : kCantAllocRequest, 0, false);

    if (kestro::startTrace()) {
        char *shown = kestro::traceEnvelope(server, request);
        fprintf(stderr, "KESTRO_SERVER_INVOKE_ELEM:\nXML=::%s::\n\n", shown ? shown : "");
        wsifree(shown);
    }

    if (!server->conn) {
        int rc = kestro_vsm_socket_open(server->user, server->password, server->host, server->port,
                                        server->timeout_sec, &server->conn);
        if (rc < 0) return failure(kCantConnect, -rc, true);
    }
    long long contentLength = -1;
    int status = kestro_vsm_exchange(server->conn, server->user, server->password, env.text, env.length,
                                     &contentLength);
    kestro_elem *results = status == kStatusOk ? kestro::readResults(server->conn, contentLength)
                                               : failure(status, 0, false);
    kestro_daemon_close(server);
    return results;
}

void kestro_daemon_close(kestro_server *server) {
    if (!server || !server->conn) return;
    shttpc_close(server->conn);
    server->conn = nullptr;
}

}  // extern "C"
