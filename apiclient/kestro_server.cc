// The server handle and its settings, client start-up and shut-down, the
// envelope around a request, the HTTP road of an invocation, and the reading
// of a reply into its results element (shared with the daemon socket).
#include "apiclient/kestro_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include <libxml/parser.h>

#include "apiclient/daemon_socket.h"
#include "apiclient/http.h"
#include "apiclient/kestro_log.h"
#include "apiclient/text_buffer.h"
#include "apiclient/xml_tree_builder.h"

namespace kestro {

const char *const kNamespaceUri = "http://wbemuldari.invalid/vrex/1.3";

namespace {

struct ServerType {
    const char *urlTemplate;
    const char *dtd;
};
// Indexed by server type.
constexpr ServerType kServerTypes[] = {
    {"http://[%s]:%d/servlets/kestro.servlets.admin.XMLrequest_filer", "file:/etc/kestro_filer.dtd"},
    {"http://[%s]:%d/servlets/kestro.servlets.admin.XMLrequest", "file:/etc/kestro.dtd"},
    {"http://[%s]:%d/apis/XMLrequest", "file:/etc/kestro_agent.dtd"},
    {"http://[%s]:%d/apis/XMLrequest", "file:/etc/kestro_omx.dtd"},
    {"http://[%s]:%d/servlets/kestro.servlets.admin.XMLrequest_filer", "file:/etc/kestro_cluster.dtd"},
};
constexpr int kServerTypeCount = sizeof kServerTypes / sizeof kServerTypes[0];

constexpr char kEnvelopeFormat[] = "<?xml version='1.0' encoding='utf-8' ?>\n<!DOCTYPE kestro SYSTEM '%s'>\n%s";
constexpr size_t kEnvelopeSlack = 256;
constexpr size_t kUrlSize = 2048;
constexpr size_t kReadChunk = 8192;

// Set afresh by every call; it only decides whether the reply is echoed.
std::atomic<bool> g_traceReplies{false};
std::atomic<bool> g_started{false};
bool g_exitHookRegistered = false;

bool isSecretName(const char *name) {
    return strcasestr(name, "password") || strcasestr(name, "passwd") || strcasestr(name, "passphrase");
}

// Masks, then restores, the contents of secret-named elements of a tree.
class SecretMask {
public:
    explicit SecretMask(kestro_elem *root) { mask(root, 0); }
    ~SecretMask() {
        for (size_t i = 0; i < count_; ++i) saved_[i].elem->content = saved_[i].content;
    }
    SecretMask(const SecretMask &) = delete;
    SecretMask &operator=(const SecretMask &) = delete;
    // False when the tree held more secrets than could be masked.
    bool complete() const { return complete_; }

private:
    static constexpr size_t kMax = 64;
    struct Saved {
        kestro_elem *elem;
        char *content;
    };
    void mask(kestro_elem *e, int depth) {
        // Trees from the parser are at most 20 deep; a built one may be deeper.
        if (depth > 64) {
            complete_ = false;
            return;
        }
        for (; e; e = e->next) {
            if (e->content && isSecretName(e->name)) {
                if (count_ == kMax) {
                    complete_ = false;
                } else {
                    saved_[count_++] = {e, e->content};
                    e->content = const_cast<char *>(kMasked);
                }
            }
            mask(e->first_child, depth + 1);
        }
    }
    static constexpr char kMasked[] = "********";
    Saved saved_[kMax];
    size_t count_ = 0;
    bool complete_ = true;
};

// The envelope text for a root; null when it cannot be made.
char *envelopeText(const kestro_server *server, const kestro_elem *root, Envelope::Failure *failure,
                   size_t *length) {
    char *compact = kestro_elem_to_text(root, -1, 1);
    if (!compact) {
        *failure = Envelope::kTextForm;
        return nullptr;
    }
    size_t size = strlen(compact) + kEnvelopeSlack;
    char *text = static_cast<char *>(wsicalloc(size, 1));
    int n = text ? snprintf(text, size, kEnvelopeFormat, kServerTypes[server->server_type].dtd, compact) : -1;
    wsifree(compact);
    if (n < 0 || (size_t)n >= size) {
        wsifree(text);
        *failure = Envelope::kBuffer;
        return nullptr;
    }
    if (length) *length = (size_t)n;
    return text;
}

// "Parsing error in results: %s" with the parser's text.
kestro_elem *parseFailure(const char *error) {
    TextBuffer reason;
    reason.append("Parsing error in results: ");
    reason.append(error);
    char *text = reason.take();
    kestro_elem *r = failedResults(text ? text : "Memory allocation failure", KESTRO_EAPIERROR);
    wsifree(text);
    return r;
}

// Reduces a parsed reply to what the caller gets back.
kestro_elem *extractResults(kestro_elem *root) {
    const char *missing = nullptr;
    if (!root)
        missing = "No elements in response";
    else if (strcmp(root->name, "kestro") != 0)
        missing = "No kestro element in response";
    else if (!kestro_child_get(root, "results"))
        missing = "No results element in response";
    if (missing) {
        kestro_elem_free(root);
        return failedResults(missing, KESTRO_EAPITRANSMISSION);
    }
    kestro_elem *only = root->first_child;
    if (only->next) return root; // more than results: the caller sees it all
    kestro_child_remove(root, only);
    kestro_elem_free(root);
    return only;
}

kestro_elem *invokeHttp(kestro_server *server, kestro_elem *request) {
    Envelope env;
    buildEnvelope(server, request, &env);
    char url[kUrlSize];
    int n = snprintf(url, sizeof url, server->url_template, server->host, server->port);
    if (env.failure != Envelope::kNone || n < 0 || (size_t)n >= sizeof url)
        return failedResults(nullptr, KESTRO_EAPIERROR);

    if (startTrace()) {
        char *shown = traceEnvelope(server, env.root());
        fprintf(stderr, "KESTRO_SERVER_INVOKE_ELEM:\nURL=::%s::\nXML=::%s::\n\n", url, shown ? shown : "");
        wsifree(shown);
    }

    shttpc_conn *conn = nullptr;
    kestro_http_headers *headers = nullptr;
    kestro_http_failure failure;
    memset(&failure, 0, sizeof failure);
    if (!kestro_http_exchange(url, server->transport_type == KESTRO_TRANSPORT_HTTPS, server->timeout_sec,
                              server->user, server->password, env.text, env.length, &conn, &headers, &failure))
        return failedResults(failure.reason, failure.err);
    kestro_elem *results = readResults(conn, kestro_http_content_length(headers));
    shttpc_close(conn);
    kestro_http_headers_free(headers);
    return results;
}

}  // namespace

Envelope::~Envelope() {
    wsifree(text);
    if (madeRoot) {
        kestro_child_remove(madeRoot, request);
        request->next = requestNext;
        kestro_elem_free(madeRoot);
    }
}

void buildEnvelope(const kestro_server *server, kestro_elem *request, Envelope *out) {
    out->request = request;
    kestro_elem *root = request;
    if (strcmp(request->name, "kestro") != 0) {
        root = kestro_elem_new("kestro");
        if (!root) {
            out->failure = Envelope::kTextForm;
            return;
        }
        // The request may be a child in a tree of the caller's: its sibling
        // must neither be sent nor lost.
        out->requestNext = request->next;
        request->next = nullptr;
        kestro_child_add(root, request);
        out->madeRoot = root;
    }
    char version[32];
    snprintf(version, sizeof version, "%d.%d", server->major_version, server->minor_version);
    if (!kestro_elem_set_attr(root, "xmlns", kNamespaceUri) || !kestro_elem_set_attr(root, "version", version)) {
        out->failure = Envelope::kTextForm;
        return;
    }
    out->text = envelopeText(server, root, &out->failure, &out->length);
}

char *traceEnvelope(const kestro_server *server, kestro_elem *root) {
    SecretMask mask(root);
    if (!mask.complete()) return nullptr;
    Envelope::Failure failure = Envelope::kNone;
    return envelopeText(server, root, &failure, nullptr);
}

bool startTrace() {
    const char *v = getenv("XMLDEBUG");
    bool on = v && *v;
    g_traceReplies.store(on);
    return on;
}

kestro_elem *readResults(shttpc_conn *conn, long long contentLength) {
    XmlTreeBuilder builder(XmlTreeBuilder::kAppendMessages);
    const bool trace = g_traceReplies.load();
    if (trace) fputs("::XML DEBUG BEGIN::\n", stderr);
    char *buf = static_cast<char *>(wsicalloc(kReadChunk, 1));
    if (!buf) return failedResults("Memory allocation failure", KESTRO_ENOMEM);
    long long remaining = contentLength;
    bool timedOut = false;
    for (;;) {
        size_t want = kReadChunk;
        if (remaining >= 0 && (unsigned long long)remaining < want) want = (size_t)remaining;
        if (want == 0) {
            builder.feed(nullptr, 0, true);
            break;
        }
        int n = shttpc_read(conn, buf, want);
        if (n < 0 && shttpc_get_error() == SHTTPC_ETIMEDOUT) {
            // Telling the parser the input ended would turn this into a
            // parse error; the time-out is the outcome.
            timedOut = true;
            break;
        }
        if (n <= 0) {
            builder.feed(nullptr, 0, true);
            break;
        }
        if (trace) fwrite(buf, 1, (size_t)n, stderr);
        if (remaining >= 0) remaining -= n;
        if (!builder.feed(buf, (size_t)n, remaining == 0) || remaining == 0) break;
    }
    wsifree(buf);
    if (const char *error = builder.error()) return parseFailure(error);
    if (trace) fputs("::XML DEBUG END::\n", stderr);
    if (timedOut) return failedResults("Timeout. Could not read API response.", KESTRO_ETIMEDOUT);
    return extractResults(builder.takeRoot());
}

}  // namespace kestro

