// The server handle and its settings, client start-up and shut-down, the
// envelope around a request and the reading of a reply into its results
// element (both shared by the HTTP and daemon-socket roads).
#include "apiclient/kestro_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include <libxml/parser.h>

#include "apiclient/shttpc.h"
#include "apiclient/kestro_log.h"
#include "apiclient/tls.h"
#include "apiclient/text_buffer.h"
#include "apiclient/xml_tree_builder.h"
#include "foundation/settings.h"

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
constexpr size_t kReadChunk = 8192;

// Set afresh by every call; it only decides whether the reply is echoed.
std::atomic<bool> g_traceReplies{false};
std::atomic<bool> g_started{false};
bool g_exitHookRegistered = false;

// Closes the daemon-socket connection that a call left open, if any.
void closeConnection(kestro_server *server) {
    if (!server->conn) return;
    shttpc_close(server->conn);
    server->conn = nullptr;
}

// The envelope text for a request; null when it cannot be made. It only
// reads the request: a request that is a child of a caller's tree is written
// without its siblings, and one named "kestro" is written as the root with the
// envelope's attributes in place of its own of those names.
char *envelopeText(const kestro_server *server, const kestro_elem *request, bool maskSecrets,
                   Envelope::Failure *failure, size_t *length) {
    char version[32];
    snprintf(version, sizeof version, "%d.%d", server->major_version, server->minor_version);
    const bool isRoot = strcmp(request->name, "kestro") == 0;
    TextBuffer body;
    bool wroteNamespace = false, wroteVersion = false;
    auto attribute = [&](const char *name, const char *value) {
        body.append(" ");
        body.append(name);
        body.append("=\"");
        body.append(value);
        body.append("\"");
    };
    body.append("<kestro");
    if (isRoot) {
        forEachAttr(request, [&](const char *name, const char *value) {
            if (strcasecmp(name, "xmlns") == 0) {
                value = kNamespaceUri;
                wroteNamespace = true;
            } else if (strcasecmp(name, "version") == 0) {
                value = version;
                wroteVersion = true;
            }
            attribute(name, value);
        });
    }
    if (!wroteNamespace) attribute("xmlns", kNamespaceUri);
    if (!wroteVersion) attribute("version", version);
    TextForm form;
    form.maskSecrets = maskSecrets;
    form.innerOnly = isRoot;
    if (isRoot && !request->content && !request->first_child) {
        body.append("/>");
    } else {
        body.append(">");
        // A text form that stopped part-way (no memory for its open
        // elements) must not be sent as if it were the whole request.
        if (!appendText(body, request, form)) {
            *failure = Envelope::kTextForm;
            return nullptr;
        }
        body.append("</kestro>");
    }
    char *compact = body.take();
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

// "Parsing error in results: %s" with the parser's text. The system answered,
// so it may have done what it was asked: the failure says so.
kestro_elem *parseFailure(const char *error) {
    TextBuffer reason;
    reason.append("Parsing error in results: ");
    reason.append(error);
    char *text = reason.take();
    kestro_elem *r = failedResults(text ? text : "Memory allocation failure", KESTRO_EAPIERROR);
    wsifree(text);
    if (r) r->reply_unread = 1;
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

}  // namespace

void buildEnvelope(const kestro_server *server, const kestro_elem *request, Envelope *out) {
    out->text = envelopeText(server, request, false, &out->failure, &out->length);
}

char *traceEnvelope(const kestro_server *server, const kestro_elem *request) {
    Envelope::Failure failure = Envelope::kNone;
    return envelopeText(server, request, true, &failure, nullptr);
}

char *traceText(const kestro_elem *elem) {
    TextBuffer out;
    TextForm form;
    form.indent = 0;
    form.maskSecrets = true;
    return appendText(out, elem, form) ? out.take() : nullptr;
}

bool startTrace() {
    bool on = wsi::settings::xmlDebug();
    g_traceReplies.store(on);
    return on;
}

kestro_elem *readResults(shttpc_conn *conn, long long contentLength) {
    // A reply is held whole while it is parsed: past the limit the call
    // fails instead of taking the process's memory with it.
    const uint64_t limitMb = wsi::settings::maxReplyMegabytes();
    const uint64_t limit = limitMb * 1024 * 1024;
    auto tooLarge = [limitMb] {
        char text[128];
        snprintf(text, sizeof text, "reply larger than the limit of %llu MB (WBEMULDARI_MAX_REPLY_MB)",
                 (unsigned long long)limitMb);
        return parseFailure(text);
    };
    if (contentLength >= 0 && (unsigned long long)contentLength > limit) return tooLarge();
    XmlTreeBuilder builder(XmlTreeBuilder::kAppendMessages);
    const bool trace = g_traceReplies.load();
    if (trace) fputs("::XML DEBUG BEGIN::\n", stderr);
    char *buf = static_cast<char *>(wsicalloc(kReadChunk, 1));
    if (!buf) return failedResults("Memory allocation failure", KESTRO_ENOMEM);
    long long remaining = contentLength;
    uint64_t total = 0;
    bool timedOut = false, overLimit = false;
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
        total += (uint64_t)n;
        if (total > limit) {
            overLimit = true;
            break;
        }
        if (trace) fwrite(buf, 1, (size_t)n, stderr);
        if (remaining >= 0) remaining -= n;
        if (!builder.feed(buf, (size_t)n, remaining == 0) || remaining == 0) break;
    }
    wsifree(buf);
    if (overLimit) return tooLarge();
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
    kestro_tls_forget();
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
    kestro::closeConnection(server);
    wsifree(server->host);
    wsifree(server->user);
    if (server->password) explicit_bzero(server->password, strlen(server->password));
    wsifree(server->password);
    wsifree(server);
    return 1;
}

int kestro_server_style(kestro_server *server, int style) {
    if (!server) return 0;
    kestro::closeConnection(server);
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
    kestro::closeConnection(server);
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
    if (port != server->port) kestro::closeConnection(server);
    server->port = port;
    return 1;
}


}  // extern "C"
