// The get-iter engine every cluster-mode list API answers through: paging by
// max-records and tag, the query filter, and desired-attributes.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "vrexsim/handlers.h"

namespace vrexsim::cluster {

// One record of a listing: its key orders the listing and anchors the tag, so
// it must be unique within the listing.
struct Row {
    std::string_view key;  // into the model, or into Listing::keys
    const nlohmann::json *obj;
    const nlohmann::json *owner = nullptr;  // the containing object, for nested records
};

struct Listing {
    using Render = std::function<void(const Row &, pugi::xml_node rec)>;

    Listing(const char *record, std::vector<const char *> keyPath, std::vector<const char *> always, Render render)
        : record(record), keyPath(std::move(keyPath)), always(std::move(always)), render(std::move(render)) {}
    // Rows view into keys, which a copy would not carry along.
    Listing(const Listing &) = delete;
    Listing(Listing &&) = default;

    const char *record;                 // element name of each record, e.g. "volume-attributes"
    std::vector<const char *> keyPath;  // where the key sits in a record; empty when the key is composite
    std::vector<const char *> always;   // record children returned whatever desired-attributes says
    Render render;                      // writes every attribute of one record into the empty element rec
    std::vector<Row> rows;
    std::deque<std::string> keys;       // made keys; a deque keeps them in place as rows are added

    void add(std::string key, const nlohmann::json *obj, const nlohmann::json *owner = nullptr);
    // Every object of a model array, keyed by one of its text fields.
    void addAll(const nlohmann::json &array, const char *keyField);
};

constexpr int kDefaultMaxRecords = 20;

// Fills call.results with one page of the listing, or throws ApiError.
void answerGetIter(Call &call, Listing listing);
// The same for a listing that depends only on the model (not on the request):
// build makes it once, and while the model stays unchanged the call's memo
// keeps it sorted for the following pages, so that a page does not re-walk
// the whole collection.
void answerGetIter(Call &call, const std::function<Listing()> &build);

// Query value match: exact text, or the forms "a|b" (any of), "!x" (not),
// and "*" wildcards within a form.
bool matchValue(const std::string &pattern, const std::string &value);

}  // namespace vrexsim::cluster
