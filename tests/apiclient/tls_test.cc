// TLS connections: the peer's certificate must chain to a trusted CA and
// carry the host's name or address; failures say why.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apiclient/shttpc.h"
#include "apiclient/tls.h"
#include "support/test_certs.h"
#include "support/test_server.h"
#include "transport_helpers.h"

using namespace transport_test;
using testsupport::CertFiles;
using testsupport::ServerConn;
using testsupport::ServerOptions;
using testsupport::TestServer;
using testsupport::testCerts;

namespace {

ServerOptions tlsWith(const CertFiles &files) {
    ServerOptions o;
    o.tls = true;
    o.cert = files.cert;
    o.key = files.key;
    return o;
}

void echoOnce(ServerConn &conn) { conn.send(conn.readRequest()); }

// Holds what a caller may want after a connect. The connection is kept in it, so it stays open for
// further reads and writes until the Outcome is destroyed.
struct Outcome {
    int rc;
    int err;
    std::string verifyText;
    Conn conn;
};

// A TLS connect to 127.0.0.1:port that must find host in the certificate.
Outcome tlsConnect(uint16_t port, const char *host, const char *caFile, int timeoutMs = 5000) {
    Outcome out{};
    Addr addr = resolve("127.0.0.1", port);
    // Flag 1 selects TLS. The timeout given here also governs later reads on the connection, which
    // the silent-peer test relies on.
    out.conn.reset(shttpc_new_ipv6(1, timeoutMs, addr.get()));
    shttpc_tls_settings s{};
    // Zeroed first, so settings not filled in here stay unset. A null caFile leaves the choice of
    // trusted certificates to the client-wide setting.
    s.ca_file = caFile;
    s.host = host;
    shttpc_set_error(0);
    out.rc = shttpc_connect_ipv6(out.conn.get(), addr.get(), &s);
    // Taken right after the connect, before another call can change the error number.
    out.err = shttpc_get_error();
    // Copied out because the settings are local to this function. The text stays empty when the
    // connect fails for a reason other than certificates, such as a peer that closes early.
    out.verifyText = s.verify_error;
    return out;
}

// Sends a short request and collects the echo. Failures come back as text that differs from the
// request, either "write failed" or whatever part arrived, so callers need only compare strings.
std::string roundTrip(shttpc_conn *c) {
    std::string req = "PING\r\n\r\n";
    if (shttpc_write(c, req.data(), req.size()) != (int)req.size()) return "write failed";
    std::string got;
    char buf[64];
    // One read may return part of the 8 bytes, so reading goes on until all have come or the
    // connection ends or fails.
    while (got.size() < req.size()) {
        int n = shttpc_read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    return got;
}

}  // namespace

TEST(TlsConnect, PeerNameAndChainChecks) {
    const auto &certs = testCerts();
    const std::string mismatch = "Server certificate verification failed: Server certificate name ";
    // A case names the certificate the server shows, the host the client insists on and the exact
    // text expected. Comparison ignores case, yet the message keeps both spellings: the
    // certificate's Filer1.Example next to the filer2.example that was asked for.
    struct Case {
        const char *what;
        const CertFiles *files;
        const char *host;
        std::string verifyText;  // empty: accepted
    } cases[] = {
        {"address in alt names", &certs.local, "127.0.0.1", ""},
        {"name differing in case", &certs.local, "LOCALHOST", ""},
        {"common name, case aside", &certs.cnOnly, "filer1.EXAMPLE", ""},
        {"other common name", &certs.cnOnly, "filer2.example",
         mismatch + "(CN=Filer1.Example), hostname (filer2.example) mismatch."},
        {"other name for an address", &certs.other, "127.0.0.1",
         mismatch + "(CN=storage.example), hostname (127.0.0.1) mismatch."},
        // Without alternative names the common name stands for the host,
        // addresses included; with them, only they count.
        {"address as the common name", &certs.ipCnOnly, "127.0.0.1", ""},
        {"address common name, differing address alt name", &certs.ipCnOtherAlt, "127.0.0.1",
         mismatch + "(CN=127.0.0.1), hostname (127.0.0.1) mismatch."},
        {"address common name for a name", &certs.ipCnOnly, "localhost",
         mismatch + "(CN=127.0.0.1), hostname (localhost) mismatch."},
        {"self-signed", &certs.selfSigned, "localhost",
         "the passed certificate cannot be found in the list of trusted certificates"},
        {"untrusted issuer", &certs.foreign, "localhost", "unable to get local issuer certificate"},
    };
    for (const Case &c : cases) {
        // A server shows one certificate for its lifetime, so every case starts its own.
        TestServer server(tlsWith(*c.files), echoOnce);
        Outcome out = tlsConnect(server.port(), c.host, certs.caFile.c_str());
        EXPECT_EQ(out.verifyText, c.verifyText) << c.what;
        if (c.verifyText.empty()) {
            // Asserted rather than expected, because the round trip below needs an established
            // connection.
            ASSERT_EQ(out.rc, 0) << c.what << " err " << out.err;
            EXPECT_EQ(roundTrip(out.conn.get()), "PING\r\n\r\n") << c.what;
        } else {
            EXPECT_EQ(out.rc, -1) << c.what;
            EXPECT_EQ(out.err, 1) << c.what;  // the TLS library's failure code
        }
    }
}

TEST(TlsConnect, TrustComesFromTheClientSettingElseTheSystemStore) {
    const auto &certs = testCerts();
    TestServer server(tlsWith(certs.local), echoOnce);
    // With the client setting cleared and no file passed, only the system store is left. It does
    // not know the test CA, so the same server that is accepted further down is refused here.
    ASSERT_EQ(kestro_tls_set_trusted_ca(nullptr, nullptr), 1);
    Outcome system = tlsConnect(server.port(), "localhost", nullptr);
    EXPECT_EQ(system.rc, -1);
    EXPECT_EQ(system.verifyText, "unable to get local issuer certificate");

    ASSERT_EQ(kestro_tls_set_trusted_ca(certs.caFile.c_str(), nullptr), 1);
    Outcome configured = tlsConnect(server.port(), "localhost", nullptr);
    EXPECT_EQ(configured.rc, 0) << configured.verifyText;

    // Setting a path that does not exist still returns 1. The file is missed only when a
    // connection needs it, so the failure appears at connect time.
    ASSERT_EQ(kestro_tls_set_trusted_ca((certs.dir + "/missing.pem").c_str(), nullptr), 1);
    Outcome missing = tlsConnect(server.port(), "localhost", nullptr);
    EXPECT_EQ(missing.rc, -1);
    // No handshake failure code here: certificates that cannot be loaded give the
    // connection-refused number, and the text tells the two situations apart.
    EXPECT_EQ(missing.err, SHTTPC_ECONNREFUSED);
    // rfind with position 0 tests for a prefix. What follows it is the reason, which is not pinned
    // down here.
    EXPECT_EQ(missing.verifyText.rfind("Failed to load trusted CA certificates: ", 0), 0u) << missing.verifyText;
    // The setting belongs to the whole client, not to one connection, so it is cleared for the
    // tests that run afterwards.
    kestro_tls_set_trusted_ca(nullptr, nullptr);
}

// Sessions are resumed per storage system, and never in place of a check: a
// different server answering at the same address, or trust that changed,
// gets the full handshake and every check again.
TEST(TlsSessions, ResumedOnlyWhereEveryCheckStillPasses) {
    const auto &certs = testCerts();
    // Writes *resumed only after a successful connect. After a failure it still holds the previous
    // value, so it is meaningful only once rc has been checked to be 0.
    auto connect = [&](uint16_t port, const char *host, const char *caFile, bool *resumed) {
        Outcome out = tlsConnect(port, host, caFile);
        if (out.rc == 0) {
            *resumed = SSL_session_reused(out.conn->ssl) == 1;
            // Reading takes in the tickets a server sends after the handshake.
            EXPECT_EQ(roundTrip(out.conn.get()), "PING\r\n\r\n") << host;
        }
        return out;
    };
    // Takes the options by value to fill in the port. Port 0 asks for a free one; passing a known
    // port puts a new server at an address the client has already visited.
    auto serve = [](ServerOptions o, uint16_t port) {
        o.port = port;
        return std::make_unique<TestServer>(o, echoOnce);
    };
    bool resumed = false;
    auto good = serve(tlsWith(certs.local), 0);
    // Remembered separately, because the server object is destroyed below while its port is used
    // again.
    const uint16_t port = good->port();
    ASSERT_EQ(connect(port, "127.0.0.1", certs.caFile.c_str(), &resumed).rc, 0);
    EXPECT_FALSE(resumed);
    ASSERT_EQ(connect(port, "127.0.0.1", certs.caFile.c_str(), &resumed).rc, 0);
    EXPECT_TRUE(resumed) << "the second connection resumes the first one's session";
    ASSERT_EQ(connect(port, "localhost", certs.caFile.c_str(), &resumed).rc, 0);
    EXPECT_FALSE(resumed) << "another name is another storage system";
    // Drops the stored sessions. The next connect repeats the one that resumed above, so the full
    // handshake it gets can only come from this call.
    kestro_tls_forget();
    ASSERT_EQ(connect(port, "127.0.0.1", certs.caFile.c_str(), &resumed).rc, 0);
    EXPECT_FALSE(resumed) << "nothing is kept across a shut-down of the client";

    // Another server takes the address: a wrong name, then an untrusted issuer.
    const std::string mismatch = "Server certificate verification failed: Server certificate name "
                                 "(CN=storage.example), hostname (127.0.0.1) mismatch.";
    // The old server must be gone before the next can bind the same port, and the listening check
    // confirms that the port was really taken over.
    good.reset();
    auto wrongName = serve(tlsWith(certs.other), port);
    ASSERT_TRUE(wrongName->listening());
    // The client holds a session for this very name and port from the last good connection.
    // Offering it to the new server must not spare that server's certificate the name check.
    Outcome out = connect(port, "127.0.0.1", certs.caFile.c_str(), &resumed);
    EXPECT_EQ(out.rc, -1);
    EXPECT_EQ(out.verifyText, mismatch);
    wrongName.reset();
    auto untrusted = serve(tlsWith(certs.foreign), port);
    ASSERT_TRUE(untrusted->listening());
    out = connect(port, "localhost", certs.caFile.c_str(), &resumed);
    EXPECT_EQ(out.rc, -1);
    EXPECT_EQ(out.verifyText, "unable to get local issuer certificate");
    untrusted.reset();

    // The trust setting changes between two connections that could resume.
    good = serve(tlsWith(certs.local), port);
    ASSERT_EQ(kestro_tls_set_trusted_ca(certs.caFile.c_str(), nullptr), 1);
    // This first connect makes sure a session exists under the new trust setting; whether it
    // resumes an older one is left open. The second must resume.
    ASSERT_EQ(connect(port, "127.0.0.1", nullptr, &resumed).rc, 0);
    ASSERT_EQ(connect(port, "127.0.0.1", nullptr, &resumed).rc, 0);
    EXPECT_TRUE(resumed);
    // The session that has just been resumed is still there, but the CA behind it is no longer
    // trusted. The connect must fail as it would for a first-time visitor.
    ASSERT_EQ(kestro_tls_set_trusted_ca(nullptr, nullptr), 1);
    out = connect(port, "127.0.0.1", nullptr, &resumed);
    EXPECT_EQ(out.rc, -1);
    EXPECT_EQ(out.verifyText, "unable to get local issuer certificate");
}

// The peers here never present a certificate, so the verification text must stay empty and the
// error code alone tells the cases apart.
TEST(TlsConnect, PlainPeerFailsWithTheTlsErrorCode) {
    struct {
        const char *what;
        TestServer::Script script;
        int err;  // SSL_ERROR_SSL, or SSL_ERROR_SYSCALL for a failed system call
    } cases[] = {
        {"peer closes", [](ServerConn &conn) { conn.receive(); }, 5},
        {"peer resets",
         [](ServerConn &conn) {
             conn.receive();
             conn.resetOnClose();
         },
         5},
        {"peer answers in plain HTTP",
         [](ServerConn &conn) {
             conn.receive();
             // Plain text is not a valid TLS record, so the library itself rejects it and gives
             // code 1, whereas a peer that vanishes gives 5.
             conn.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
         },
         1},
    };
    for (auto &c : cases) {
        TestServer server(c.script);
        Outcome out = tlsConnect(server.port(), "127.0.0.1", testCerts().caFile.c_str());
        EXPECT_EQ(out.rc, -1) << c.what;
        EXPECT_EQ(out.err, c.err) << c.what;
        EXPECT_EQ(out.verifyText, "") << c.what;
    }
}

TEST(TlsConnect, SendsTheHostNameForSni) {
    const auto &certs = testCerts();
    // Both are declared before the server, so they outlive it: its script holds references to them
    // and runs on the server's side while this thread is connecting.
    std::vector<std::string> seen;
    std::mutex mu;
    TestServer server(tlsWith(certs.local), [&](ServerConn &conn) {
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back(conn.sni());
    });
    // The order matters, as seen is checked by index: the name first, then the address.
    for (const char *host : {"localhost", "127.0.0.1"}) EXPECT_EQ(tlsConnect(server.port(), host, certs.caFile.c_str()).rc, 0);
    // One more connect flushes the previous scripts through the sequential server.
    tlsConnect(server.port(), "localhost", certs.caFile.c_str());
    std::lock_guard<std::mutex> lock(mu);
    // At least two, not exactly three: the last connect returns once its handshake is done, and
    // its own script may not have added its entry yet.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "localhost");
    EXPECT_EQ(seen[1], "");  // never for an address
}

TEST(TlsRead, SilentPeerTimesOutWith10060) {
    // The script runs after the handshake, so the connect succeeds within the same 300 ms limit
    // and only the read meets the silence.
    TestServer server(tlsWith(testCerts().local), [](ServerConn &conn) { conn.stall(); });
    Outcome out = tlsConnect(server.port(), "localhost", testCerts().caFile.c_str(), 300);
    ASSERT_EQ(out.rc, 0) << out.verifyText;
    char buf[8];
    EXPECT_EQ(shttpc_read(out.conn.get(), buf, sizeof buf), -1);
    EXPECT_EQ(shttpc_get_error(), SHTTPC_ETIMEDOUT);
}

// Over plain TCP the same close reads as 0. Under TLS it gives -1 with code 5, so a caller can
// tell data that may have been cut short from a proper end.
TEST(TlsRead, PeerClosingWithoutNoticeIsAFailedSystemCall) {
    // The test server closes its socket without a TLS close notification.
    TestServer server(tlsWith(testCerts().local), [](ServerConn &conn) { conn.send("hello"); });
    Outcome out = tlsConnect(server.port(), "localhost", testCerts().caFile.c_str());
    ASSERT_EQ(out.rc, 0) << out.verifyText;
    std::string got;
    char buf[8];
    int n;
    while ((n = shttpc_read(out.conn.get(), buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(n, -1);
    EXPECT_EQ(shttpc_get_error(), 5);
}

TEST(TlsConnect, ManyThreadsAtOnce) {
    const auto &certs = testCerts();
    TestServer server(tlsWith(certs.local), echoOnce);
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized. Each thread writes only its own element,
    // so no lock is needed.
    std::vector<std::string> got(4);
    for (size_t i = 0; i < got.size(); ++i) {
        // The index is captured by value because the loop changes i while the threads run;
        // everything else is shared by reference.
        threads.emplace_back([&, i] {
            // The server takes connections one after another, so some threads wait their turn
            // within the default 5000 ms.
            Outcome out = tlsConnect(server.port(), "localhost", certs.caFile.c_str());
            // On a failed connect the verification text takes the place of the reply, so the
            // comparison below prints the cause.
            got[i] = out.rc == 0 ? roundTrip(out.conn.get()) : out.verifyText;
        });
    }
    // Joining comes before reading got, as it guarantees that the threads' writes are finished and
    // visible here.
    for (auto &t : threads) t.join();
    for (const auto &g : got) EXPECT_EQ(g, "PING\r\n\r\n");
}
