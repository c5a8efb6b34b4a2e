// Mirror relationships and virtual storage units.
#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Answers replicor-get-status and vunit-list-info. The mirror status always lists every
// relationship and takes no filter, while units go through listFetch and can be asked for singly.
// Both copy model fields as they stand, with no defaults, so an absent field gives no element.
void replicorGetStatus(Call &c) {
    pugi::xml_node list = c.results.append_child("replicor-status");
    for (json &m : items(c.model, "mirrors"))
        copyFields(list.append_child("replicor-status-info"), m,
                   {"source-location", "destination-location", "state", "status", "mirror-timestamp", "lag-time",
                    "transfer-progress", "last-transfer-size", "last-transfer-duration"});
}

void emitVunit(pugi::xml_node u, json &vu) {
    copyFields(u, vu, {"name", "ipspace", "uuid"});
    pugi::xml_node nets = u.append_child("uxnets");
    for (json &x : items(vu, "uxnets")) copyFields(nets.append_child("uxnet-info"), x, {"ipaddress", "interface"});
    pugi::xml_node stores = u.append_child("uxstores");
    for (json &x : items(vu, "uxstores")) copyFields(stores.append_child("uxstore-info"), x, {"is-etc", "path", "status"});
}

void vunitListInfo(Call &c) {
    // The request names the unit in "vunit", but the value is matched against the model's "name"
    // field.
    listFetch(c, "vunit", "vunits", "vunit-info", items(c.model, "vunits"), "name", "Vunit", emitVunit);
}

}  // namespace

void addMirrorHandlers(HandlerTable &t) {
    t["replicor-get-status"] = replicorGetStatus;
    t["vunit-list-info"] = vunitListInfo;
}

}  // namespace vrexsim::seven
