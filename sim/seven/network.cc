// IP interfaces, FC target ports and iSCSI portals.
#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Answers the interface, FC and iSCSI calls by walking model arrays in their stored order. Each FC
// and iSCSI handler checks its service's license before it reads the section, so an unlicensed
// service fails the call before anything is written. The interface listing needs no license. The
// portal and the iSCSI interface listings are two views of the same portals array.
void netIfconfigGet(Call &c) {
    pugi::xml_node list = c.results.append_child("interface-config-info");
    for (json &i : items(c.model, "interfaces")) {
        // The list and its entries carry the same element name, so the nesting tells them apart.
        pugi::xml_node n = list.append_child("interface-config-info");
        copyFields(n, i, {"interface-name"});
        // An interface without an ip-address gets no address block at all. With one, the netmask
        // element is written even when the model has no netmask, while broadcast is left out when
        // absent.
        if (i.contains("ip-address")) {
            pugi::xml_node a = n.append_child("v4-primary-address").append_child("ip-address-info");
            addText(a, "address", str(i, "ip-address"));
            copyFields(a, i, {"broadcast"});
            addText(a, "netmask-or-prefix", str(i, "netmask"));
        }
        // The copies are split around is-enabled to keep the element order while giving that field
        // a default of true.
        copyFields(n, i, {"mac-address", "mediatype"});
        addBool(n, "is-enabled", flag(i, "is-enabled", true));
        copyFields(n, i, {"mtusize", "ipspace-name", "port-role"});
    }
}

void fcpNodeGetName(Call &c) {
    requireLicensed(c.model, "fcp");
    addText(c.results, "node-name", str(section(c.model, "fcp"), "node-name"));
    addBool(c.results, "is-node-name-valid", true);
}

void fcpAdapterListInfo(Call &c) {
    requireLicensed(c.model, "fcp");
    json &fcp = section(c.model, "fcp");
    pugi::xml_node list = c.results.append_child("fcp-config-adapters");
    for (json &a : items(fcp, "adapters")) {
        pugi::xml_node n = list.append_child("fcp-config-adapter-info");
        copyFields(n, a, {"adapter"});
        // An adapter without a node name of its own reports the one of the fcp section, the same
        // value fcpNodeGetName answers.
        addText(n, "node-name", str(a, "node-name", str(fcp, "node-name")));
        copyFields(n, a, {"port-name", "port-address", "port-id", "packet-size", "data-link-rate", "state",
                          "media-type", "speed", "standby"});
    }
}

void iscsiNodeGetName(Call &c) {
    requireLicensed(c.model, "iscsi");
    addText(c.results, "node-name", str(section(c.model, "iscsi"), "node-name"));
}

void iscsiPortalListInfo(Call &c) {
    requireLicensed(c.model, "iscsi");
    pugi::xml_node list = c.results.append_child("iscsi-portal-list-entries");
    for (json &p : items(section(c.model, "iscsi"), "portals"))
        copyFields(list.append_child("iscsi-portal-list-entry-info"), p,
                   {"interface-name", "ip-address", "ip-port", "tpgroup-tag"});
}

void iscsiInterfaceListInfo(Call &c) {
    requireLicensed(c.model, "iscsi");
    pugi::xml_node list = c.results.append_child("iscsi-interface-list-entries");
    for (json &p : items(section(c.model, "iscsi"), "portals")) {
        pugi::xml_node n = list.append_child("iscsi-interface-list-entry-info");
        copyFields(n, p, {"interface-name"});
        // Has a default, so a portal that does not mention the flag counts as enabled; the names
        // and tags around it are simply left out when absent.
        addBool(n, "is-interface-enabled", flag(p, "is-interface-enabled", true));
        copyFields(n, p, {"tpgroup-name", "tpgroup-tag"});
    }
}

}  // namespace

void addNetworkHandlers(HandlerTable &t) {
    t["net-ifconfig-get"] = netIfconfigGet;
    t["fcp-node-get-name"] = fcpNodeGetName;
    t["fcp-adapter-list-info"] = fcpAdapterListInfo;
    t["iscsi-node-get-name"] = iscsiNodeGetName;
    t["iscsi-portal-list-info"] = iscsiPortalListInfo;
    t["iscsi-interface-list-info"] = iscsiInterfaceListInfo;
}

}  // namespace vrexsim::seven
