// LUNs: the listing, their statistics, the per-LUN detail calls and maps.
#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Answers the LUN calls from the model's luns array. The two listings go through listFetch with
// their own emitter, while the per-LUN calls first find their LUN through lunFor and then write
// single values into the results. A LUN counts as mapped when its maps array has at least one
// entry, and lunMapListInfo joins those entries with the model's igroups by group name.
bool mapped(json &lun) { return !items(lun, "maps").empty(); }

void emitLun(pugi::xml_node l, json &lun, bool details) {
    copyFields(l, lun, {"path", "uuid"});
    addText(l, "size", std::to_string(u64(lun, "size")));
    addBool(l, "online", flag(lun, "online", true));
    addBool(l, "mapped", mapped(lun));
    addBool(l, "read-only", flag(lun, "read-only"));
    copyFields(l, lun, {"multiprotocol-type", "share-state", "comment", "backing-snapshot"});
    // The fields below appear only when the model's lun-list-details option is set; lunListInfo
    // reads it once, so all records of one answer have the same shape.
    if (!details) return;
    copyFields(l, lun, {"serial-number"});
    addText(l, "size-used", std::to_string(u64(lun, "size-used")));
    addBool(l, "is-space-reservation-enabled", flag(lun, "space-reservation", true));
}

void lunListInfo(Call &c) {
    bool details = flag(section(c.model, "options"), "lun-list-details");
    listFetch(c, "path", "luns", "lun-info", items(c.model, "luns"), "path", "LUN",
              [&](pugi::xml_node l, json &lun) { emitLun(l, lun, details); });
}

void emitStats(pugi::xml_node s, json &lun) {
    copyFields(s, lun, {"path"});
    addInt(s, "block-size", num(lun, "block-size", 512));
    json &st = section(lun, "stats");
    // All six counters are written for each LUN; one the model does not set reads as 0.
    for (const char *k : {"read-ops", "write-ops", "other-ops", "read-blocks", "write-blocks", "scsi-errors"})
        addText(s, k, std::to_string(u64(st, k)));
}

void lunStatsListInfo(Call &c) {
    listFetch(c, "path", "lun-stats", "lun-stats-info", items(c.model, "luns"), "path", "LUN", emitStats);
}

void lunGetSpaceReservationInfo(Call &c) { addBool(c.results, "is-enabled", flag(lunFor(c), "space-reservation", true)); }

// A LUN the model gives no serial number answers without one.
void lunGetSerialNumber(Call &c) { copyFields(c.results, lunFor(c), {"serial-number"}); }

void lunGetOccupiedSize(Call &c) {
    json &lun = lunFor(c);
    // Falls back in two steps: a LUN with no occupied-size but a size-used of 4096 answers 4096,
    // and one with neither answers 0.
    addText(c.results, "occupied-size", std::to_string(u64(lun, "occupied-size", u64(lun, "size-used"))));
}

void lunMapListInfo(Call &c) {
    json &lun = lunFor(c);
    pugi::xml_node groups = c.results.append_child("initiator-groups");
    for (json &m : items(lun, "maps")) {
        std::string name = str(m, "initiator-group");
        pugi::xml_node g = groups.append_child("initiator-group-info");
        addText(g, "initiator-group-name", name);
        addInt(g, "lun-id", num(m, "lun-id"));
        // A map may name a group the model does not define. It is still listed with its name and
        // LUN id, only without type, OS type and initiators.
        if (json *ig = findNamed(items(c.model, "igroups"), "initiator-group-name", name)) {
            copyFields(g, *ig, {"initiator-group-type", "initiator-group-os-type"});
            pugi::xml_node inits = g.append_child("initiators");
            for (json &i : items(*ig, "initiators")) addValue(inits.append_child("initiator-info"), "initiator-name", i);
        }
    }
}

}  // namespace

void addLunHandlers(HandlerTable &t) {
    t["lun-list-info"] = lunListInfo;
    t["lun-stats-list-info"] = lunStatsListInfo;
    t["lun-get-space-reservation-info"] = lunGetSpaceReservationInfo;
    t["lun-get-serial-number"] = lunGetSerialNumber;
    t["lun-get-occupied-size"] = lunGetOccupiedSize;
    t["lun-map-list-info"] = lunMapListInfo;
}

}  // namespace vrexsim::seven
