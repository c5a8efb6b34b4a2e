// The JSON files vrexsim reads (models and scenarios): read whole, refused
// with a message that says where when they cannot be honoured.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vrexsim/handlers.h"

namespace vrexsim::detail {

// The document in the file. Throws std::runtime_error naming `what` and the
// path: the system's reason when the file cannot be read, the line and column
// when it is not JSON.
nlohmann::json readJsonFile(const std::string &path, const std::string &what);

// The first member that `known` does not list, as its path ("options.lun-details"),
// or "" when there is none. Members whose names begin with "_" are the
// simulator's own state and always allowed.
std::string firstUnknownMember(const nlohmann::json &doc, const KnownMembers &known);

// "a, b, c" for messages.
std::string joinNames(const std::vector<std::string> &names);

}  // namespace vrexsim::detail
