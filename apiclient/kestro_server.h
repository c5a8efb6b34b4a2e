// The API client's handle for one storage system, the envelope around every
// request, the reading of a reply into its "results" element, and the
// accessors and builders of results elements. The exported interface calls
// the handle ServerInfo (server.h).
#pragma once

#include <stddef.h>

#include <wbemuldari/server.h>
#include <wbemuldari/status.h>

#include "apiclient/kestro_elem.h"

struct shttpc_conn;

// Authentication styles.
enum { KESTRO_STYLE_LOGIN_PASSWORD = 0, KESTRO_STYLE_DAEMON = 3 };
// The transport types (KESTRO_TRANSPORT_*) and server types (KESTRO_SERVER_*)
// are part of the exported interface, in wbemuldari/server.h.

// Failure numbers of the client's own results elements.
enum {
    KESTRO_ENOMEM = 12,
    KESTRO_ETIMEDOUT = 60,
    KESTRO_EAPIERROR = 13001,
    KESTRO_EAPIAUTHORIZATION = 13002,
    KESTRO_EAPITRANSMISSION = 13011,
};

struct ServerInfo {
    char *host;
    int major_version;
    int minor_version;
    int style;
    char *user;     // null when none
    char *password; // null when none
    const char *url_template;
    int transport_type;
    int port;
    int server_type;
    int timeout_sec; // 0: no limit
    struct shttpc_conn *conn; // the daemon-socket connection while a call runs
};
typedef struct ServerInfo kestro_server;

extern "C" {

// 1 on success; 0 with a text in errbuf (a null errbuf gives 0 at once).
int kestro_startup(char *errbuf, size_t size);
// Safe to call any number of times.
void kestro_shutdown(void);

kestro_server *kestro_server_open(const char *host, int major, int minor);
int kestro_server_close(kestro_server *server);
int kestro_server_style(kestro_server *server, int style);
int kestro_server_set_admin_user(kestro_server *server, const char *user, const char *password);
int kestro_server_set_server_type(kestro_server *server, int type);
int kestro_server_set_transport_type(kestro_server *server, int type, void *reserved);
int kestro_server_get_transport_type(const kestro_server *server);
int kestro_server_set_timeout(kestro_server *server, int seconds);
int kestro_server_get_timeout(const kestro_server *server);
int kestro_server_set_port(kestro_server *server, int port);


// "status" ("" when absent); a call passed exactly when it is "passed".
const char *kestro_results_status(kestro_elem *results);
// "errno" as a decimal integer, -1 when absent.
int kestro_results_errno(kestro_elem *results);
// Null when passed; else the decoded reason (owned by the element), "Unknown"
// when there is none. It only reads the element: the reason is decoded when
// the element is made or read in (kestro_elem_settle_reason).
const char *kestro_results_reason(kestro_elem *results);
kestro_elem *kestro_results_new(const char *status, const char *reason, int errnum);
// 1 when the failure was made here because a reply came but could not be read
// (cut short, malformed or over the size limit), so the system may have acted
// on the request; 0 for a failure the system itself reported, and for null.
int kestro_results_reply_unread(const kestro_elem *results);
void kestro_results_set_failed(kestro_elem *results, int errnum, const char *reason);

}  // extern "C"

namespace kestro {

// The XML namespace of the API, written as the envelope's "xmlns".
extern const char *const kNamespaceUri;

// A request in its envelope, made for one call.
struct Envelope {
    enum Failure { kNone, kTextForm, kBuffer };
    Failure failure = kNone;
    char *text = nullptr; // wsicalloc'd
    size_t length = 0;

    Envelope() = default;
    Envelope(const Envelope &) = delete;
    Envelope &operator=(const Envelope &) = delete;
    ~Envelope() { wsifree(text); }
};

// Writes the envelope text: the request inside a "kestro" root (or as the
// root when it is named so) with the root's namespace and version. The
// request is only read, never changed, so one tree may be sent by several
// threads at once.
void buildEnvelope(const kestro_server *server, const kestro_elem *request, Envelope *out);

// The envelope text of a request with the contents of secret-named elements
// (passwords) masked, for diagnostic traces; null when it cannot be made.
// The text comes from wsicalloc.
char *traceEnvelope(const kestro_server *server, const kestro_elem *request);

// The indented text form of an element with the contents of secret-named
// elements masked, for debug messages; null when it cannot be made. The text
// comes from wsicalloc.
char *traceText(const kestro_elem *elem);

// True when XMLDEBUG is set and not empty now; it also switches the reply
// trace on or off for this call.
bool startTrace();

// Reads a reply body from the connection in chunks (at most contentLength
// bytes when it is 0 or more, else until the peer closes), parses it and
// reduces it to the outcome: the results element, the whole tree when the
// root holds more than results, or a failed results element. A body larger
// than the WBEMULDARI_MAX_REPLY_MB setting is a parse failure naming it.
kestro_elem *readResults(struct shttpc_conn *conn, long long contentLength);

// A failed results element; null only when memory runs out.
inline kestro_elem *failedResults(const char *reason, int errnum) {
    return kestro_results_new("failed", reason, errnum);
}

}  // namespace kestro
