// Replays what the library asks of a system during a background refresh, one
// request at a time, against a sample model behind the server's own dispatch
// (envelope in, envelope out), and checks each answer for what the library
// reads from it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "vrexsim/server.h"

namespace vrexsim::buildtest {

struct Answer {
    int errnum = 0;  // 0 when the reply passed
    std::string reason;
    std::shared_ptr<pugi::xml_document> doc = std::make_shared<pugi::xml_document>();
    pugi::xml_node results;

    bool has(const std::string &xpath) const { return bool(results.select_node(xpath.c_str())); }
    std::string text(const std::string &xpath) const {
        pugi::xpath_node n = results.select_node(xpath.c_str());
        return n ? n.node().text().get() : "<missing>";
    }
    pugi::xpath_node_set all(const std::string &xpath) const { return results.select_nodes(xpath.c_str()); }
};

// The library's version reading: up to three numbers after the first digit.
inline std::array<int, 3> parseVersion(const std::string &v) {
    std::array<int, 3> out{0, 0, 0};
    size_t i = 0;
    while (i < v.size() && !std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    for (int k = 0; k < 3 && i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++k) {
        size_t end = i;
        out[k] = std::atoi(v.c_str() + i);
        while (end < v.size() && std::isdigit(static_cast<unsigned char>(v[end]))) ++end;
        if (end + 1 >= v.size() || v[end] != '.') break;
        i = end + 1;
    }
    return out;
}

class SampleSystem : public ::testing::Test {
protected:
    void load(const char *file) {
        ServerOptions o;
        o.modelFile = std::string(VREXSIM_MODELS_DIR) + "/" + file;
        server_ = std::make_unique<Server>(o);
    }

    // One request, given as its API element.
    Answer ask(const std::string &api) {
        std::string body = "<?xml version='1.0' encoding='utf-8' ?>\n"
                           "<!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>\n"
                           "<kestro xmlns='urn:vrex:management-api' version='1.3'>" + api + "</kestro>";
        Answer a;
        std::string reply = server_->process(body);
        EXPECT_TRUE(a.doc->load_string(reply.c_str())) << api;
        a.results = a.doc->child("kestro").child("results");
        EXPECT_TRUE(a.results) << api;
        if (std::string(a.results.attribute("status").value()) != "passed") {
            a.errnum = a.results.attribute("errno").as_int(-1);
            a.reason = a.results.attribute("reason").value();
        }
        return a;
    }

    // A request that must pass and carry every element of `required`.
    Answer need(const std::string &api, std::initializer_list<const char *> required = {}) {
        Answer a = ask(api);
        EXPECT_EQ(a.errnum, 0) << api << ": " << a.reason;
        for (const char *path : required) EXPECT_TRUE(a.has(path)) << api << "\nlacks " << path;
        return a;
    }

    // Every record under `list` carries each of `fields` (paths below the record).
    static void eachHas(const Answer &a, const char *list, std::initializer_list<const char *> fields) {
        pugi::xpath_node_set records = a.all(list);
        EXPECT_GT(records.size(), 0u) << "no records at " << list;
        for (pugi::xpath_node r : records)
            for (const char *f : fields)
                EXPECT_TRUE(r.node().select_node(f)) << list << "[" << r.node().child_value("name")
                                                     << r.node().child_value("path") << "] lacks " << f;
    }

    // A whole get-iter listing, paged as the library pages it: 1000 records a
    // page, the previous next-tag as "tag", until a page has none. It owns its
    // pages, so its records live as long as it does.
    struct Listing {
        std::vector<Answer> pages;
        std::vector<pugi::xml_node> records;
        auto begin() const { return records.begin(); }
        auto end() const { return records.end(); }
        bool empty() const { return records.empty(); }
    };

    // `children` is what the library puts before max-records.
    Listing listing(const std::string &api, const std::string &children) {
        Listing out;
        std::string tag;
        for (int page = 0; page < 100; ++page) {
            std::string req = "<" + api + ">" + children + "<max-records>1000</max-records>";
            if (!tag.empty()) req += "<tag>" + tag + "</tag>";
            out.pages.push_back(need(req + "</" + api + ">"));
            const Answer &a = out.pages.back();
            for (pugi::xml_node r : a.results.child("attributes-list").children()) out.records.push_back(r);
            if (!a.has("next-tag")) return out;
            tag = a.text("next-tag");
        }
        ADD_FAILURE() << api << " never stopped paging";
        return out;
    }

    // A 7-Mode list fetch of one object, checked as the library checks it: the
    // array, its first element, that element's name, and the name itself
    // (without regard to case). Returns the fetched element's reply.
    Answer named(const std::string &api, const char *param, const std::string &wanted, const char *array,
                 const char *element, const char *nameTag, const std::string &extra = "") {
        Answer a = need("<" + api + "><" + param + ">" + wanted + "</" + param + ">" + extra + "</" + api + ">");
        pugi::xml_node first = a.results.child(array).child(element);
        EXPECT_TRUE(first) << api << " " << wanted << ": no " << array << "/" << element;
        EXPECT_EQ(lower(first.child_value(nameTag)), lower(wanted)) << api;
        return a;
    }

    // The quota switch: off, on, then status until "on"; false when the
    // library would give up (30 answers that are not "on").
    bool switchQuotas(const std::string &volume) {
        need("<quota-off><volume>" + volume + "</volume></quota-off>");
        need("<quota-on><volume>" + volume + "</volume></quota-on>");
        for (int answers = 0; answers < 30; ++answers)
            if (lower(need("<quota-status><volume>" + volume + "</volume></quota-status>", {"status"}).text("status")) ==
                "on")
                return true;
        return false;
    }

    static std::string lower(std::string s) {
        for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

private:
    std::unique_ptr<Server> server_;
};

}  // namespace vrexsim::buildtest
