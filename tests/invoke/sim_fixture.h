// An in-process simulated storage system with a handler table of the test's
// own, and a connection handle to it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vrexsim/server.h"
#include "vrexsim/xml.h"
#include "wbemuldari/invoke.h"

namespace testing_support {

class SimFixture : public ::testing::Test {
protected:
    void startSim(vrexsim::HandlerTable table) {
        vrexsim::ServerOptions o;
        o.model = {{"family", "7-mode"}};
        o.user = "root";
        o.password = "secret";
        o.handlers = std::move(table);
        sim_ = std::make_unique<vrexsim::Server>(std::move(o));
        sim_->start();
        char msg[256] = "";
        ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
        server_ = _createServerInfo("127.0.0.1", "root", "secret", 0, 0, sim_->httpPort(),
                                    __FILE__, __LINE__);
        ASSERT_NE(server_, nullptr);
    }
    void TearDown() override {
        destroyServerInfo(server_);
        server_ = nullptr;
        sim_.reset();
    }

    std::unique_ptr<vrexsim::Server> sim_;
    ServerInfo *server_ = nullptr;
};

// Frees an element tree at the end of a scope.
struct TreeGuard {
    Element *e;
    ~TreeGuard() { freeElement(e); }
};

}  // namespace testing_support
