// Snapshots of every volume, and their removal.
#include <algorithm>

#include "cluster/families.h"
#include "cluster/iter.h"
#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

namespace {

// A snapshot's record does not name its volume, so the volume's name, uuid and vserver are taken
// from the row's owner.
void renderSnapshot(const Row &r, pugi::xml_node rec) {
    const json &s = *r.obj;
    addText(rec, "name", str(s, "name"));
    addText(rec, "volume", str(*r.owner, "name"));
    addText(rec, "volume-provenance-uuid", str(*r.owner, "uuid"));
    addText(rec, "dependency", str(s, "dependency"));
    addBool(rec, "busy", flag(s, "busy"));
    // Adds whatever other fields the model has for the snapshot; the three listed here were
    // written above and would otherwise appear twice.
    renderObject(rec, s, {}, {"name", "dependency", "busy"});
    if (has(*r.owner, "vserver")) addText(rec, "vserver", str(*r.owner, "vserver"));
}

}  // namespace

void addSnapshotHandlers(HandlerTable &t) {
    t["snapshot-get-iter"] = [](Call &c) {
        answerGetIter(c, [&] {
            // Like every attribute, "volume" is sent only when it is asked for.
            Listing l{"snapshot-info", {}, {}, renderSnapshot};
            // The volume is part of the key because snapshots of different volumes may share a
            // name.
            for (const json &v : arr(c.model, "volumes"))
                for (const json &s : arr(v, "snapshots"))
                    if (s.is_object()) l.add(str(v, "name") + '	' + str(s, "name"), &s, &v);
            return l;
        });
    };
    // The checks run in a fixed order, offline volume, unknown snapshot, busy snapshot, and the
    // model is changed only after the last one. The code relies on fail not returning, since the
    // iterator is used right after the test for the end.
    t["snapshot-delete"] = [](Call &c) {
        std::string volName = need(c.api, "volume"), name = need(c.api, "snapshot");
        json &v = volumeNamed(c.model, volName);
        if (str(v, "state", "online") != "online") fail(kErrVolumeOffline, "Volume \"" + volName + "\" is not online");
        json &snaps = marr(v, "snapshots");
        auto it = std::find_if(snaps.begin(), snaps.end(), [&](const json &s) { return str(s, "name") == name; });
        if (it == snaps.end()) fail(kErrNotFound, "Snapshot \"" + name + "\" does not exist in volume \"" + volName + "\"");
        if (flag(*it, "busy")) fail(kErrBusy, "Snapshot \"" + name + "\" is busy");
        snaps.erase(it);
    };
}

}  // namespace vrexsim::cluster
