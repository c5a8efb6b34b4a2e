// Qtrees; the model holds their records as the replies carry them.
#include "cluster/families.h"
#include "cluster/iter.h"
#include "cluster/model.h"

namespace vrexsim::cluster {

void addQtreeHandlers(HandlerTable &t) {
    t["qtree-list-iter"] = [](Call &c) {
        answerGetIter(c, [&] {
            Listing l{"qtree-info", {}, {}, [](const Row &r, pugi::xml_node rec) { renderObject(rec, *r.obj); }};
            for (const json &q : arr(c.model, "qtrees"))
                if (q.is_object()) l.add(str(q, "volume") + '\t' + str(q, "qtree"), &q);
            return l;
        });
    };
}

}  // namespace vrexsim::cluster