extern "C" {

int kestro_startup(char *errbuf, size_t size) {
    if (!errbuf) return 0;
    if (kestro::g_started.exchange(true)) {
        snprintf(errbuf, size, "kestro_startup failed: already in use");
        return 0;
    }
    kestro_settle_home();
    xmlInitParser();
    // BSD sockets need no start-up.
    if (!kestro::g_exitHookRegistered) {
        if (atexit(kestro_shutdown) != 0) {
            snprintf(errbuf, size, "Failed to register kestro_shutdown with atexit.");
            return 0;
        }
        kestro::g_exitHookRegistered = true;
    }
    return 1;
}

void kestro_shutdown(void) {
    // libxml2 stays initialised: other code in the host process may be using
    // it, and tearing it down under them is not safe.
    kestro::g_started.store(false);
}

kestro_server *kestro_server_open(const char *host, int major, int minor) {
    if (!host) return nullptr;
    kestro_server *s = static_cast<kestro_server *>(wsicalloc(1, sizeof *s));
    if (!s) return nullptr;
    s->host = wsistrdup(host);
    if (!s->host) {
        wsifree(s);
        return nullptr;
    }
    s->major_version = major;
    s->minor_version = minor;
    s->style = KESTRO_STYLE_LOGIN_PASSWORD;
    s->transport_type = KESTRO_TRANSPORT_HTTP;
    s->server_type = KESTRO_SERVER_FILER;
    s->url_template = kestro::kServerTypes[KESTRO_SERVER_FILER].urlTemplate;
    s->port = 80;
    return s;
}

int kestro_server_close(kestro_server *server) {
    if (!server) return 0;
    kestro_daemon_close(server);
    wsifree(server->host);
    wsifree(server->user);
    if (server->password) explicit_bzero(server->password, strlen(server->password));
    wsifree(server->password);
    wsifree(server);
    return 1;
}

int kestro_server_style(kestro_server *server, int style) {
    if (!server) return 0;
    kestro_daemon_close(server);
    if (style == KESTRO_STYLE_DAEMON) return kestro_server_set_transport_type(server, KESTRO_TRANSPORT_DAEMON, nullptr);
    if (style != KESTRO_STYLE_LOGIN_PASSWORD) return 0;
    server->style = style;
    return 1;
}

int kestro_server_set_admin_user(kestro_server *server, const char *user, const char *password) {
    if (!server || !user || !password) return 0;
    char *u = *user ? wsistrdup(user) : nullptr;
    char *p = *password ? wsistrdup(password) : nullptr;
    if ((*user && !u) || (*password && !p)) {
        wsifree(u);
        if (p) explicit_bzero(p, strlen(p));
        wsifree(p);
        return 0;
    }
    wsifree(server->user);
    if (server->password) explicit_bzero(server->password, strlen(server->password));
    wsifree(server->password);
    server->user = u;
    server->password = p;
    return 1;
}

int kestro_server_set_server_type(kestro_server *server, int type) {
    if (!server || type < 0 || type >= kestro::kServerTypeCount) return 0;
    server->server_type = type;
    server->url_template = kestro::kServerTypes[type].urlTemplate;
    return 1;
}

int kestro_server_set_transport_type(kestro_server *server, int type, void *reserved) {
    if (!server) return 0;
    kestro_daemon_close(server);
    switch (type) {
    case KESTRO_TRANSPORT_DAEMON:
    case KESTRO_TRANSPORT_DAEMON_ALT:
        server->style = KESTRO_STYLE_DAEMON;
        server->port = 0;
        break;
    case KESTRO_TRANSPORT_HTTP:
        break;
    case KESTRO_TRANSPORT_HTTPS:
        if (server->timeout_sec != 0) return 0;
        break;
    default:
        return 0;
    }
    server->transport_type = type;
    return 1;
}

int kestro_server_get_transport_type(const kestro_server *server) {
    return server ? server->transport_type : 0;
}

int kestro_server_set_timeout(kestro_server *server, int seconds) {
    if (!server || seconds < 0) return 0;
    server->timeout_sec = seconds;
    return 1;
}

int kestro_server_get_timeout(const kestro_server *server) { return server ? server->timeout_sec : 0; }

int kestro_server_set_port(kestro_server *server, int port) {
    if (!server || port < 1 || port > 65535) return 0;
    if (port != server->port) kestro_daemon_close(server);
    server->port = port;
    return 1;
}

kestro_elem *kestro_server_invoke_elem(kestro_server *server, kestro_elem *request) {
    if (!server || !request) return nullptr;
    if (server->style == KESTRO_STYLE_DAEMON) return kestro_daemon_invoke(server, request);
    return kestro::invokeHttp(server, request);
}

}  // extern "C"
