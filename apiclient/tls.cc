// TLS for the client's connections (OpenSSL 3, which does its own locking and
// seeds itself from the operating system).
#include "apiclient/tls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <new>
#include <string>

#include "apiclient/kestro_log.h"
#include "foundation/settings.h"

namespace {

std::once_flag gInitOnce;
bool gInitOk = false;
int gStateIndex = -1;
int gSessionKeyIndex = -1;  // the storage system a connection's sessions are kept for

std::mutex gCaMu;
std::string gCaFile, gCaDir;

// Per-handshake record the verify callback writes into.
struct HandshakeState {
    const char *host = nullptr;
    bool nameMismatch = false;
    bool cnReadable = false;
    char cn[256] = {};
};

void initOnce() {
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) return;
    gStateIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (gStateIndex < 0) return;
    gSessionKeyIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr,
                                            [](void *, void *key, CRYPTO_EX_DATA *, int, long, void *) {
                                                delete static_cast<std::string *>(key);
                                            });
    if (gSessionKeyIndex < 0) return;
    if (RAND_status() != 1 && RAND_poll() != 1) return;
    try {
        std::lock_guard<std::mutex> lock(gCaMu);
        if (const char *f = wsi::settings::caFile()) gCaFile = f;
        if (const char *d = wsi::settings::caDir()) gCaDir = d;
    } catch (...) {
        return;
    }
    gInitOk = true;
}

bool readCommonName(X509 *cert, char *out, size_t size) {
    X509_NAME *subject = cert ? X509_get_subject_name(cert) : nullptr;
    if (!subject) return false;
    int n = X509_NAME_get_text_by_NID(subject, NID_commonName, out, (int)size);
    return n > 0;
}

// A certificate without any subject alternative name names its host by its
// common name alone: the host matches when the common name equals it exactly,
// without regard to case. This holds for an address host too, which the TLS
// library would only look for among alternative names.
bool commonNameStandsForHost(X509 *cert, const char *host) {
    if (!cert || !host || X509_get_ext_by_NID(cert, NID_subject_alt_name, -1) >= 0) return false;
    char cn[256];
    // A common name with a NUL inside is not the text it would compare as.
    return readCommonName(cert, cn, sizeof cn) && strlen(cn) == strlen(host) && strcasecmp(cn, host) == 0;
}

// Keeps the library's verdict, except that a name mismatch of a certificate
// whose common name stands for the host is none; notes the certificate's name
// when it is the name check that failed, for the failure text.
int verifyCallback(int ok, X509_STORE_CTX *store) {
    int err = X509_STORE_CTX_get_error(store);
    if (ok || (err != X509_V_ERR_HOSTNAME_MISMATCH && err != X509_V_ERR_IP_ADDRESS_MISMATCH)) return ok;
    SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *state = ssl ? static_cast<HandshakeState *>(SSL_get_ex_data(ssl, gStateIndex)) : nullptr;
    if (!state) return ok;
    X509 *cert = X509_STORE_CTX_get0_cert(store);
    if (commonNameStandsForHost(cert, state->host)) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    state->nameMismatch = true;
    state->cnReadable = readCommonName(cert, state->cn, sizeof state->cn);
    return ok;
}

void setVerifyText(shttpc_tls_settings *s, const char *text) {
    snprintf(s->verify_error, sizeof s->verify_error, "%s", text);
}

void recordVerifyFailure(SSL *ssl, const HandshakeState &state, shttpc_tls_settings *s) {
    long code = SSL_get_verify_result(ssl);
    if (code == X509_V_OK || s->verify_error[0]) return;
    if (state.nameMismatch) {
        if (!state.cnReadable) {
            setVerifyText(s, "Server certificate verification failed: Unable to obtain certificate name.");
        } else {
            try {
                std::string text = std::string("Server certificate verification failed: Server certificate name (CN=") +
                                   state.cn + "), hostname (" + s->host + ") mismatch.";
                setVerifyText(s, text.c_str());
            } catch (const std::bad_alloc &) {
                setVerifyText(s, "Insufficient memory");
            }
        }
    } else if (code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
        setVerifyText(s, "the passed certificate cannot be found in the list of trusted certificates");
    } else if (code == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN) {
        setVerifyText(s, "the certificate chain could be built up using the untrusted certificates but the root "
                         "could not be found locally");
    } else {
        setVerifyText(s, X509_verify_cert_error_string(code));
    }
}

