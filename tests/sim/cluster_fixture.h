// Drives the cluster-mode handlers directly on a fresh copy of the sample model.
#pragma once

#include <deque>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "vrexsim/handlers.h"

namespace vrexsim::test {

class ClusterSim : public ::testing::Test {
public:
    static const nlohmann::json &sample() {
        static const nlohmann::json m = [] {
            std::ifstream in(std::string(VREXSIM_MODELS_DIR) + "/cluster-mode.json");
            return nlohmann::json::parse(in);
        }();
        return m;
    }

    nlohmann::json model = sample();

    // Runs one request given as XML text and returns its results element,
    // which stays valid until the next call.
    pugi::xml_node call(const std::string &request) {
        pugi::xml_document &req = docs_.emplace_back();
        EXPECT_TRUE(req.load_string(request.c_str())) << request;
        pugi::xml_node api = req.first_child();
        pugi::xml_node results = docs_.emplace_back().append_child("results");
        auto it = clusterHandlers().find(api.name());
        if (it == clusterHandlers().end()) throw std::runtime_error(std::string("no handler for ") + api.name());
        Call c{model, api, results};
        it->second(c);
        return results;
    }

    // The errno a request fails with, or 0 when it passes.
    int failure(const std::string &request) {
        try {
            call(request);
            return 0;
        } catch (const ApiError &e) {
            EXPECT_FALSE(e.reason.empty());
            return e.errnum;
        }
    }

    static std::vector<std::string> texts(pugi::xml_node at, const char *xpath) {
        std::vector<std::string> out;
        for (const auto &n : at.select_nodes(xpath)) out.emplace_back(n.node().text().get());
        return out;
    }

    static std::string text(pugi::xml_node at, const char *xpath) {
        auto n = at.select_node(xpath);
        return n ? n.node().text().get() : "<missing>";
    }

private:
    std::deque<pugi::xml_document> docs_;  // stable addresses
};

}  // namespace vrexsim::test
