// The get-iter engine every cluster-mode list API answers through: paging by
// max-records and tag, the query filter, and desired-attributes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "vrexsim/handlers.h"

namespace vrexsim::cluster {

// One record of a listing: its key orders the listing and anchors the tag, so
// it must be unique within the listing.
struct Row {
    std::string key;
    const nlohmann::json *obj;
    const nlohmann::json *owner = nullptr;  // the containing object, for nested records
};

struct Listing {
    const char *record;                 // element name of each record, e.g. "volume-attributes"
    std::vector<const char *> keyPath;  // where the key sits in a record; empty when the key is composite
    std::vector<const char *> always;   // record children returned whatever desired-attributes says
    std::vector<Row> rows;
    // Writes every attribute of one record into the empty element rec.
    std::function<void(const Row &, pugi::xml_node rec)> render;
};

constexpr int kDefaultMaxRecords = 20;

// Fills call.results with one page of the listing, or throws ApiError.
void answerGetIter(Call &call, Listing listing);

// Rows for every object of a model array, keyed by one of its text fields.
std::vector<Row> rowsOf(const nlohmann::json &array, const char *keyField);

// Query value match: exact text, or the forms "a|b" (any of), "!x" (not),
// and "*" wildcards within a form.
bool matchValue(const std::string &pattern, const std::string &value);

}  // namespace vrexsim::cluster
