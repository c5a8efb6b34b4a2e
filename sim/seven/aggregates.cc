// Aggregates with their plex and RAID-group layout, and the RAID limits.
#include <algorithm>
#include <map>
#include <vector>

#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Volume names by aggregate; a traditional volume is its own aggregate.
std::map<std::string, std::vector<std::string>> volumesByAggregate(json &model) {
    // Keys are in lower case, so a lookup must use lower() too; volumes in "Aggr1" and "aggr1"
    // share one list. A volume that names no aggregate is filed under its own name.
    std::map<std::string, std::vector<std::string>> by;
    for (json &v : items(model, "volumes")) {
        std::string name = str(v, "name");
        by[lower(str(v, "containing-aggregate", name))].push_back(name);
    }
    return by;
}

// The disk, plex and volume counts are worked out from the layout and the volume list, not read
// from the aggregate. Only a verbose request gets the nested plexes and volumes.
void emitAggregate(pugi::xml_node a, json &aggr, bool verbose, const std::vector<std::string> &vols) {
    std::string state = str(aggr, "state", "online");
    long long disks = 0;
    // items() stores an empty list in the model if there is none, so aggr cannot be const.
    json &plexes = items(aggr, "plexes");
    for (json &p : plexes)
        for (json &rg : items(p, "raid-groups")) disks += static_cast<long long>(items(rg, "disks").size());
    // The used size is capped at the total so that the unsigned subtraction below cannot wrap: 120
    // used of 100 is reported as 100 used, 0 available and 100 percent.
    std::uint64_t total = u64(aggr, "size-total"), used = std::min(u64(aggr, "size-used"), total);

    copyFields(a, aggr, {"name", "uuid"});
    addText(a, "type", str(aggr, "type", "aggr"));
    addText(a, "state", state);
    // An explicit member wins; without it, the state decides.
    addBool(a, "is-online", flag(aggr, "is-online", state == "online"));
    copyFields(a, aggr, {"raid-status", "mirror-status", "checksum-style", "raid-size", "has-local-root"});
    addInt(a, "disk-count", disks);
    addInt(a, "plex-count", static_cast<long long>(plexes.size()));
    addInt(a, "volume-count", static_cast<long long>(vols.size()));
    addText(a, "size-total", std::to_string(total));
    addText(a, "size-used", std::to_string(used));
    addText(a, "size-available", std::to_string(total - used));
    // Rounds down, so 2 of 3 gives 66. An aggregate of size zero gives 0 instead of a division by
    // zero.
    addInt(a, "size-percentage-used", total ? static_cast<long long>(used * 100 / total) : 0);
    if (!verbose) return;

    pugi::xml_node px = a.append_child("plexes");
    for (json &p : plexes) {
        pugi::xml_node pi = px.append_child("plex-info");
        copyFields(pi, p, {"name"});
        addBool(pi, "is-online", flag(p, "is-online", true));
        addBool(pi, "is-resyncing", flag(p, "is-resyncing"));
        pugi::xml_node rgs = pi.append_child("raid-groups");
        for (json &rg : items(p, "raid-groups")) {
            pugi::xml_node ri = rgs.append_child("raid-group-info");
            copyFields(ri, rg, {"name"});
            pugi::xml_node dl = ri.append_child("disks");
            // A disk is listed here as a plain value, its name; an object would make addValue()
            // fail.
            for (json &d : items(rg, "disks")) addValue(dl.append_child("disk-info"), "name", d);
        }
    }
    pugi::xml_node vl = a.append_child("volumes");
    for (const std::string &v : vols) addText(vl.append_child("contained-volume-info"), "name", v);
}

void aggrListInfo(Call &c) {
    bool verbose = iequals(paramOr(c.api, "verbose", "false"), "true");
    // Built once per request, so the volumes are not searched again for each aggregate.
    auto byAggr = volumesByAggregate(c.model);
    static const std::vector<std::string> none;
    listFetch(c, "aggregate", "aggregates", "aggr-info", items(c.model, "aggregates"), "name", "Aggregate",
              [&](pugi::xml_node a, json &aggr) {
                  auto it = byAggr.find(lower(str(aggr, "name")));
                  emitAggregate(a, aggr, verbose, it == byAggr.end() ? none : it->second);
              });
}

void aggrGetFilerInfo(Call &c) {
    pugi::xml_node sizes = c.results.append_child("raidgroup-size");
    for (json &r : items(c.model, "raid-limits"))
        copyFields(sizes.append_child("raidgroup-size-info"), r,
                   {"raidtype", "minimum-size", "default-size", "maximum-size"});
    addInt(c.results, "aggregate-count", static_cast<long long>(items(c.model, "aggregates").size()));
    // Counts the model's own "disks" list, while emitAggregate() counts the disks inside RAID
    // groups, so the two numbers can differ.
    addInt(c.results, "disk-count", static_cast<long long>(items(c.model, "disks").size()));
}

}  // namespace

// The keys are the API names by which dispatch() finds a handler.
void addAggregateHandlers(HandlerTable &t) {
    t["aggr-list-info"] = aggrListInfo;
    t["aggr-get-filer-info"] = aggrGetFilerInfo;
}

}  // namespace vrexsim::seven
