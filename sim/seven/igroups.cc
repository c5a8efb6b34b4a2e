// Initiator groups and the registry that holds their display names.
#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Answers igroup-list-info and registry-get from the model. Group listings go through listFetch
// with emitIGroup, which fills in a type, an OS type and an ALUA setting when the model gives
// none. The registry is a flat object of key and value, read directly by registryGet.
void emitIGroup(pugi::xml_node g, json &ig) {
    copyFields(g, ig, {"initiator-group-name", "initiator-group-uuid"});
    addText(g, "initiator-group-type", str(ig, "initiator-group-type", "iscsi"));
    addText(g, "initiator-group-os-type", str(ig, "initiator-group-os-type", "default"));
    addBool(g, "initiator-group-alua-enabled", flag(ig, "initiator-group-alua-enabled"));
    pugi::xml_node inits = g.append_child("initiators");
    for (json &i : items(ig, "initiators")) addValue(inits.append_child("initiator-info"), "initiator-name", i);
}

void igroupListInfo(Call &c) {
    listFetch(c, "initiator-group-name", "initiator-groups", "initiator-group-info", items(c.model, "igroups"),
              "initiator-group-name", "Initiator group", emitIGroup);
}

void registryGet(Call &c) {
    std::string key = requireParam(c.api, "registry-key");
    json &reg = section(c.model, "registry");
    auto it = reg.find(key);
    // The key must match exactly, case included, unlike names looked up through findNamed. A
    // missing key is an error, not an empty value.
    if (it == reg.end()) fail(kENoObject, "Registry key " + key + " not found");
    addValue(c.results, "registry-value", *it);
}

}  // namespace

void addIGroupHandlers(HandlerTable &t) {
    t["igroup-list-info"] = igroupListInfo;
    t["registry-get"] = registryGet;
}

}  // namespace vrexsim::seven
