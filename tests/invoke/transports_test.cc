// The first call from end to end: a connection handle made the way every
// storage-system record makes one, talking to the simulated systems of both
// families over HTTP, HTTPS and the daemon socket.
#include <gtest/gtest.h>

#include <string>

#include "apiclient/tls.h"
#include "support/test_certs.h"
#include "vrexsim/server.h"
#include "wbemuldari/invoke.h"

namespace {

// Makes one system-version call for each pairing of three transports and two system families, six
// cases in all. Each case runs its own simulated system with HTTP, HTTPS and daemon ports, and the
// transport type picks both the port to dial and the transport the system must have recorded.
// After the good call, the same request goes out again on a second handle with a wrong password,
// and both handles are destroyed at the end.
struct Transport {
    const char *name;
    int type;  // the handle's transport type
};

struct Family {
    const char *model;
    int serverType;
};

// GoogleTest finds these overloads by argument type, so a failing case shows a name instead of the
// raw bytes of the struct.
void PrintTo(const Transport &t, std::ostream *os) { *os << t.name; }
void PrintTo(const Family &f, std::ostream *os) { *os << f.model; }

class Transports : public ::testing::TestWithParam<std::tuple<Transport, Family>> {};

TEST_P(Transports, SystemVersionComesBack) {
    const auto &[transport, family] = GetParam();
    const auto &certs = testsupport::testCerts();
    // The client gets the test CA before any call, because the HTTPS port presents a test
    // certificate. The null arguments at the end of the test take it away again.
    kestro_tls_set_trusted_ca(certs.caFile.c_str(), nullptr);

    vrexsim::ServerOptions o;
    o.modelFile = std::string(VREXSIM_MODELS_DIR) + "/" + family.model;
    o.user = "root";
    o.password = "Sim-Pass-1";
    o.https = true;
    o.certFile = certs.local.cert;
    o.keyFile = certs.local.key;
    o.daemon = true;
    vrexsim::Server sim(std::move(o));
    sim.start();
    // Type 1 takes the HTTPS port, 0 the HTTP port, and any other value, here 2, the daemon port.
    const int port = transport.type == 1   ? sim.httpsPort()
                     : transport.type == 0 ? sim.httpPort()
                                           : sim.daemonPort();

    char msg[256] = "";
    ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
    ServerInfo *s = createServerInfo("127.0.0.1", "root", "Sim-Pass-1", family.serverType,
                                     transport.type, port);
    ASSERT_NE(s, nullptr);
    // The request stays with the caller: it is sent twice and freed once, after the second reply.
    Element *req = createElement("system-get-version");
    Element *reply = invokeServerElement(s, req);
    ASSERT_NE(reply, nullptr);
    ULDARStatus st = {1, nullptr};
    // The status is filled only on failure, to give the check below a reason to print.
    if (!checkResultStatus(reply)) setErrorULDARI(&st, reply, s);
    EXPECT_EQ(checkResultStatus(reply), 1) << (st.message ? st.message : "");
    const char *version = getStringElement(reply, "version");
    ASSERT_NE(version, nullptr);
    EXPECT_NE(std::string(version), "");
    // Read before the wrong-password call, so exactly one request is on record.
    auto recs = sim.requests();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].transport, transport.type == 1   ? vrexsim::Transport::Https
                                 : transport.type == 0 ? vrexsim::Transport::Http
                                                       : vrexsim::Transport::Daemon);
    clearULDARStatus(&st);
    freeElement(reply);

    // A wrong password is refused as an authorization failure on every road.
    ServerInfo *bad = createServerInfo("127.0.0.1", "root", "wrong", family.serverType,
                                       transport.type, port);
    reply = invokeServerElement(bad, req);
    EXPECT_EQ(checkResultStatus(reply), 0);
    EXPECT_EQ(getResultErrorNum(reply), 13002);
    freeElement(reply);
    destroyServerInfo(bad);
    freeElement(req);
    destroyServerInfo(s);
    kestro_tls_set_trusted_ca(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    BothFamilies, Transports,
    ::testing::Combine(::testing::Values(Transport{"http", 0}, Transport{"https", 1},
                                         Transport{"daemon", 2}),
                       ::testing::Values(Family{"seven-mode.json", 0},
                                         Family{"cluster-mode.json", 4})),
    [](const auto &info) {
        // Test names join both parts, so type 2 with server type 4 gives daemon_cluster.
        return std::string(std::get<0>(info.param).name) + "_" +
               (std::get<1>(info.param).serverType == 4 ? "cluster" : "seven");
    });

}  // namespace
