// `uldar show KIND`: what the device cache holds for each storage system, as
// tables or as one JSON document.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "output.h"
#include "session.h"

namespace uldar {

// The filters a show command takes; empty means any.
struct ShowFilters {
    std::string name;       // the object's name
    std::string volume;     // the containing volume (LUNs, qtrees, quotas, snapshots)
    std::string aggregate;  // the containing aggregate (volumes)
};

// One kind of object uldar shows.
struct ShowKind {
    const char *name;  // "volumes"
    const char *help;  // one line for --help
    // Fills the table and the JSON array for one storage system; false with
    // the failure text in *why.
    bool (*fill)(Filer *filer, const ShowFilters &filters, Table &table, nlohmann::json &items,
                 std::string *why);
    std::vector<std::string> headings;
    std::vector<bool> numeric;
};

const std::vector<ShowKind> &showKinds();
const ShowKind *findShowKind(const std::string &name);

// One kind for one storage system, written on standard output (the table
// under a heading), or added to *doc as {"id": ..., KIND: [...]}.
bool showOne(const ShowKind &kind, Filer *filer, const ShowFilters &filters, nlohmann::json *doc,
             std::string *why);

}  // namespace uldar
