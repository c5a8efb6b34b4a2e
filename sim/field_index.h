// Field indexes of large model arrays, shared by both families, so that the
// per-object calls of a bulk run or a cache build do not scan tens of
// thousands of records each. An index only speeds a lookup up: a hit is
// checked against the record, and a miss falls back to the scan, so a
// changed or replaced model can never make it answer wrongly.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vrexsim::detail {

// How a family reads a record's field: the text it is indexed under (folded
// when the family compares without case), and whether a record matches.
struct FieldRule {
    std::string (*key)(const nlohmann::json &obj, const char *field);
    bool (*matches)(const nlohmann::json &obj, const char *field, std::string_view value);
    std::string (*fold)(std::string_view value);  // the value as the index keys it
};

// The first record of array whose field matches value under the rule, or null.
const nlohmann::json *findIndexed(const nlohmann::json &array, const char *field, std::string_view value,
                                  const FieldRule &rule);

}  // namespace vrexsim::detail
