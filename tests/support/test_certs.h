// Certificates made at run time for TLS tests: a trusted CA and server
// certificates it signs, plus ones that must be refused.
#pragma once

#include <string>

namespace testsupport {

struct CertFiles {
    std::string cert;  // PEM file
    std::string key;   // PEM file
};

struct TestCerts {
    std::string dir;     // temporary folder holding every file
    std::string caFile;  // the CA the client is to trust
    CertFiles local;     // CN=localhost, alt names localhost, 127.0.0.1, ::1
    CertFiles cnOnly;    // CN=Filer1.Example, no alternative names
    CertFiles other;     // CN=storage.example, alt name storage.example
    CertFiles ipCnOnly;  // CN=127.0.0.1, no alternative names
    CertFiles ipCnOtherAlt;  // CN=127.0.0.1, alt name IP 127.0.0.2
    CertFiles selfSigned;  // CN=localhost, signed by itself
    CertFiles foreign;     // CN=localhost, signed by a CA nobody trusts
};

// Made once per process; aborts the test program when OpenSSL fails.
const TestCerts &testCerts();

// A new empty temporary folder, removed with its files at process exit.
std::string makeTempDir(const char *tag);

}  // namespace testsupport
