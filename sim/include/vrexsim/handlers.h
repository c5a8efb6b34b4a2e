// The contract between the simulator's server (protocols, envelope, faults,
// request log) and the API handlers of each storage-system family.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace vrexsim {

// A failure as a storage system reports it: a "results" element with
// status="failed", the reason and the errno.
struct ApiError {
    int errnum;
    std::string reason;
};

// What handlers remember between calls while the model stays unchanged, keyed
// by a name of their choosing: the sorted index of a listing that is being
// paged through, so that a page costs the same at 5,000 records as at 50,000.
// The server empties it after every call that may have changed the model
// (every API whose name does not end in "-iter") and around withModel.
struct HandlerMemo {
    std::map<std::string, std::shared_ptr<void>> entries;
    void clear() { entries.clear(); }
};

// One API call as a handler sees it. The server holds the model lock for the
// whole call, so a handler may read and change the model freely; a change is
// seen by every later call.
struct Call {
    nlohmann::json &model;   // the whole model document
    pugi::xml_node api;      // the request's API element; its name is the API
    pugi::xml_node results;  // the reply's "results" element; handlers append output children
    HandlerMemo *memo = nullptr;  // null when the caller keeps no memory between calls
};

// Fills call.results or throws ApiError.
using Handler = std::function<void(Call &)>;
using HandlerTable = std::map<std::string, Handler>;

// The APIs that each family answers, keyed by API name. The server chooses the
// table by the model's "family" value: "7-mode" or "cluster-mode".
const HandlerTable &sevenModeHandlers();
const HandlerTable &clusterHandlers();

// The members a model file may hold where a family fixes them: pairs of a
// member path ("" for the document, "options" for one of its objects) and
// the names allowed there (see each family's MODEL.md). A model file that
// holds any other is refused, since its value would be silently ignored;
// members beginning with "_" are the simulator's own state and always allowed.
using KnownMembers = std::vector<std::pair<std::string, std::vector<std::string>>>;
const KnownMembers &sevenModeModelMembers();
const KnownMembers &clusterModelMembers();

}  // namespace vrexsim
