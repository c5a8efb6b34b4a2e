// Shared pieces of the server tests: a tiny handler table and model, an
// in-process server, and clients that speak raw bytes, libcurl or the daemon socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <gtest/gtest.h>

#include "vrexsim/server.h"
#include "vrexsim/xml.h"

namespace vrexsim::test {

// Before any thread uses libcurl.
inline const bool kCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// The api text is pasted in unescaped, so it must already be well-formed XML. envelope("<bump/>")
// ends in version='1.3'><bump/></kestro>.
inline std::string envelope(const std::string &api, const std::string &version = "1.3") {
    return "<?xml version='1.0' encoding='utf-8' ?>\n<!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>\n"
           "<kestro xmlns='urn:test' version='" + version + "'>" + api + "</kestro>";
}

// echo: every parameter back as a child of results. bump: counts calls in the
// model. refuse: an ApiError. crash: a plain exception.
inline HandlerTable testHandlers() {
    HandlerTable t;
    // append_copy copies each node with its whole subtree, because the results belong to another
    // document than the request.
    t["echo"] = [](Call &c) {
        for (pugi::xml_node n = c.api.first_child(); n; n = n.next_sibling()) c.results.append_copy(n);
    };
    t["bump"] = [](Call &c) {
        // A model without a counter counts as 0, so the first call answers 1. Read and write are
        // separate steps with no lock here, so exact counts need the caller to keep other calls
        // off the model meanwhile.
        int n = c.model.value("counter", 0) + 1;
        c.model["counter"] = n;
        addInt(c.results, "counter", n);
    };
    // The reason holds <, > and &, so a reply carrying it parses only if the server escapes the
    // attribute.
    t["refuse"] = [](Call &c) { throw ApiError{14716, "no <such> thing & more"}; };
    // at() throws the JSON library's own exception for the absent key, which is no ApiError.
    t["crash"] = [](Call &c) { (void)c.model.at("missing").get<int>(); };
    return t;
}

// Each call builds a fresh value, so a test can change its copy without touching another's. The
// counter starts at 0.
inline ServerOptions testOptions() {
    ServerOptions o;
    o.model = {{"family", "cluster-mode"}, {"counter", 0}};
    o.handlers = testHandlers();
    return o;
}

// Writes request bytes to a loopback port and reads everything until the close.
inline std::string rawExchange(int port, const std::string &request, bool *ok = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    // send runs only after a successful connect, and a short write counts as failure. MSG_NOSIGNAL
    // turns a write to a closed peer into an error instead of a SIGPIPE that would end the test
    // process.
    bool good = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    char buf[4096];
    // Zero means the peer closed and a negative value means an error; both end the loop and keep
    // what has arrived. There is no timeout, so the peer must close for this to return.
    ssize_t r;
    while (good && (r = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(r));
    ::close(fd);
    // Reports connect and send only; a reply that was cut short still counts as ok.
    if (ok) *ok = good;
    return out;
}

// auth is the finished base64 token, not user:password, so a test can also send a malformed one.
// When empty, the header is left out.
inline std::string httpPost(const std::string &path, const std::string &body, const std::string &auth = "") {
    std::string r = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!auth.empty()) r += "Authorization: Basic " + auth + "\r\n";
    return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline const char *kFilerPath = "/servlets/kestro.servlets.admin.XMLrequest_filer";

// Both credential lines are written even when empty, and the length counts only the bytes after
// the blank line.
inline std::string daemonRequest(const std::string &user, const std::string &password, const std::string &body) {
    return "ULDARI-D/1.0\r\nUser: " + user + "\r\nPassword: " + password + "\r\nContent-length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The part after the blank line that ends the header block.
inline std::string bodyOf(const std::string &reply) {
    size_t p = reply.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : reply.substr(p + 4);
}

// The results element of a reply body (empty node when there is none).
struct ParsedReply {
    // results is a handle into the tree that doc owns, so it must not outlive this object.
    pugi::xml_document doc;
    pugi::xml_node results;
    bool ok = false;
    explicit ParsedReply(const std::string &body) {
        ok = static_cast<bool>(doc.load_string(body.c_str()));
        // A missing element yields a null node rather than an error, so the accessors below then
        // return empty strings and 0.
        results = doc.child("kestro").child("results");
    }
    std::string status() const { return results.attribute("status").value(); }
    // An absent errno also reads as 0, so 0 alone does not prove that a reply passed.
    int errnum() const { return results.attribute("errno").as_int(); }
    std::string reason() const { return results.attribute("reason").value(); }
};

struct CurlReply {
    CURLcode code = CURLE_OK;
    // Stays 0 when no HTTP response arrived, as after a failed TLS handshake; code then tells why.
    long status = 0;
    std::string body;
};

struct CurlOptions {
    std::string scheme = "http";
    std::string userpwd;  // "user:password"; empty: none
    std::string caFile;   // HTTPS trust
    // Goes into the URL just before the port, so an IPv6 address needs its brackets.
    std::string host = "127.0.0.1";
};

inline CurlOptions withAuth(const std::string &userpwd) {
    CurlOptions o;
    o.userpwd = userpwd;
    return o;
}

inline CurlOptions overTls(const std::string &caFile, const std::string &userpwd = "") {
    CurlOptions o;
    o.scheme = "https";
    o.caFile = caFile;
    o.userpwd = userpwd;
    return o;
}

inline CurlReply curlPost(int port, const std::string &body, const CurlOptions &o = {}) {
    CurlReply r;
    CURL *c = curl_easy_init();
    std::string url = o.scheme + "://" + o.host + ":" + std::to_string(port) + kFilerPath;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // libcurl keeps this pointer without copying the data, so body must live until the transfer
    // ends. It does, being the caller's string.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // Keeps libcurl from using signals for timeouts, which matters when several threads run
    // transfers at once.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Ignores proxy settings from the environment, which could otherwise divert loopback requests.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    if (!o.userpwd.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERPWD, o.userpwd.c_str());
    }
    if (!o.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, o.caFile.c_str());
    // The unary plus makes the lambda a plain function pointer, since a variadic call cannot
    // convert a closure. Returning anything but s * n would abort the transfer.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char *p, size_t s, size_t n, void *u) {
        static_cast<std::string *>(u)->append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    r.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    return r;
}

// A scratch directory removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string of its own.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vrexsim-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, as a destructor must not let
        // an exception out.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name) const { return (path / name).string(); }
};

// A self-signed certificate for 127.0.0.1, made fresh for the run.
inline void makeCertificate(const std::string &certFile, const std::string &keyFile) {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    // A fatal assertion returns from this function only, so the calling test goes on unless it
    // checks for failure itself.
    ASSERT_NE(key, nullptr);
    X509 *x = X509_new();
    // Versions are encoded from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same, so the certificate can serve as its own trust file.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // Clients match an IP host against the alternative names, so the common name alone would not
    // do.
    X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
    // Signing comes after every field is set, because the signature covers them all.
    ASSERT_GT(X509_sign(x, key, EVP_sha256()), 0);
    FILE *f = std::fopen(certFile.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(keyFile.c_str(), "w");
    // With no cipher given, the key is written unencrypted and loads without a passphrase.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
}

}  // namespace vrexsim::test
