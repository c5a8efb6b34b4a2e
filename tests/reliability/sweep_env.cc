// The shared simulated systems of the sweeps.
#include "reliability/sweep_env.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "apiclient/kestro_server.h"
#include "apiclient/tls.h"
#include "registry/filer.h"
#include "cache/device_nodes.h"
#include "cache/monitor.h"
#include "support/hand_filled_cache.h"
#include "support/test_certs.h"
#include "wbemuldari/server.h"

namespace reliability {

// Only the exact value "full" turns the full sweep on; an unset variable or any other text gives
// false.
bool fullSweep() {
    const char *v = getenv("WBEMULDARI_SWEEP");
    return v && strcmp(v, "full") == 0;
}

const Road kRoads[3] = {{"http", KESTRO_TRANSPORT_HTTP},
                        {"https", KESTRO_TRANSPORT_HTTPS},
                        {"daemon", KESTRO_TRANSPORT_DAEMON}};

// The test CA is registered with the client before the server starts with a certificate from the
// same test set, so HTTPS connections can be verified. ADD_FAILURE is not fatal: if startULDARI
// fails, the test is marked failed but the Sim still exists.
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
    // The cache is stopped and its refresh threads waited for first, so none of them is still
    // running when the servers go away.
    void TearDown() override {
        if (gCacheStarted) {
            stopFilerCache();
            waitForCacheRefreshThreads();
        }
        gSeven.reset();
        gCluster.reset();
    }
};
// GoogleTest takes ownership of the environment, so the plain new needs no matching delete.
[[maybe_unused]] ::testing::Environment *const kStopSims = ::testing::AddGlobalTestEnvironment(new StopSims);

}  // namespace

// Flattens a tree into comparable strings. A node of kind 2 named "b" under "a" without a record
// becomes "2 b < a (name only)"; a missing parent shows as "-". builtByItsRules parses these
// prefixes and suffixes, so change both together.
std::vector<std::string> treeKeys(const FilerDeviceLists *lists) {
    auto text = [](const char *s) { return std::string(s ? s : "(null)"); };
    std::vector<std::string> k{"root " + text(lists->rootVolumeName), "iscsi node " + text(lists->iscsiNodeName)};
    for (int kind = 0; kind < DEVICE_KIND_COUNT; ++kind)
        for (WSIList *p = firstValidNode(lists->devices[kind]); p; p = nextValidNode(p)) {
            auto *n = static_cast<const DeviceNode *>(WSIList_getElement(p));
            k.push_back(std::to_string(kind) + " " + text(n->name) + " < " + (n->parent ? text(n->parent->name) : "-") +
                        (n->record ? "" : " (name only)"));
        }
    return k;
}

// Checks both directions: nothing in got may be foreign to whole, and whatever got lacks must be
// excused. Only membership counts, so order and repeats go unnoticed.
bool builtByItsRules(const std::vector<std::string> &whole, const std::vector<std::string> &got, bool keepsLevels,
                     const std::set<int> &leftOut, const std::function<bool(const std::string &)> &mayLack) {
    auto in = [](const std::vector<std::string> &v, const std::string &k) {
        return std::find(v.begin(), v.end(), k) != v.end();
    };
    static const std::string kNameOnly = " (name only)";
    for (const std::string &k : got) {
        if (in(whole, k) || k == "iscsi node (null)") continue;
        // With keepsLevels, "2 b < a (name only)" passes if whole holds "2 b < a".
        if (keepsLevels && k.ends_with(kNameOnly) && in(whole, k.substr(0, k.size() - kNameOnly.size()))) continue;
        return false;
    }
    for (const std::string &k : whole) {
        if (in(got, k) || keepsLevels || k.starts_with("iscsi node ")) continue;
        // atoi reads the leading kind, so "3 b < a" gives 3. A root key has no number and would
        // read as kind 0, hence the check before it.
        if (!k.starts_with("root ") && leftOut.count(atoi(k.c_str()))) continue;
        // mayLack may be empty, and calling an empty std::function throws.
        if (mayLack && mayLack(k)) continue;
        return false;
    }
    return true;
}

std::string treeDifference(const std::vector<std::string> &whole, const std::vector<std::string> &got) {
    std::string out;
    for (const std::string &k : whole)
        if (std::find(got.begin(), got.end(), k) == got.end()) out += "\n  - " + k;
    for (const std::string &k : got)
        if (std::find(whole.begin(), whole.end(), k) == whole.end()) out += "\n  + " + k;
    return out;
}

// The flag also tells StopSims that there is a cache to stop.
void startCacheOnce() {
    if (gCacheStarted) return;
    testing_support::startHandFilledCache();
    gCacheStarted = true;
}

// The body runs before members are destroyed, so the filer is freed while server_ still exists.
Sim::~Sim() { freeFiler(filer_); }

// Created on first use and then reused. After a failure filer_ stays null, so the caller gets null
// and the next call tries again.
Filer *Sim::filer() {
    if (!filer_) {
        ULDARStatus st{1, nullptr};
        std::string port = std::to_string(server_->httpPort());
        filer_ = createFiler(&st, isCluster() ? "SWEEP-C" : "SWEEP-7", "127.0.0.1", kUser, kPassword, port.c_str(),
                             isCluster() ? "4" : "0", "0", isCluster() ? "1" : "0");
        if (!filer_) ADD_FAILURE() << (st.message ? st.message : "no filer");
        // Clear the status only after its message has been copied into the failure.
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

// Unlike filer(), each call makes a new ServerInfo that the Sim does not keep, so releasing it
// falls to the caller. The result can be null.
ServerInfo *Sim::connect(int transportType, int timeoutSec) const {
    ServerInfo *s = createServerInfo("127.0.0.1", kUser, kPassword, serverType_, transportType,
                                     port(transportType));
    if (s) kestro_server_set_timeout(s, timeoutSec);
    return s;
}

// The pointer refers into the list itself, so adding or erasing elements can invalidate it.
nlohmann::json *findByName(nlohmann::json &list, const std::string &name) {
    for (auto &o : list)
        if (o.value("name", "") == name) return &o;
    return nullptr;
}

void dropVolume(Sim &sim, const char *name) {
    sim.server().withModel([&](nlohmann::json &m) {
        auto &v = m["volumes"];
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it->value("name", "") == name) {
                // Erasing invalidates the iterator, so the loop must end here; only the first
                // match is removed.
                v.erase(it);
                break;
            }
    });
}

}  // namespace reliability
