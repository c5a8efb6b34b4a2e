// Run-time certificates for TLS tests, made with OpenSSL's API.
#include "support/test_certs.h"

#include <stdio.h>
#include <stdlib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <mutex>
#include <vector>

namespace testsupport {
namespace {

// Issues certificates with OpenSSL and writes them as PEM files for TLS tests. testCerts() makes
// two CAs first, because their keys sign most of the others, then issues and saves the server
// certificates and frees the OpenSSL objects, so that only file paths remain. Folders from
// makeTempDir() are listed for removal at normal exit. A failed step that is checked ends the
// process here, so callers need no error path.
void die(const char *what) {
    fprintf(stderr, "test certificates: %s failed\n", what);
    abort();
}

// Holds plain pointers, and a copy shares them, so release() must be called once for each issued
// pair.
struct Issued {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
};

void addExt(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as the subject because the "hash" key identifier is computed from
    // its public key, which therefore has to be set beforehand.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || X509_add_ext(cert, ext, -1) != 1) die("extension");
    // X509_add_ext stores its own copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// A certificate for cn signed by issuer (itself when issuer is null).
Issued issue(const char *cn, const char *altNames, bool ca, const Issued *issuer) {
    // Not locked: issue() is called only from the one-time initialiser in testCerts().
    static long serial = 1;
    Issued out;
    out.key = EVP_EC_gen("P-256");
    out.cert = X509_new();
    if (!out.key || !out.cert) die("key");
    // The field counts from zero, so 2 means version 3, which extensions require.
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial++);
    // Valid from an hour ago, which tolerates small clock differences, until 24 hours from now.
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 86400);
    X509_NAME *name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char *)"wbemuldari tests", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)cn, -1, -1, 0);
    X509 *issuerCert = issuer ? issuer->cert : out.cert;
    // For a self-signed certificate this copies its own subject, so the name entries must already
    // be in place.
    X509_set_issuer_name(out.cert, X509_get_subject_name(issuerCert));
    X509_set_pubkey(out.cert, out.key);
    addExt(out.cert, issuerCert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    addExt(out.cert, issuerCert, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "digitalSignature");
    addExt(out.cert, issuerCert, NID_subject_key_identifier, "hash");
    // Without alternative names the extension is left out entirely, leaving the CN as the only
    // name.
    if (altNames) addExt(out.cert, issuerCert, NID_subject_alt_name, altNames);
    // Signing comes last because the signature covers all fields and extensions set above. Success
    // returns the signature's size, not 1.
    if (X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256()) <= 0) die("sign");
    return out;
}

void writeCert(const std::string &path, X509 *cert) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f || PEM_write_X509(f, cert) != 1) die("write certificate");
    fclose(f);
}

CertFiles save(const std::string &dir, const char *stem, const Issued &it) {
    CertFiles files{dir + "/" + stem + ".crt", dir + "/" + stem + ".key"};
    writeCert(files.cert, it.cert);
    FILE *f = fopen(files.key.c_str(), "w");
    if (!f || PEM_write_PrivateKey(f, it.key, nullptr, nullptr, 0, nullptr, nullptr) != 1) die("write key");
    fclose(f);
    return files;
}

void release(Issued &it) {
    X509_free(it.cert);
    EVP_PKEY_free(it.key);
}

std::mutex gDirsMu;
// Allocated once and never deleted, so static destructors cannot take it away before removeDirs()
// runs.
std::vector<std::string> *gDirs = nullptr;

void removeDirs() {
    std::lock_guard<std::mutex> lock(gDirsMu);
    if (!gDirs) return;
    for (const auto &d : *gDirs) {
        std::error_code ec;
        // The error_code form does not throw on a file system error, so a folder that cannot be
        // removed does not keep the rest from being tried.
        std::filesystem::remove_all(d, ec);
    }
}

}  // namespace

std::string makeTempDir(const char *tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("wbemuldari-") + tag + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer with a terminating null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) die("mkdtemp");
    std::lock_guard<std::mutex> lock(gDirsMu);
    if (!gDirs) {
        gDirs = new std::vector<std::string>;
        // Registered with the first folder only; one handler removes them all.
        atexit(removeDirs);
    }
    gDirs->push_back(buf.data());
    return buf.data();
}

const TestCerts &testCerts() {
    // The language runs this initialiser once, even when several threads ask at the same time.
    static const TestCerts certs = [] {
        TestCerts c;
        c.dir = makeTempDir("certs");
        Issued ca = issue("wbemuldari test CA", nullptr, true, nullptr);
        Issued rogueCa = issue("untrusted test CA", nullptr, true, nullptr);
        Issued local = issue("localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", false, &ca);
        Issued cnOnly = issue("Filer1.Example", nullptr, false, &ca);
        Issued other = issue("storage.example", "DNS:storage.example", false, &ca);
        Issued ipCnOnly = issue("127.0.0.1", nullptr, false, &ca);
        Issued ipCnOtherAlt = issue("127.0.0.1", "IP:127.0.0.2", false, &ca);
        Issued self = issue("localhost", "DNS:localhost,IP:127.0.0.1", false, nullptr);
        // Carries the name localhost as local does, but is signed by the second CA, whose
        // certificate is not in ca.crt.
        Issued foreign = issue("localhost", "DNS:localhost,IP:127.0.0.1", false, &rogueCa);
        c.caFile = c.dir + "/ca.crt";
        writeCert(c.caFile, ca.cert);
        c.local = save(c.dir, "local", local);
        c.cnOnly = save(c.dir, "cnonly", cnOnly);
        c.other = save(c.dir, "other", other);
        c.ipCnOnly = save(c.dir, "ipcnonly", ipCnOnly);
        c.ipCnOtherAlt = save(c.dir, "ipcnotheralt", ipCnOtherAlt);
        c.selfSigned = save(c.dir, "self", self);
        c.foreign = save(c.dir, "foreign", foreign);
        for (Issued *it : {&ca, &rogueCa, &local, &cnOnly, &other, &ipCnOnly, &ipCnOtherAlt, &self, &foreign}) release(*it);
        return c;
    }();
    return certs;
}

}  // namespace testsupport
