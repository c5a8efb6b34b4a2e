// One call: system-get-version from an in-process simulator over loopback
// HTTP, HTTPS and the daemon socket, by the library's server handle (the
// daemon socket on its own: nothing else speaks it), beside libcurl posting the
// same envelope to the same simulator and parsing the reply with libxml2.
// libcurl runs twice: with a new connection and no TLS session reuse for each
// call (what the library's handle promises: one connection per call), and with
// its defaults (one handle kept, TLS sessions resumed; the simulator closes
// every connection after its reply, so each call still connects anew).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <libxml/parser.h>

#include "apiclient/kestro_elem.h"
#include "apiclient/kestro_invoke.h"
#include "apiclient/kestro_server.h"
#include "apiclient/tls.h"
#include "common.h"
#include "support/test_certs.h"
#include "vrexsim/server.h"

namespace {

constexpr const char *kUser = "root";
constexpr const char *kPassword = "bench-secret";

vrexsim::Server &sim() {
    static std::unique_ptr<vrexsim::Server> server = [] {
        vrexsim::ServerOptions o;
        o.modelFile = std::string(WBEMULDARI_SOURCE_DIR) + "/sim/models/cluster-mode.json";
        o.https = true;
        o.daemon = true;
        o.certFile = testsupport::testCerts().local.cert;
        o.keyFile = testsupport::testCerts().local.key;
        o.user = kUser;
        o.password = kPassword;
        auto s = std::make_unique<vrexsim::Server>(std::move(o));
        s->start();
        return s;
    }();
    return *server;
}

bool tls(const benchmark::State &state) { return state.range(0) == 1; }
int port(const benchmark::State &state) { return tls(state) ? sim().httpsPort() : sim().httpPort(); }

// Times system-get-version through the library's handle: style and transport
// as given (transport -1: the style's own), to the port given.
void callLibrary(benchmark::State &state, int style, int transport, int toPort) {
    kestro_server *h = kestro_server_open("127.0.0.1", 1, 3);
    kestro_server_style(h, style);
    kestro_server_set_admin_user(h, kUser, kPassword);
    if (transport >= 0) kestro_server_set_transport_type(h, transport, nullptr);
    kestro_server_set_timeout(h, 60);
    kestro_server_set_port(h, toPort);
    kestro_elem *request = kestro_elem_new("system-get-version");
    for (auto _ : state) {
        kestro_elem *r = kestro_server_invoke_elem(h, request);
        if (strcmp(kestro_results_status(r), "passed") != 0) state.SkipWithError(kestro_results_reason(r));
        kestro_elem_free(r);
    }
    kestro_elem_free(request);
    kestro_server_close(h);
}

void BM_CallLibrary(benchmark::State &state) {
    callLibrary(state, KESTRO_STYLE_LOGIN_PASSWORD, tls(state) ? KESTRO_TRANSPORT_HTTPS : KESTRO_TRANSPORT_HTTP,
                port(state));
}

// The daemon socket: its reply header is read line by line before the body.
void BM_CallLibraryDaemon(benchmark::State &state) {
    callLibrary(state, KESTRO_STYLE_DAEMON, -1, sim().daemonPort());
}

size_t collect(char *data, size_t size, size_t n, void *out) {
    static_cast<std::string *>(out)->append(data, size * n);
    return size * n;
}

// libcurl posting the envelope; fresh: a new connection and a full handshake
// for every call.
void curlCalls(benchmark::State &state, bool fresh) {
    const std::string body = bench::envelope("<system-get-version/>");
    const std::string url = std::string(tls(state) ? "https" : "http") + "://127.0.0.1:" +
                            std::to_string(port(state)) + "/servlets/kestro.servlets.admin.XMLrequest_filer";
    CURL *c = curl_easy_init();
    std::string reply;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_USERNAME, kUser);
    curl_easy_setopt(c, CURLOPT_PASSWORD, kPassword);
    curl_easy_setopt(c, CURLOPT_CAINFO, testsupport::testCerts().caFile.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    if (fresh) {
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    for (auto _ : state) {
        reply.clear();
        CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK) state.SkipWithError(curl_easy_strerror(rc));
        xmlDocPtr doc = xmlReadMemory(reply.data(), static_cast<int>(reply.size()), nullptr, nullptr, XML_PARSE_NONET);
        if (!doc) state.SkipWithError("reply not parsed");
        xmlFreeDoc(doc);
    }
    curl_easy_cleanup(c);
}

void BM_CallCurlNewConnection(benchmark::State &state) { curlCalls(state, true); }
void BM_CallCurlDefaults(benchmark::State &state) { curlCalls(state, false); }

void transports(benchmark::internal::Benchmark *b) {
    b->ArgName("tls")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_CallLibrary)->Apply(transports);
BENCHMARK(BM_CallLibraryDaemon)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CallCurlNewConnection)->Apply(transports);
BENCHMARK(BM_CallCurlDefaults)->Apply(transports);

}  // namespace

int main(int argc, char **argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    xmlInitParser();
    char err[256] = "";
    if (!kestro_startup(err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    kestro_tls_set_trusted_ca(testsupport::testCerts().caFile.c_str(), nullptr);
    sim();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
