// Qtrees and the quota switch of 7-Mode volumes.
#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Answers the qtree listing and the quota calls of volumes. A volume with no state counts as
// online, and both the named listing and the quota calls refuse one that is not. The quota
// handlers share the volume's quota section through quotaOf, and their changes stay in the model:
// quotaOn sets the state, quotaStatus counts it down to "on", and quotaOff resets it.
bool online(const json &vol) { return str(vol, "state", "online") == "online"; }

void emitQtrees(pugi::xml_node list, json &vol) {
    std::string name = str(vol, "name");
    // Every volume has the implicit qtree 0 at its root.
    pugi::xml_node q0 = list.append_child("qtree-info");
    addInt(q0, "id", 0);
    addText(q0, "oplocks", str(vol, "oplocks", "enabled"));
    addText(q0, "qtree", "");
    addText(q0, "security-style", str(vol, "security-style", "unix"));
    addText(q0, "status", "normal");
    addText(q0, "volume", name);
    for (json &q : items(vol, "qtrees")) {
        pugi::xml_node qi = list.append_child("qtree-info");
        addInt(qi, "id", num(q, "id"));
        addText(qi, "oplocks", str(q, "oplocks", "enabled"));
        addText(qi, "qtree", str(q, "qtree"));
        // A qtree without its own style takes the volume's, and "unix" if the volume has none
        // either.
        addText(qi, "security-style", str(q, "security-style", str(vol, "security-style", "unix")));
        addText(qi, "status", str(q, "status", "normal"));
        addText(qi, "volume", name);
    }
}

void qtreeList(Call &c) {
    if (param(c.api, "volume")) {
        json &vol = volumeFor(c);
        if (!online(vol)) fail(kEOffline, "Volume " + str(vol, "name") + " is not online");
        emitQtrees(c.results.append_child("qtrees"), vol);
        return;
    }
    pugi::xml_node list = c.results.append_child("qtrees");
    // Volumes that are not online are skipped here, whereas naming one in the request fails with
    // kEOffline.
    for (json &vol : items(c.model, "volumes"))
        if (online(vol)) emitQtrees(list, vol);
}

json &quotaOf(Call &c) {
    json &vol = volumeFor(c);
    if (!online(vol)) fail(kEOffline, "Volume " + str(vol, "name") + " is not online");
    return section(vol, "quota");
}

void quotaOff(Call &c) {
    json &q = quotaOf(c);
    q["status"] = "off";
    q.erase("_pending-polls");
}

// A volume's "init-polls" makes quota-status answer "initializing" that many
// times after quota-on, as a system does while it scans the volume.
void quotaOn(Call &c) {
    json &q = quotaOf(c);
    // Quotas that are on stay as they are, but a call made while still initializing passes this
    // check and starts the count again.
    if (str(q, "status", "off") == "on") return;
    long long polls = num(q, "init-polls", 0);
    q["status"] = polls > 0 ? "initializing" : "on";
    q["_pending-polls"] = polls;
}

void quotaStatus(Call &c) {
    json &q = quotaOf(c);
    std::string status = str(q, "status", "off");
    if (status == "initializing") {
        // With init-polls 2, the first poll leaves 1 and the second leaves 0 and stores "on". Both
        // still answer "initializing", since the text was read before the change, and the third
        // answers "on".
        long long left = num(q, "_pending-polls", 0) - 1;
        q["_pending-polls"] = left;
        if (left <= 0) q["status"] = "on";
    }
    addText(c.results, "status", status);
}

}  // namespace

void addQtreeQuotaHandlers(HandlerTable &t) {
    t["qtree-list"] = qtreeList;
    t["quota-off"] = quotaOff;
    t["quota-on"] = quotaOn;
    t["quota-status"] = quotaStatus;
}

}  // namespace vrexsim::seven
