// One invocation: the envelope goes over HTTP or HTTPS here, or over the
// daemon socket, and the reply comes back as a results element.
#include "apiclient/kestro_invoke.h"

#include <stdio.h>
#include <string.h>

#include "apiclient/daemon_socket.h"
#include "apiclient/http.h"
#include "apiclient/shttpc.h"

namespace kestro {
namespace {

constexpr size_t kUrlSize = 2048;

// The host is written into the URL between brackets, and the URL's parts go
// into the request line and the Host header: a bracket, slash, at sign, blank
// or control character would move the host or forge request lines.
bool hostFitsUrl(const char *host) {
    for (const unsigned char *p = (const unsigned char *)host; *p; ++p)
        if (*p <= ' ' || *p == 0x7f || strchr("[]/@", *p)) return false;
    return true;
}

kestro_elem *invokeHttp(kestro_server *server, kestro_elem *request) {
    Envelope env;
    buildEnvelope(server, request, &env);
    char url[kUrlSize];
    int n = snprintf(url, sizeof url, server->url_template, server->host, server->port);
    if (env.failure != Envelope::kNone || n < 0 || (size_t)n >= sizeof url || !hostFitsUrl(server->host))
        return failedResults(nullptr, KESTRO_EAPIERROR);

    if (startTrace()) {
        char *shown = traceEnvelope(server, request);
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
}  // namespace kestro

extern "C" {

kestro_elem *kestro_server_invoke_elem(kestro_server *server, kestro_elem *request) {
    if (!server || !request) return nullptr;
    if (server->style == KESTRO_STYLE_DAEMON) return kestro_daemon_invoke(server, request);
    return kestro::invokeHttp(server, request);
}

}  // extern "C"
