// Drives the 7-Mode handlers directly on the sample model, without a server.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "vrexsim/handlers.h"

namespace seventest {

using nlohmann::json;

// Runs 7-Mode handlers in-process on a JSON model and keeps the reply for XPath checks. call()
// parses the request, finds the handler by the root element's name, lets it write under a results
// node and turns a thrown ApiError into errnum and reason. ok() adds the check that errnum is 0.
// Each test has its own fixture object and so its own parsed model, which it may change freely.
struct Reply {
    int errnum = 0;  // 0 when the call passed
    std::string reason;
    // Owns the nodes that results points into; held by pointer so that results stays valid when a
    // Reply is moved.
    std::unique_ptr<pugi::xml_document> doc = std::make_unique<pugi::xml_document>();
    pugi::xml_node results;

    // Takes the first match; a missing node gives "<missing>", an empty element gives "", so a
    // test can tell them apart.
    std::string text(const char *xpath) const {
        pugi::xpath_node n = results.select_node(xpath);
        return n ? n.node().text().get() : "<missing>";
    }
    size_t count(const char *xpath) const { return results.select_nodes(xpath).size(); }
};

inline json loadModel(const char *file = "seven-mode.json") {
    std::ifstream in(std::string(VREXSIM_MODELS_DIR) + "/" + file);
    return json::parse(in);
}

class SevenMode : public ::testing::Test {
protected:
    json model = loadModel();

    // request: the API element as XML, e.g. "<volume-list-info><volume>vol1</volume></volume-list-info>".
    Reply call(const std::string &request) {
        Reply r;
        pugi::xml_document req;
        EXPECT_TRUE(req.load_string(request.c_str())) << request;
        r.results = r.doc->append_child("results");
        const auto &table = vrexsim::sevenModeHandlers();
        auto h = table.find(req.first_child().name());
        if (h == table.end()) {
            ADD_FAILURE() << "no handler for " << req.first_child().name();
            return r;
        }
        vrexsim::Call c{model, req.first_child(), r.results};
        try {
            // Only ApiError is turned into a reply; another exception leaves call() and fails the
            // test. Nodes written before a throw stay in results.
            h->second(c);
        } catch (const vrexsim::ApiError &e) {
            r.errnum = e.errnum;
            r.reason = e.reason;
        }
        return r;
    }

    // Like call(), but the call must pass.
    Reply ok(const std::string &request) {
        Reply r = call(request);
        EXPECT_EQ(r.errnum, 0) << request << ": " << r.reason;
        return r;
    }
};

}  // namespace seventest
