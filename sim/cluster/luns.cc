// LUNs and the maps that present them to initiator groups.
#include "cluster/families.h"
#include "cluster/iter.h"
#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

namespace {

// Goes through the tolerant readers, so a LUN with missing fields still renders, with empty text,
// zero or the default given here. Every attribute is written each time, apart from the two guarded
// ones.
void renderLun(const Row &r, pugi::xml_node rec) {
    const json &l = *r.obj;
    std::string path = str(l, "path");
    addText(rec, "path", path);
    // Derived from the path instead of being read from the record: "/vol/v1/lun0" gives "v1", and
    // a path outside "/vol/" gives an empty element.
    addText(rec, "volume", volumeOfPath(path).value_or(""));
    addText(rec, "serial-number", str(l, "serial-number"));
    addText(rec, "uuid", str(l, "uuid"));
    addU64(rec, "size", u64(l, "size"));
    addU64(rec, "size-used", u64(l, "size-used"));
    addBool(rec, "online", flag(l, "online", true));
    addBool(rec, "read-only", flag(l, "read-only"));
    // Computed from the maps array, so it follows map changes without a stored flag; a missing or
    // non-array value reads as unmapped.
    addBool(rec, "mapped", !arr(l, "maps").empty());
    addInt(rec, "block-size", num(l, "block-size", 512));
    addBool(rec, "is-space-reservation-enabled", flag(l, "space-reservation", true));
    if (!str(l, "backing-snapshot").empty()) addText(rec, "backing-snapshot", str(l, "backing-snapshot"));
    addText(rec, "multiprotocol-type", str(l, "os-type", "linux"));
    if (has(l, "vserver")) addText(rec, "vserver", str(l, "vserver"));
}

// Needs a row whose owner is set, since path and vserver come from the LUN while the map entry
// holds only the group and the id.
void renderMap(const Row &r, pugi::xml_node rec) {
    addText(rec, "path", str(*r.owner, "path"));
    addInt(rec, "lun-id", num(*r.obj, "lun-id", 0));
    addText(rec, "initiator-group", str(*r.obj, "igroup"));
    if (has(*r.owner, "vserver")) addText(rec, "vserver", str(*r.owner, "vserver"));
}

}  // namespace

void addLunHandlers(HandlerTable &t) {
    t["lun-get-iter"] = [](Call &c) {
        // The builder reads only the model and nothing of the request, as this overload requires:
        // its result may serve later pages.
        answerGetIter(c, [&] {
            Listing l{"lun-info", {"path"}, {}, renderLun};
            l.addAll(arr(c.model, "luns"), "path");
            return l;
        });
    };
    t["lun-map-get-iter"] = [](Call &c) {
        answerGetIter(c, [&] {
            Listing l{"lun-map-info", {}, {}, renderMap};
            // A map has no unique field of its own, so the key joins LUN path and group with a
            // tab: one LUN mapped to two groups gives two distinct rows. The rows point into the
            // model, so both loops must bind by reference.
            for (const json &lun : arr(c.model, "luns"))
                for (const json &m : arr(lun, "maps"))
                    if (m.is_object()) l.add(str(lun, "path") + '\t' + str(m, "igroup"), &m, &lun);
            return l;
        });
    };
    t["lun-map-list-info"] = [](Call &c) {
        std::string path = need(c.api, "path");
        const json *lun = findBy(c.model, "luns", "path", path);
        if (!lun) fail(kErrNotFound, "LUN \"" + path + "\" does not exist");
        pugi::xml_node list = c.results.append_child("initiator-groups");
        for (const json &m : arr(*lun, "maps")) {
            pugi::xml_node g = list.append_child("initiator-group-info");
            std::string name = str(m, "igroup");
            addText(g, "initiator-group-name", name);
            addInt(g, "lun-id", num(m, "lun-id", 0));
            // A map may name a group the model does not hold; the entry then carries just the name
            // and the LUN id.
            if (const json *ig = findBy(c.model, "igroups", "name", name)) {
                addText(g, "initiator-group-type", str(*ig, "type"));
                addText(g, "initiator-group-os-type", str(*ig, "os-type"));
                addText(g, "initiator-group-uuid", str(*ig, "uuid"));
            }
        }
    };
}

}  // namespace vrexsim::cluster
