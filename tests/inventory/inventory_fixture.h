// A simulated storage system of either family, started from a sample model
// (which a test may change first), and a Filer record that talks to it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "registry/filer.h"
#include "vrexsim/server.h"
#include "wbemuldari/filer.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/status.h"

namespace inventory_test {

inline nlohmann::json sampleModel(const char *file) {
    std::ifstream in(std::string(VREXSIM_MODELS_DIR) + "/" + file);
    return nlohmann::json::parse(in);
}

// The status record of one test, cleared at its end.
struct Status {
    ULDARStatus s{1, nullptr};
    ~Status() { clearULDARStatus(&s); }
    ULDARStatus *operator&() { return &s; }
    bool failed() const { return checkStatus(&s) != 0; }
    std::string text() const { return s.message ? s.message : ""; }
};

class SimSystem {
public:
    // cluster: the family of the Filer record (filerType 1).
    // overrides: APIs answered the test's way instead of the family's.
    SimSystem(nlohmann::json model, bool cluster, vrexsim::HandlerTable overrides = {},
              const char *systemId = "SIM-1") {
        vrexsim::ServerOptions o;
        if (!overrides.empty()) {
            vrexsim::HandlerTable t = cluster ? vrexsim::clusterHandlers() : vrexsim::sevenModeHandlers();
            for (auto &[api, h] : overrides) t[api] = h;
            o.handlers = std::move(t);
        }
        o.model = std::move(model);
        o.user = "root";
        o.password = "Sim-Pass-1";
        sim_ = std::make_unique<vrexsim::Server>(std::move(o));
        sim_->start();
        char msg[256] = "";
        EXPECT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
        ULDARStatus st{1, nullptr};
        std::string port = std::to_string(sim_->httpPort());
        filer_ = createFiler(&st, systemId, "127.0.0.1", "root", "Sim-Pass-1", port.c_str(),
                             cluster ? "4" : "0", "0", cluster ? "1" : "0");
        clearULDARStatus(&st);
        EXPECT_NE(filer_, nullptr);
        EXPECT_NE(filer_ ? filer_->serverInfo : nullptr, nullptr);
    }
    ~SimSystem() { freeFiler(filer_); }

    Filer *filer() { return filer_; }
    ServerInfo *server() { return filer_->serverInfo; }
    vrexsim::Server &sim() { return *sim_; }

private:
    std::unique_ptr<vrexsim::Server> sim_;
    Filer *filer_ = nullptr;
};

// A handler that answers with this XML inside "results".
inline vrexsim::Handler rawReply(std::string xml) {
    return [xml](vrexsim::Call &c) { c.results.append_buffer(xml.data(), xml.size()); };
}

// A handler that fails with this errno.
inline vrexsim::Handler failing(int errnum, std::string reason = "Simulated failure") {
    return [=](vrexsim::Call &) { throw vrexsim::ApiError{errnum, reason}; };
}

// Frees an element tree, a list or a record at the end of a scope.
template <class T, void (*Free)(T *)>
struct Owned {
    T *p;
    ~Owned() { Free(p); }
    T *operator->() const { return p; }
    T *get() const { return p; }
};

}  // namespace inventory_test
