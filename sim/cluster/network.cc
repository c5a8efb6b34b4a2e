// IP interfaces, FC target interfaces and iSCSI interfaces; the model holds
// their records as the replies carry them.
#include "cluster/families.h"
#include "cluster/iter.h"
#include "cluster/model.h"

namespace vrexsim::cluster {

namespace {

Handler plainListing(const char *array, const char *record) {
    return [=](Call &c) {
        answerGetIter(c, [&] {
            Listing l{record, {"interface-name"}, {}, [](const Row &r, pugi::xml_node rec) {
                          renderObject(rec, *r.obj, {{"data-protocols", "data-protocol"}});
                      }};
            l.addAll(arr(c.model, array), "interface-name");
            return l;
        });
    };
}

}  // namespace

void addNetworkHandlers(HandlerTable &t) {
    t["net-interface-get-iter"] = plainListing("net-interfaces", "net-interface-info");
    t["fcp-interface-get-iter"] = plainListing("fcp-interfaces", "fcp-interface-info");
    t["iscsi-interface-get-iter"] = plainListing("iscsi-interfaces", "iscsi-interface-list-entry-info");
}

}  // namespace vrexsim::cluster
