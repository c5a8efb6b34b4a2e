// System identity, protocol services, the CIFS server and the node names.
#include "cluster/families.h"
#include "cluster/iter.h"
#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

namespace {

// A listing of the one object model[key], when the model has it.
Listing singleton(const json &model, const char *key, const char *record, const char *keyField) {
    Listing l{record, {keyField}, {}, [](const Row &r, pugi::xml_node rec) { renderObject(rec, *r.obj); }};
    const json &obj = sub(model, key);
    if (!obj.empty()) l.add(str(obj, keyField), &obj);
    return l;
}

// A service flag of services.<service>.<field>, answered under the same name.
Handler serviceFlag(const char *service, const char *field) {
    return [=](Call &c) { addBool(c.results, field, flag(sub(sub(c.model, "services"), service), field)); };
}

// The node name of a protocol; a protocol that is not set up has none.
Handler nodeName(const char *service) {
    return [=](Call &c) {
        const json &svc = sub(sub(c.model, "services"), service);
        std::string name = str(svc, "node-name");
        if (name.empty()) fail(kErrNotFound, std::string("The ") + service + " service is not configured");
        addText(c.results, "node-name", name);
    };
}

}  // namespace

void addSystemHandlers(HandlerTable &t) {
    t["system-get-version"] = [](Call &c) {
        const json &sys = sub(c.model, "system");
        if (!has(sys, "version")) fail(kErrNotFound, "No version information");
        renderObject(c.results, sys);
    };
    t["vserver-get"] = [](Call &c) {
        const json &vs = sub(c.model, "vserver");
        if (vs.empty()) fail(kErrNotFound, "No vserver");
        // Administration and node vservers do not serve this API.
        std::string type = str(vs, "vserver-type", "data");
        if (type == "admin" || type == "node")
            fail(kErrNotDataVserver, "API vserver-get is not supported on " + type + " vserver " + str(vs, "vserver-name"));
        renderObject(c.results.append_child("attributes").append_child("vserver-info"), vs);
    };
    t["fcp-service-status"] = serviceFlag("fcp", "is-available");
    t["iscsi-service-status"] = serviceFlag("iscsi", "is-available");
    t["nfs-status"] = serviceFlag("nfs", "is-enabled");
    t["iscsi-node-get-name"] = nodeName("iscsi");
    t["fcp-node-get-name"] = nodeName("fcp");
    t["cifs-server-get-iter"] = [](Call &c) {
        answerGetIter(c, singleton(c.model, "cifs-server", "cifs-server-config", "cifs-server"));
    };
    t["cifs-options-get-iter"] = [](Call &c) {
        answerGetIter(c, singleton(c.model, "cifs-options", "cifs-options", "vserver"));
    };
}

}  // namespace vrexsim::cluster
