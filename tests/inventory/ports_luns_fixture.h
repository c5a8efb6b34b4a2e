// A simulated storage system of either family, started in-process from a
// model the test writes, and the Filer record that reaches it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "registry/filer.h"
#include "vrexsim/server.h"
#include "wbemuldari/invoke.h"

namespace testing_support {

class SimSystem {
public:
    // model gets its "family" from clusterMode.
    explicit SimSystem(nlohmann::json model, bool clusterMode = false) {
        model["family"] = clusterMode ? "cluster-mode" : "7-mode";
        vrexsim::ServerOptions o;
        o.model = std::move(model);
        o.user = "root";
        o.password = "secret";
        sim = std::make_unique<vrexsim::Server>(std::move(o));
        sim->start();
        char msg[256] = "";
        EXPECT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
        ULDARStatus st = {1, nullptr};
        filer = createFiler(&st, "sys1", "127.0.0.1", "root", "secret",
                            std::to_string(sim->httpPort()).c_str(), clusterMode ? "4" : "0", "0",
                            clusterMode ? "1" : "0");
        EXPECT_NE(filer, nullptr);
    }
    ~SimSystem() { freeFiler(filer); }
    SimSystem(const SimSystem &) = delete;
    SimSystem &operator=(const SimSystem &) = delete;

    std::unique_ptr<vrexsim::Server> sim;
    Filer *filer = nullptr;
};

// A status record that clears itself at the end of a scope.
struct Status {
    ULDARStatus st = {1, nullptr};
    ~Status() { clearULDARStatus(&st); }
    ULDARStatus *operator&() { return &st; }
    bool ok() const { return st.ok == 1; }
    std::string text() const { return st.message ? st.message : ""; }
};

// The i-th element of a list (from 0), or NULL.
template <typename T>
T *nth(const WSIList *list, int i) {
    WSIList *p = WSIList_getFirst(list);
    while (p && i--) p = WSIList_getNext(p);
    return p ? static_cast<T *>(WSIList_getElement(p)) : nullptr;
}

}  // namespace testing_support