// The trust a connection asks for: its own CA file and directory, else the
// client's setting; both empty means the system store.
bool trustOf(const shttpc_tls_settings *s, std::string *file, std::string *dir) {
    try {
        if (s->ca_file || s->ca_dir) {
            *file = s->ca_file ? s->ca_file : "";
            *dir = s->ca_dir ? s->ca_dir : "";
        } else {
            std::lock_guard<std::mutex> lock(gCaMu);
            *file = gCaFile;
            *dir = gCaDir;
        }
    } catch (...) {
        return false;
    }
    return true;
}

// What a context's trust was loaded from, down to the files' identity and
// change time, so that a CA file replaced or rewritten in place is read again.
std::string trustStamp(const std::string &file, const std::string &dir) {
    std::string stamp = file + '\n' + dir;
    for (const std::string *path : {&file, &dir}) {
        struct stat st;
        if (!path->empty() && stat(path->c_str(), &st) == 0)
            stamp += '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                     std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                     std::to_string(st.st_mtim.tv_nsec) + ':' + std::to_string(st.st_ctim.tv_sec) + '.' +
                     std::to_string(st.st_ctim.tv_nsec);
    }
    return stamp;
}

bool loadTrust(SSL_CTX *ctx, const std::string &file, const std::string &dir, shttpc_tls_settings *s) {
    ERR_clear_error();
    int ok = (file.empty() && dir.empty())
                 ? SSL_CTX_set_default_verify_paths(ctx)
                 : SSL_CTX_load_verify_locations(ctx, file.empty() ? nullptr : file.c_str(),
                                                 dir.empty() ? nullptr : dir.c_str());
    if (ok == 1) return true;
    char why[200];
    ERR_error_string_n(ERR_get_error(), why, sizeof why);
    snprintf(s->verify_error, sizeof s->verify_error, "Failed to load trusted CA certificates: %s", why);
    return false;
}

// The client's one TLS context, made for one trust and kept while that trust
// stays the same, with the sessions its connections may resume, one per
// storage system. A context made for other trust replaces it, and the
// sessions go with the old one: a session is resumed only under the trust
// that verified it.
struct SharedContext {
    std::mutex mu;
    SSL_CTX *ctx = nullptr;  // one reference held here
    std::string stamp;
    std::map<std::string, SSL_SESSION *> sessions;  // one reference each

    void dropSessions() {
        for (auto &kv : sessions) SSL_SESSION_free(kv.second);
        sessions.clear();
    }
};

// Lives until the library is unloaded (kestro_tls_release), so that no
// thread still at work when the process ends finds it destroyed.
SharedContext *&sharedSlot() {
    static SharedContext *c = new SharedContext;
    return c;
}
SharedContext &shared() {
    SharedContext *&c = sharedSlot();
    if (!c) c = new SharedContext;  // only after a release, with no thread left
    return *c;
}

// A ticket or session the server handed out: a copy of it is kept for the
// connection's storage system, in place of the one before. The connection
// goes on using (and replacing) the one it was handed on its own thread, so
// the kept copy is never shared with it: it is read and freed only under
// the lock, as offerSession hands out copies of it in turn.
int keepSession(SSL *ssl, SSL_SESSION *session) {
    auto *key = static_cast<const std::string *>(SSL_get_ex_data(ssl, gSessionKeyIndex));
    if (!key || !SSL_SESSION_is_resumable(session)) return 0;
    SharedContext &c = shared();
    std::lock_guard<std::mutex> lock(c.mu);
    if (SSL_get_SSL_CTX(ssl) != c.ctx) return 0;  // made under trust that has since changed
    SSL_SESSION *kept = SSL_SESSION_dup(session);
    if (!kept) return 0;
    try {
        SSL_SESSION *&slot = c.sessions[*key];
        if (slot) SSL_SESSION_free(slot);
        slot = kept;
    } catch (...) {
        SSL_SESSION_free(kept);
    }
    return 0;  // the connection keeps its own reference to the one it was handed
}

