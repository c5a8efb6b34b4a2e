// CIFS shares and their access-control entries.
#include "cluster/families.h"
#include "cluster/iter.h"
#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

void addShareHandlers(HandlerTable &t) {
    t["cifs-share-get-iter"] = [](Call &c) {
        answerGetIter(c, [&] {
            Listing l{"cifs-share", {"share-name"}, {}, [](const Row &r, pugi::xml_node rec) {
                          // "acl" is left out of the share's record because its entries are
                          // answered one by one by the access-control listing below.
                          renderObject(rec, *r.obj, {{"share-properties", "cifs-share-properties"}}, {"acl"});
                      }};
            l.addAll(arr(c.model, "cifs-shares"), "share-name");
            return l;
        });
    };
    t["cifs-share-access-control-get-iter"] = [](Call &c) {
        answerGetIter(c, [&] {
            // Each row carries two objects: obj is the access-control entry and owner the share it
            // was found in, which supplies the share name and vserver.
            Listing l{"cifs-share-access-control", {}, {}, [](const Row &r, pugi::xml_node rec) {
                          addText(rec, "share", str(*r.owner, "share-name"));
                          addText(rec, "user-or-group", str(*r.obj, "user-or-group"));
                          addText(rec, "permission", str(*r.obj, "permission"));
                          if (has(*r.owner, "vserver")) addText(rec, "vserver", str(*r.owner, "vserver"));
                      }};
            // The rows hold addresses of the model's own objects, so both loops must take
            // references. The key joins share and user, since one user may have entries in several
            // shares.
            for (const json &s : arr(c.model, "cifs-shares"))
                for (const json &a : arr(s, "acl"))
                    if (a.is_object()) l.add(str(s, "share-name") + '\t' + str(a, "user-or-group"), &a, &s);
            return l;
        });
    };
}

}  // namespace vrexsim::cluster
