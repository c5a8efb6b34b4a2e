// Aggregates and disks, which the cache's aggregate updates read in every mode.
#include <cstring>
#include <strings.h>

#include "cluster/families.h"
#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

namespace {

// The list array[], or only the object named by the request's child `filter`,
// found without regard to case as a 7-Mode system finds it: these two lists
// are asked the 7-Mode way in both families. A named object that does not
// exist fails the call.
template <class Each>
void listNamed(Call &c, const char *array, const char *filter, const char *what, Each each) {
    auto wanted = param(c.api, filter);
    if (wanted && wanted->empty()) wanted.reset();
    bool found = false;
    for (const json &o : arr(c.model, array)) {
        if (!o.is_object() || (wanted && strcasecmp(str(o, "name").c_str(), wanted->c_str()) != 0)) continue;
        found = true;
        each(o);
    }
    if (wanted && !found) fail(kErrNotFound, std::string(what) + " \"" + *wanted + "\" does not exist");
}

}  // namespace

void addStorageHandlers(HandlerTable &t) {
    t["aggr-list-info"] = [](Call &c) {
        bool verbose = paramOr(c.api, "verbose", "false") == "true";
        pugi::xml_node list = c.results.append_child("aggregates");
        listNamed(c, "aggregates", "aggregate", "Aggregate", [&](const json &a) {
            pugi::xml_node rec = list.append_child("aggr-info");
            // The plex layout is a verbose detail.
            renderObject(rec, a, {{"plexes", "plex-info"}, {"raid-groups", "raid-group-info"}, {"disks", "disk-info"}},
                         verbose ? std::initializer_list<const char *>{"size-available"}
                                 : std::initializer_list<const char *>{"size-available", "plexes"});
            std::uint64_t total = u64(a, "size-total"), used = u64(a, "size-used");
            addU64(rec, "size-available", used < total ? total - used : 0);
        });
    };
    t["disk-list-info"] = [](Call &c) {
        pugi::xml_node list = c.results.append_child("disk-details");
        listNamed(c, "disks", "disk", "Disk", [&](const json &d) { renderObject(list.append_child("disk-detail-info"), d); });
    };
}

}  // namespace vrexsim::cluster
