// The shared simulated systems of the sweeps.
#include "reliability/sweep_env.h"

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "apiclient/kestro_server.h"
#include "apiclient/tls.h"
#include "registry/filer.h"
#include "cache/monitor.h"
#include "support/hand_filled_cache.h"
#include "support/test_certs.h"
#include "wbemuldari/server.h"

namespace reliability {

bool fullSweep() {
    const char *v = getenv("WBEMULDARI_SWEEP");
    return v && strcmp(v, "full") == 0;
}

const Road kRoads[3] = {{"http", KESTRO_TRANSPORT_HTTP},
                        {"https", KESTRO_TRANSPORT_HTTPS},
                        {"daemon", KESTRO_TRANSPORT_DAEMON}};

Sim::Sim(const char *model, int serverType) : serverType_(serverType) {
    const auto &certs = testsupport::testCerts();
    kestro_tls_set_trusted_ca(certs.caFile.c_str(), nullptr);
    vrexsim::ServerOptions o;
    o.modelFile = std::string(VREXSIM_MODELS_DIR) + "/" + model;
    o.user = kUser;
    o.password = kPassword;
    o.https = true;
    o.certFile = certs.local.cert;
    o.keyFile = certs.local.key;
    o.daemon = true;
    server_ = std::make_unique<vrexsim::Server>(std::move(o));
    server_->start();
    char msg[256] = "";
    if (startULDARI(msg, sizeof msg) != 1) ADD_FAILURE() << msg;
}

namespace {

std::unique_ptr<Sim> gSeven, gCluster;
bool gCacheStarted = false;

// Stops the simulated systems once every test has run, so that their
// connection threads are done before the process exits and LeakSanitizer
// looks at what is left.
class StopSims : public ::testing::Environment {
public:
    void TearDown() override {
        if (gCacheStarted) {
            stopFilerCache();
            waitForCacheRefreshThreads();
        }
        gSeven.reset();
        gCluster.reset();
    }
};
[[maybe_unused]] ::testing::Environment *const kStopSims = ::testing::AddGlobalTestEnvironment(new StopSims);

}  // namespace

void startCacheOnce() {
    if (gCacheStarted) return;
    testing_support::startHandFilledCache();
    gCacheStarted = true;
}

Sim::~Sim() { freeFiler(filer_); }

Filer *Sim::filer() {
    if (!filer_) {
        ULDARStatus st{1, nullptr};
        std::string port = std::to_string(server_->httpPort());
        filer_ = createFiler(&st, isCluster() ? "SWEEP-C" : "SWEEP-7", "127.0.0.1", kUser, kPassword, port.c_str(),
                             isCluster() ? "4" : "0", "0", isCluster() ? "1" : "0");
        if (!filer_) ADD_FAILURE() << (st.message ? st.message : "no filer");
        clearULDARStatus(&st);
    }
    return filer_;
}

Sim &Sim::seven() {
    if (!gSeven) gSeven.reset(new Sim("seven-mode.json", KESTRO_SERVER_FILER));
    return *gSeven;
}

Sim &Sim::cluster() {
    if (!gCluster) gCluster.reset(new Sim("cluster-mode.json", KESTRO_SERVER_CLUSTER));
    return *gCluster;
}

int Sim::port(int transportType) const {
    switch (transportType) {
    case KESTRO_TRANSPORT_HTTPS: return server_->httpsPort();
    case KESTRO_TRANSPORT_DAEMON: return server_->daemonPort();
    default: return server_->httpPort();
    }
}

ServerInfo *Sim::connect(int transportType, int timeoutSec) const {
    ServerInfo *s = createServerInfo("127.0.0.1", kUser, kPassword, serverType_, transportType,
                                     port(transportType));
    if (s) kestro_server_set_timeout(s, timeoutSec);
    return s;
}

}  // namespace reliability
