// Initiator groups and their initiators.
#include "cluster/families.h"
#include "cluster/iter.h"
#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

namespace {

// Turns the model's "igroups" array into initiator group records for igroup-get-iter. The handler
// passes a builder, so a call with a memo can reuse a listing already built and sorted, and
// renderIGroup then runs for the rows a page looks at. Initiators that are not strings are left
// out, and "vserver" is written only where the model has it.
void renderIGroup(const Row &r, pugi::xml_node rec) {
    const json &g = *r.obj;
    addText(rec, "initiator-group-name", str(g, "name"));
    addText(rec, "initiator-group-os-type", str(g, "os-type", "linux"));
    addText(rec, "initiator-group-type", str(g, "type", "iscsi"));
    addText(rec, "initiator-group-uuid", str(g, "uuid"));
    addBool(rec, "initiator-group-alua-enabled", flag(g, "alua"));
    pugi::xml_node list = rec.append_child("initiators");
    for (const json &i : arr(g, "initiators"))
        if (i.is_string()) addText(list.append_child("initiator-info"), "initiator-name", i.get<std::string>());
    if (has(g, "vserver")) addText(rec, "vserver", str(g, "vserver"));
}

}  // namespace

void addIGroupHandlers(HandlerTable &t) {
    t["igroup-get-iter"] = [](Call &c) {
        answerGetIter(c, [&] {
            Listing l{"initiator-group-info", {"initiator-group-name"}, {}, renderIGroup};
            l.addAll(arr(c.model, "igroups"), "name");
            return l;
        });
    };
}

}  // namespace vrexsim::cluster
