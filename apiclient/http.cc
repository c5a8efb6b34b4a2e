// The client's HTTP transport and the failure texts of its exchanges.
#include "apiclient/http.h"

#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <climits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "apiclient/kestro_log.h"

// Carries one request over HTTP: it takes the URL apart, connects, writes a single POST, and reads
// the status line and headers, leaving the connection at the reply body. kestro_http_exchange
// drives the sequence; opening and posting each parse the URL for themselves. Results travel as
// plain numbers, negative for an unusable URL or lack of memory and HTTP-like for the rest, and
// become a text and a failure number at the end. The last socket error is state shared with the
// connection layer, so it is cleared before work starts and must be read before the connection is
// closed.
struct kestro_http_headers {
    std::vector<std::pair<std::string, std::string>> fields;
};

namespace {

constexpr size_t kMaxLine = 1024;      // a header line, its line feed included
constexpr int kMaxHeaderLines = 1000;  // a reply that never ends its header is refused
constexpr const char *kTransportName = "HTTP POST";

struct Scheme {
    const char *prefix;
    int bracketed;
    int https;
    uint16_t port;
};
constexpr Scheme kSchemes[] = {
    {"http://[", 1, 0, 80}, {"https://[", 1, 1, 443}, {"http://", 0, 0, 80}, {"https://", 0, 1, 443}};

bool parsePort(char *text, uint16_t *port) {
    // Five digits at most keep v no higher than 99999, so the sum cannot overflow before the range
    // check. On failure *port keeps its earlier value.
    if (!*text || strlen(text) > 5) return false;
    long v = 0;
    for (char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    if (v < 1 || v > 65535) return false;
    *port = (uint16_t)v;
    return true;
}

int parseInto(char *s, kestro_http_url *u) {
    const Scheme *scheme = nullptr;
    for (const Scheme &sc : kSchemes) {
        if (strncasecmp(s, sc.prefix, strlen(sc.prefix)) == 0) {
            scheme = &sc;
            break;
        }
    }
    if (!scheme) return -22;
    u->bracketed = scheme->bracketed;
    u->https = scheme->https;
    u->port = scheme->port;
    char *rest = s + strlen(scheme->prefix);

    char *slash = strchr(rest, '/');
    char *at = strchr(rest, '@');
    if (at && (!slash || at < slash)) {
        *at = '\0';
        u->user = rest;
        if (char *colon = strchr(rest, ':')) {
            *colon = '\0';
            u->password = colon + 1;
        }
        rest = at + 1;
    }

    u->host = rest;
    // Points just past the slash that starts the path, or is null when the URL ends before one.
    char *after;
    if (scheme->bracketed) {
        char *close = strchr(rest, ']');
        if (!close) return -22;
        *close = '\0';
        after = close + 1;
        if (*after == ':') {
            *after++ = '\0';
            char *end = strchr(after, '/');
            // The slash is overwritten so that parsePort sees the digits alone; the path then
            // resumes one character later.
            if (end) *end = '\0';
            if (!parsePort(after, &u->port)) return -22;
            after = end ? end + 1 : nullptr;
        } else if (*after == '/') {
            after = after + 1;
        } else if (*after == '\0') {
            after = nullptr;
        } else {
            return -22;
        }
    } else {
        // The host runs to the first colon, slash or end of text. The stopping character is saved
        // because the terminator written over it would otherwise hide which case applies.
        char *end = rest + strcspn(rest, ":/");
        char stop = *end;
        *end = '\0';
        after = stop ? end + 1 : nullptr;
        if (stop == ':') {
            char *pathStart = strchr(after, '/');
            if (pathStart) *pathStart = '\0';
            if (!parsePort(after, &u->port)) return -22;
            after = pathStart ? pathStart + 1 : nullptr;
        }
    }
    // The path is kept without its leading slash, which kestro_http_post puts back in the request
    // line.
    u->path = after ? after : "";
    return *u->host ? 0 : -22;
}

// One header line, a carriage return before the line feed dropped.
bool readLine(shttpc_conn *conn, char *line) {
    size_t n = 0;
    for (;;) {
        int c = shttpc_read_byte(conn);
        // A connection that ends in the middle of a line is a failure; the partial line is not
        // used.
        if (c < 0) return false;
        if (c == '\n') break;
        // Holds one byte back for the terminator: 1023 characters fit before the line feed, a
        // further one fails. The caller's buffer must therefore have kMaxLine bytes.
        if (n + 1 >= kMaxLine) return false;
        line[n++] = static_cast<char>(c);
    }
    if (n && line[n - 1] == '\r') --n;
    line[n] = '\0';
    return true;
}

// "HTTP/1.1 200 OK" -> 200; a line without a number gives 0.
long statusOf(const char *line) {
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    while (*p == ' ' || *p == '\t') ++p;
    long v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Nine digits fit even a 32-bit long; a longer run is treated as no number.
        if (++digits > 9) return 0;
        v = v * 10 + (*p - '0');
    }
    return digits ? v : 0;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of user ":" password into a new block (wsifree); null when memory runs out.
char *basicCredentials(const char *user, const char *password) {
    // A null password is encoded like an empty one, and the colon is still written.
    size_t ul = strlen(user), pl = password ? strlen(password) : 0, n = ul + 1 + pl;
    auto *plain = static_cast<unsigned char *>(wsicalloc(n + 1, 1));
    if (!plain) return nullptr;
    memcpy(plain, user, ul);
    plain[ul] = ':';
    if (pl) memcpy(plain + ul + 1, password, pl);
    // Four characters for each group of three bytes, the last group rounded up, plus the
    // terminator: 4 input bytes need 2 * 4 + 1 = 9.
    auto *out = static_cast<char *>(wsicalloc((n + 2) / 3 * 4 + 1, 1));
    if (out) {
        char *o = out;
        for (size_t i = 0; i < n; i += 3) {
            // Packs up to three bytes into 24 bits and emits them six at a time, with "=" for
            // missing bytes. "a:b" becomes "YTpi", and "a:" becomes "YTo=".
            unsigned v = (unsigned)plain[i] << 16;
            if (i + 1 < n) v |= (unsigned)plain[i + 1] << 8;
            if (i + 2 < n) v |= plain[i + 2];
            *o++ = kB64[(v >> 18) & 63];
            *o++ = kB64[(v >> 12) & 63];
            *o++ = i + 1 < n ? kB64[(v >> 6) & 63] : '=';
            *o++ = i + 2 < n ? kB64[v & 63] : '=';
        }
    }
    // OPENSSL_cleanse is used because a plain memset just before the free may be optimized away.
    OPENSSL_cleanse(plain, n);
    wsifree(plain);
    return out;
}

// Frees a block that held a secret, wiping it first.
void freeSecret(char *block) {
    if (!block) return;
    OPENSSL_cleanse(block, strlen(block));
    wsifree(block);
}

// Lets a unique_ptr guard a kestro_http_url on the stack: the deleter releases what the struct
// owns, not the struct itself.
struct UrlFree {
    void operator()(kestro_http_url *u) const { kestro_http_url_free(u); }
};

// Returns in the terms of kestro_http_post: 200 when the empty line was reached, 500 when reading
// failed, -12 for lack of memory. *out is set on 200 only, and the table is then the caller's.
int readHeaders(shttpc_conn *conn, kestro_http_headers **out) {
    std::unique_ptr<kestro_http_headers> headers(new (std::nothrow) kestro_http_headers);
    if (!headers) return -12;
    char line[kMaxLine];
    try {
        for (int count = 0;; ++count) {
            // The closing empty line counts towards the limit too, so at most 999 header lines can
            // come before it.
            if (count >= kMaxHeaderLines || !readLine(conn, line)) return 500;
            if (!line[0]) break;
            char *colon = strchr(line, ':');
            // A line without a colon is skipped rather than failing the reply, though it still
            // uses up one of the allowed lines.
            if (!colon) continue;
            *colon = '\0';
            const char *value = colon + 1;
            while (*value == ' ' || *value == '\t') ++value;
            bool replaced = false;
            for (auto &f : headers->fields) {
                if (strcasecmp(f.first.c_str(), line) == 0) {
                    f.second = value;
                    replaced = true;
                }
            }
            if (!replaced) headers->fields.emplace_back(line, value);
        }
    } catch (const std::bad_alloc &) {
        // Strings and the vector may throw while growing. Turning that into a number here keeps
        // the exception from leaving through the extern "C" callers.
        return -12;
    }
    *out = headers.release();
    return 200;
}

}  // namespace

extern "C" int kestro_http_parse_url(const char *url, kestro_http_url *out) {
    if (!out) return -22;
    memset(out, 0, sizeof *out);
    if (!url) return -22;
    out->copy = wsistrdup(url);
    if (!out->copy) return -12;
    int rc = parseInto(out->copy, out);
    // After a failed parse the struct is all zero again, so callers can return without freeing it.
    if (rc != 0) kestro_http_url_free(out);
    return rc;
}

extern "C" void kestro_http_url_free(kestro_http_url *url) {
    if (!url) return;
    freeSecret(url->copy);
    // Clearing drops the views into the freed copy and makes a second call do nothing.
    memset(url, 0, sizeof *url);
}

// The returned text belongs to the table and is valid until kestro_http_headers_free.
extern "C" const char *kestro_http_header(const kestro_http_headers *headers, const char *name) {
    if (!headers || !name) return nullptr;
    for (const auto &f : headers->fields)
        if (strcasecmp(f.first.c_str(), name) == 0) return f.second.c_str();
    return nullptr;
}

extern "C" long long kestro_http_content_length(const kestro_http_headers *headers) {
    const char *v = kestro_http_header(headers, "Content-Length");
    if (!v || *v < '0' || *v > '9') return -1;
    long long n = 0;
    for (; *v >= '0' && *v <= '9'; ++v) {
        // Checked before the multiplication, with room for any next digit, so n * 10 + 9 cannot
        // exceed LLONG_MAX.
        if (n > (LLONG_MAX - 9) / 10) return -1;
        n = n * 10 + (*v - '0');
    }
    while (*v == ' ' || *v == '\t') ++v;
    // Only blanks may follow the digits: "12 " gives 12, but "12, 12" gives -1.
    return *v ? -1 : n;
}

extern "C" void kestro_http_headers_free(kestro_http_headers *headers) { delete headers; }

extern "C" int kestro_http_open(const char *url, int tls, int timeout_sec, shttpc_conn **conn, char *verify_text,
                                size_t verify_size) {
    // Cleared before any early return, because kestro_http_exchange looks at the first character
    // to decide which reason to report.
    if (verify_text && verify_size) verify_text[0] = '\0';
    if (!conn) return -22;
    *conn = nullptr;
    kestro_http_url parsed;
    int rc = kestro_http_parse_url(url, &parsed);
    if (rc != 0) return rc;
    // The guard starts after the error check and holds the URL copy until return; parsed.host is
    // used by both the resolver and the TLS settings.
    std::unique_ptr<kestro_http_url, UrlFree> guard(&parsed);

    char port[8];
    snprintf(port, sizeof port, "%u", (unsigned)parsed.port);
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    rc = getaddrinfo(parsed.host, port, &hints, &found);
    // For EAI_SYSTEM the resolver leaves the real cause in errno, so that is reported in place of
    // the generic code.
    if (rc != 0) return rc == EAI_SYSTEM ? shttpc_set_error_from_errno() : rc;
    std::unique_ptr<struct addrinfo, void (*)(struct addrinfo *)> foundGuard(found, freeaddrinfo);

    // Zero and negative values both become 0. Above 2147483 seconds the product would overflow an
    // int, so the timeout is capped instead.
    int timeoutMs = timeout_sec <= 0 ? 0 : (timeout_sec > INT_MAX / 1000 ? INT_MAX : timeout_sec * 1000);
    // Without this, an error left by an earlier call could be reported for this connection.
    shttpc_set_error(0);
    shttpc_conn *c = shttpc_new_ipv6(tls, timeoutMs, found);
    shttpc_tls_settings settings{};
    settings.host = parsed.host;
    if (!c || shttpc_connect_ipv6(c, found, &settings) != 0) {
        // Read before the close, which may itself change the last error.
        int err = shttpc_get_error();
        shttpc_close(c);
        if (verify_text && verify_size) snprintf(verify_text, verify_size, "%s", settings.verify_error);
        // A failure without a recorded error still needs a nonzero result, since 0 tells the
        // caller that *conn is set.
        return err ? err : 11;
    }
    *conn = c;
    return 0;
}

extern "C" int kestro_http_post(shttpc_conn *conn, const char *url, const char *user, const char *password,
                                const char *body, size_t len, kestro_http_headers **headers) {
    if (headers) *headers = nullptr;
    if (!conn || !url || (!body && len)) return 500;
    kestro_http_url parsed;
    int rc = kestro_http_parse_url(url, &parsed);
    if (rc == -12) return -12;
    // The result is an HTTP-like status, so an unusable URL is folded into 500; only lack of
    // memory keeps its negative number.
    if (rc != 0) return 500;
    std::unique_ptr<kestro_http_url, UrlFree> guard(&parsed);
    shttpc_set_error(0);  // a failure below names its own socket error, or none

    char *credentials = nullptr;
    // The Authorization line depends on the user argument alone; a name or password inside the URL
    // is not sent.
    if (user) {
        credentials = basicCredentials(user, password);
        if (!credentials) {
            kestro_log(KESTRO_LOG_ERROR, "kestro_http_post: no memory for the credentials of user %s", user);
            return -12;
        }
    }
    std::unique_ptr<char, void (*)(char *)> credGuard(credentials, freeSecret);

    // The 128 spare bytes cover the fixed header texts, a port of up to 5 digits, a length of up
    // to 10 digits and the terminator, about 85 in all. Lengthening the headers below means
    // checking this sum again.
    size_t size = strlen(parsed.path) + strlen(parsed.host) + (credentials ? strlen(credentials) : 0) + len + 128;
    std::unique_ptr<char, void (*)(char *)> request(static_cast<char *>(wsicalloc(size, 1)), freeSecret);
    if (!request) return -12;
    // head tracks the end of the text so far, so each later snprintf starts on the terminator of
    // the one before.
    int head = snprintf(request.get(), size, "%s /%s HTTP/1.1\r\n", "POST", parsed.path);
    if (credentials) head += snprintf(request.get() + head, size - head, "Authorization: Basic %s\r\n", credentials);
    head += snprintf(request.get() + head, size - head, "Host: %s:%u\r\nContent-Length: %u\r\n\r\n", parsed.host,
                     (unsigned)parsed.port, (unsigned)len);
    // The body is copied over the final terminator, and its length comes from len, not from a
    // string end.
    if (len) memcpy(request.get() + head, body, len);
    size_t total = (size_t)head + len;
    if (shttpc_write(conn, request.get(), total) != (int)total) return 500;

    char line[kMaxLine];
    if (!readLine(conn, line)) return 500;
    // Tolerates one empty line ahead of the status line.
    if (!line[0] && !readLine(conn, line)) return 500;
    long status = statusOf(line);
    // On any other status the headers and body stay unread, so the connection is not usable for
    // another request; kestro_http_exchange closes it.
    if (status != 200) return (int)status;
    kestro_http_headers *table = nullptr;
    rc = readHeaders(conn, &table);
    if (rc != 200) return rc;
    if (headers) *headers = table;
    else kestro_http_headers_free(table);
    return 200;
}

namespace {
struct StatusText {
    long status;
    const char *text;
};
// Numbers from 551 up are the client's own outcomes, shared with the daemon-socket transport. 500
// has no entry because kestro_http_status_reason builds its text from the socket error.
constexpr StatusText kStatusTexts[] = {
    {204, "No content"},
    {301, "Moved permanently"},
    {400, "Bad request"},
    {401, "Authorization failed"},
    {402, "Payment required"},
    {403, "Forbidden"},
    {404, "URL not found"},
    {405, "Method not allowed"},
    {406, "Not acceptable"},
    {407, "Proxy authentication required"},
    {408, "Request timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length required"},
    {412, "Precondition failed"},
    {413, "Request entity too large"},
    {414, "Request-URI too long"},
    {415, "Unsupported media type"},
    {501, "Not implemented"},
    {502, "Bad Gateway"},
    {503, "Service unavailable"},
    {504, "Gateway timeout"},
    {505, "HTTP version not supported"},
    {551, "Call succeeded, but can't allocate debugging parsing bypass buffer"},
    {552, "Call succeeded, but can't allocate reply XML buffer"},
    {553, "Can't allocate request XML buffer"},
    {554, "Can't connect to host"},
    {555, "Can't connect using 'hostequiv' (no permission, must be root)"},
    {556, "Can't decode the embedded 'Content-length' value from the reply"},
    {557, "Can't decode the embedded status/outcome value from the reply"},
    {558, "Can't encode request"},
    {559, "Can't read reply header (line 1)"},
    {560, "Can't read reply header (line 2)"},
    {561, "Can't read reply header (line 3)"},
    {562, "Can't write request headers"},
    {563, "Can't write request payload"},
    {564, "Call succeeded, but reply was consumed by debugging code"},
    {565, "Server unexpectedly dropped the connection for this request"},
};
}  // namespace

extern "C" void kestro_http_status_reason(char *buf, size_t size, const char *transport, long status, int detail,
                                          int has_detail) {
    if (!buf || !size) return;
    // Declared at function level because found may point into it until the final snprintf.
    char text[96];
    const char *found = nullptr;
    if (status == 500) {
        // kestro_http_post gives 500 for its own send and read failures, so the detail lies in the
        // last socket error. It must still be intact when this runs.
        int err = shttpc_get_error();
        if (err == SHTTPC_ETIMEDOUT) found = "Timed out";
        else {
            snprintf(text, sizeof text, "Unable to send the API request(err=%d).", err);
            found = text;
        }
    }
    for (const StatusText &s : kStatusTexts)
        if (!found && s.status == status) found = s.text;
    size_t cap = size < 256 ? size : 256;
    // Without a known text the detail is dropped even if has_detail is set. With one, transport
    // "VSM", status 554 and detail 111 give "VSM - Can't connect to host (111)".
    if (!found) snprintf(buf, cap, "%s - failed, status code = %ld", transport, status);
    else if (has_detail) snprintf(buf, cap, "%s - %s (%d)", transport, found, detail);
    else snprintf(buf, cap, "%s - %s", transport, found);
}

extern "C" int kestro_http_status_errno(long status) {
    switch (status) {
    case 401:
    case 407: return 13002;
    case 551:
    case 552:
    case 553: return 13922;
    case 554:
    case 555: return 13055;
    case 559:
    case 560:
    case 561:
    case 564: return 13057;
    // Everything not grouped above lands here, including 500, 403 and a status of 0.
    default: return 13011;
    }
}

extern "C" int kestro_http_exchange(const char *url, int tls, int timeout_sec, const char *user, const char *password,
                                    const char *envelope, size_t len, shttpc_conn **conn,
                                    kestro_http_headers **headers, kestro_http_failure *failure) {
    kestro_http_failure scratch;
    // Lets the rest of the function fill in a failure without testing for null each time.
    if (!failure) failure = &scratch;
    failure->err = 0;
    failure->reason[0] = '\0';
    if (conn) *conn = nullptr;
    if (headers) *headers = nullptr;
    // Returns 0, this function's failure result, so a caller can record the reason and leave in
    // one statement.
    auto failWith = [&](int err, const char *reason) {
        failure->err = err;
        snprintf(failure->reason, sizeof failure->reason, "%s", reason);
        return 0;
    };
    if (!conn) return failWith(22, "Can't connect to host (err=22).");

    std::unique_ptr<char, void (*)(char *)> userCopy(nullptr, freeSecret), passCopy(nullptr, freeSecret);
    if (user) {
        userCopy.reset(wsistrdup(user));
        if (!userCopy) return failWith(12, "Unable to allocate memory for username.");
    }
    if (password) {
        passCopy.reset(wsistrdup(password));
        if (!passCopy) return failWith(12, "Unable to allocate memory for password.");
    }

    shttpc_conn *c = nullptr;
    char verify[256];
    int rc = kestro_http_open(url, tls, timeout_sec, &c, verify, sizeof verify);
    if (rc != 0) {
        // Failures arrive with either sign, negative for the URL check and positive for socket
        // errors; the results element takes the magnitude, so -22 becomes 22.
        int err = rc < 0 ? -rc : rc;
        // A refused certificate has its own explanation, which says more than the number would.
        if (verify[0]) return failWith(err, verify);
        char reason[64];
        snprintf(reason, sizeof reason, "Can't connect to host (err=%d).", err);
        return failWith(err, reason);
    }
    kestro_http_headers *table = nullptr;
    long status = kestro_http_post(c, url, userCopy.get(), passCopy.get(), envelope, len, &table);
    if (status == 200) {
        *conn = c;
        if (headers) *headers = table;
        else kestro_http_headers_free(table);
        return 1;
    }
    // Lack of memory is not an HTTP status, so it is handled before the status tables are
    // consulted.
    if (status == -12) {
        shttpc_close(c);
        return failWith(12, "Unable to allocate memory during http post request");
    }
    // The reason must be built before shttpc_close, because for 500 it reads the last socket
    // error, which closing may overwrite.
    kestro_http_status_reason(failure->reason, sizeof failure->reason, kTransportName, status, 0, 0);
    failure->err = kestro_http_status_errno(status);
    shttpc_close(c);
    return 0;
}
