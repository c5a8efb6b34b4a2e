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

#include <mutex>
#include <new>
#include <string>

#include "apiclient/kestro_log.h"

namespace {

std::once_flag gInitOnce;
bool gInitOk = false;
int gStateIndex = -1;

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
    if (RAND_status() != 1 && RAND_poll() != 1) return;
    try {
        std::lock_guard<std::mutex> lock(gCaMu);
        if (const char *f = getenv(KESTRO_TLS_CA_FILE_ENV); f && *f) gCaFile = f;
        if (const char *d = getenv(KESTRO_TLS_CA_DIR_ENV); d && *d) gCaDir = d;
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

// Trust: the configured CA file and directory, else the system store.
bool loadTrust(SSL_CTX *ctx, shttpc_tls_settings *s) {
    std::string file, dir;
    try {
        if (s->ca_file || s->ca_dir) {
            if (s->ca_file) file = s->ca_file;
            if (s->ca_dir) dir = s->ca_dir;
        } else {
            std::lock_guard<std::mutex> lock(gCaMu);
            file = gCaFile;
            dir = gCaDir;
        }
    } catch (...) {
        return false;
    }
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
    const SSL_METHOD *method = TLS_client_method();
    if (!method) {
        kestro_log(KESTRO_LOG_ERROR, "Not able to create SSL method");
        return fail(SHTTPC_ECONNREFUSED);
    }
    SSL_CTX *ctx = SSL_CTX_new(method);
    if (!ctx) {
        kestro_log(KESTRO_LOG_ERROR, "Not able to create SSL context");
        return fail(SHTTPC_ECONNREFUSED);
    }
    *ctxOut = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyCallback);
    if (!loadTrust(ctx, s)) return fail(SHTTPC_ECONNREFUSED);

    SSL *ssl = SSL_new(ctx);
    if (ssl) *sslOut = ssl;
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        kestro_log(KESTRO_LOG_ERROR, "Failed: SSL_set_fd()\n");
        return fail(SHTTPC_ECONNREFUSED);
    }
    if (!s->host || !*s->host || !requireName(ssl, s->host)) return fail(SHTTPC_ECONNREFUSED);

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
    X509_free(peer);
    return 0;
}