// A reference to the context for this trust, made when the trust differs
// from the kept context's; null with the failure logged or recorded.
SSL_CTX *contextFor(shttpc_tls_settings *s) {
    std::string file, dir, stamp;
    if (!trustOf(s, &file, &dir)) return nullptr;
    try {
        stamp = trustStamp(file, dir);
    } catch (...) {
        return nullptr;
    }
    SharedContext &c = shared();
    {
        std::lock_guard<std::mutex> lock(c.mu);
        if (c.ctx && c.stamp == stamp) {
            SSL_CTX_up_ref(c.ctx);
            return c.ctx;
        }
    }
    const SSL_METHOD *method = TLS_client_method();
    if (!method) {
        kestro_log(KESTRO_LOG_ERROR, "Not able to create SSL method");
        return nullptr;
    }
    SSL_CTX *ctx = SSL_CTX_new(method);
    if (!ctx) {
        kestro_log(KESTRO_LOG_ERROR, "Not able to create SSL context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyCallback);
    // Sessions are kept by storage system in our own table, never looked up
    // by the library's cache.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, keepSession);
    if (!loadTrust(ctx, file, dir, s)) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(c.mu);
    try {
        c.stamp = stamp;
    } catch (...) {
        return ctx;  // used for this connection only
    }
    if (c.ctx) SSL_CTX_free(c.ctx);
    c.dropSessions();
    c.ctx = ctx;
    SSL_CTX_up_ref(ctx);
    return ctx;
}

// The storage system a connection's sessions belong to: the name it was asked
// for and the address and port it reached.
std::string *sessionKey(int fd, const char *host) {
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0) return nullptr;
    char addr[64] = "";
    unsigned port = 0;
    if (peer.ss_family == AF_INET) {
        auto *in = reinterpret_cast<struct sockaddr_in *>(&peer);
        inet_ntop(AF_INET, &in->sin_addr, addr, sizeof addr);
        port = ntohs(in->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(&peer);
        inet_ntop(AF_INET6, &in6->sin6_addr, addr, sizeof addr);
        port = ntohs(in6->sin6_port);
    } else {
        return nullptr;
    }
    try {
        return new std::string(std::string(host) + '\n' + addr + '\n' + std::to_string(port));
    } catch (...) {
        return nullptr;
    }
}

// Offers the session kept for this storage system, if any, as a copy of the
// connection's own, for the reason keepSession gives.
void offerSession(SSL *ssl, const std::string &key) {
    SharedContext &c = shared();
    std::lock_guard<std::mutex> lock(c.mu);
    if (SSL_get_SSL_CTX(ssl) != c.ctx) return;
    auto found = c.sessions.find(key);
    if (found == c.sessions.end()) return;
    if (SSL_SESSION *own = SSL_SESSION_dup(found->second)) {
        SSL_set_session(ssl, own);
        SSL_SESSION_free(own);  // the connection holds its own reference
    }
}

// A resumed session carries the certificate verified when it was made, and
// the library checks neither chain nor name again. Check both here, so that
// no connection is accepted on a check that was made for another.
bool resumedPeerStillPasses(SSL *ssl, X509 *peer, shttpc_tls_settings *s) {
    if (SSL_get_verify_result(ssl) != X509_V_OK) {
        setVerifyText(s, X509_verify_cert_error_string(SSL_get_verify_result(ssl)));
        return false;
    }
    unsigned char addr[16];
    const bool isAddress = inet_pton(AF_INET, s->host, addr) == 1 || inet_pton(AF_INET6, s->host, addr) == 1;
    int match = isAddress ? X509_check_ip_asc(peer, s->host, 0)
                          : X509_check_host(peer, s->host, 0,
                                            X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
                                            nullptr);
    if (match == 1 || commonNameStandsForHost(peer, s->host)) return true;
    char cn[256] = "";
    if (!readCommonName(peer, cn, sizeof cn)) {
        setVerifyText(s, "Server certificate verification failed: Unable to obtain certificate name.");
    } else {
        try {
            std::string text = std::string("Server certificate verification failed: Server certificate name (CN=") + cn +
                               "), hostname (" + s->host + ") mismatch.";
            setVerifyText(s, text.c_str());
        } catch (const std::bad_alloc &) {
            setVerifyText(s, "Insufficient memory");
        }
    }
    return false;
}

// The peer must carry the host among its subject alternative names (address
// literals by IP, names by DNS name, without regard to case); a certificate
// with no alternative names at all by its common name (the verify callback).
bool requireName(SSL *ssl, const char *host) {
    unsigned char addr[16];
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    if (inet_pton(AF_INET, host, addr) == 1 || inet_pton(AF_INET6, host, addr) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    return X509_VERIFY_PARAM_set1_host(param, host, 0) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
}

int fail(int err) {
    shttpc_set_error(err);
    return -1;
}

}  // namespace

extern "C" int shttpc_tls_error(SSL *ssl, int rc) {
    int code = SSL_get_error(ssl, rc);
    unsigned long queued = ERR_peek_error();
    if (code == SSL_ERROR_SSL && ERR_GET_LIB(queued) == ERR_LIB_SSL &&
        ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return SSL_ERROR_SYSCALL;
    return code;
}

extern "C" int kestro_tls_init(void) {
    std::call_once(gInitOnce, initOnce);
    return gInitOk ? 1 : 0;
}

extern "C" void kestro_tls_forget(void) {
    SharedContext &c = shared();
    std::lock_guard<std::mutex> lock(c.mu);
    c.dropSessions();
    if (c.ctx) SSL_CTX_free(c.ctx);
    c.ctx = nullptr;
    c.stamp.clear();
}

extern "C" int kestro_tls_set_trusted_ca(const char *file, const char *dir) {
    kestro_tls_init();
    try {
        std::string f = file ? file : "", d = dir ? dir : "";
        std::lock_guard<std::mutex> lock(gCaMu);
        gCaFile.swap(f);
        gCaDir.swap(d);
    } catch (...) {
        return 0;
    }
    return 1;
}

extern "C" int shttpc_connect_ssl(int fd, const shttpc_deadline *deadline, shttpc_tls_settings *s, SSL_CTX **ctxOut,
                                  SSL **sslOut) {
    s->verify_error[0] = '\0';
    if (!kestro_tls_init()) {
        kestro_log(KESTRO_LOG_ERROR, "SSL Initialization error");
        return fail(SHTTPC_ECONNREFUSED);
    }
    SSL_CTX *ctx = contextFor(s);
    if (!ctx) return fail(SHTTPC_ECONNREFUSED);
    *ctxOut = ctx;

    SSL *ssl = SSL_new(ctx);
    if (ssl) *sslOut = ssl;
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        kestro_log(KESTRO_LOG_ERROR, "Failed: SSL_set_fd()\n");
        return fail(SHTTPC_ECONNREFUSED);
    }
    if (!s->host || !*s->host || !requireName(ssl, s->host)) return fail(SHTTPC_ECONNREFUSED);
    if (std::string *key = sessionKey(fd, s->host)) {
        SSL_set_ex_data(ssl, gSessionKeyIndex, key);  // freed with the session object
        offerSession(ssl, *key);
    }

    HandshakeState state;
    state.host = s->host;
    SSL_set_ex_data(ssl, gStateIndex, &state);
    for (;;) {
        ERR_clear_error();
        int rc;
        {
            shttpc::SigpipeGuard guard;
            errno = 0;
            rc = SSL_connect(ssl);
        }
        if (rc == 1) break;
        int code = shttpc_tls_error(ssl, rc);
        if (code == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        recordVerifyFailure(ssl, state, s);
        bool wantRead = code == SSL_ERROR_WANT_READ, wantWrite = code == SSL_ERROR_WANT_WRITE;
        if (!deadline || !deadline->limited || !(wantRead || wantWrite)) {
            SSL_set_ex_data(ssl, gStateIndex, nullptr);
            return fail(code);
        }
        if (shttpc_wait(fd, wantRead ? SHTTPC_WAIT_READ : SHTTPC_WAIT_WRITE, deadline) != 1) {
            SSL_set_ex_data(ssl, gStateIndex, nullptr);
            return -1;
        }
    }
    SSL_set_ex_data(ssl, gStateIndex, nullptr);

    X509 *peer = SSL_get1_peer_certificate(ssl);
    if (!peer) {
        setVerifyText(s, "Server certificate verification failed: Server certificate not present.");
        return fail(SHTTPC_ECONNREFUSED);
    }
    bool passes = !SSL_session_reused(ssl) || resumedPeerStillPasses(ssl, peer, s);
    X509_free(peer);
    return passes ? 0 : fail(SHTTPC_ECONNREFUSED);
}

extern "C" void kestro_tls_release(void) {
    kestro_tls_forget();
    SharedContext *&c = sharedSlot();
    delete c;
    c = nullptr;
}
