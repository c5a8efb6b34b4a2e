// Snapshots of 7-Mode volumes: reserve, listing and removal.
#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Serves reserve, listing and removal requests for the snapshots of one volume. The handlers reach
// that volume through onlineVolume, which refuses with kEOffline unless the state is online; a
// missing state counts as online. They hold references into the JSON model, so a removal changes
// the simulated system for later calls.
json &onlineVolume(Call &c) {
    json &vol = volumeFor(c);
    if (str(vol, "state", "online") != "online") fail(kEOffline, "Volume " + str(vol, "name") + " is not online");
    return vol;
}

void snapshotGetReserve(Call &c) {
    json &vol = onlineVolume(c);
    long long pct = num(vol, "snapshot-reserve", 0);
    addInt(c.results, "percent-reserved", pct);
    // Bytes become 1 KiB blocks before the percentage is taken, and each division rounds down: 1
    // GiB at 5 percent is 1048576 * 5 / 100 = 52428.
    addText(c.results, "blocks-reserved", std::to_string(u64(vol, "size-total") / 1024 * pct / 100));
}

void snapshotListInfo(Call &c) {
    json &vol = onlineVolume(c);
    pugi::xml_node list = c.results.append_child("snapshots");
    // Cumulative values run over the listing order when the model leaves them out.
    std::uint64_t cumTotal = 0;
    long long cumPctTotal = 0, cumPctUsed = 0;
    for (json &s : items(vol, "snapshots")) {
        pugi::xml_node si = list.append_child("snapshot-info");
        // The sums grow before the row is written, so each row counts itself: totals 10 and 20
        // give 10 and 30.
        cumTotal += u64(s, "total");
        cumPctTotal += num(s, "percentage-of-total-blocks");
        cumPctUsed += num(s, "percentage-of-used-blocks");
        copyFields(si, s, {"name"});
        addInt(si, "access-time", num(s, "access-time"));
        addBool(si, "busy", flag(s, "busy"));
        addText(si, "dependency", str(s, "dependency"));
        addInt(si, "percentage-of-total-blocks", num(s, "percentage-of-total-blocks"));
        addInt(si, "percentage-of-used-blocks", num(s, "percentage-of-used-blocks"));
        // A value in the model overrides this row only; the next row's fallback still comes from
        // the running sum.
        addInt(si, "cumulative-percentage-of-total-blocks", num(s, "cumulative-percentage-of-total-blocks", cumPctTotal));
        addInt(si, "cumulative-percentage-of-used-blocks", num(s, "cumulative-percentage-of-used-blocks", cumPctUsed));
        addText(si, "total", std::to_string(u64(s, "total")));
        addText(si, "cumulative-total", std::to_string(u64(s, "cumulative-total", cumTotal)));
        addText(si, "volume-provenance-uuid", str(vol, "uuid"));
    }
}

void snapshotDelete(Call &c) {
    json &vol = onlineVolume(c);
    std::string name = requireParam(c.api, "snapshot");
    json &snaps = items(vol, "snapshots");
    for (auto it = snaps.begin(); it != snaps.end(); ++it) {
        if (str(*it, "name") != name) continue;
        // Comes before the busy check and the erase, so if it throws, the snapshot stays.
        objectFault(*it, c.api.name());
        if (flag(*it, "busy")) fail(kEBusy, "Snapshot " + name + " is busy");
        snaps.erase(it);
        // A LUN clone backed by this snapshot has been split from it.
        std::string prefix = "/vol/" + str(vol, "name") + "/.snapshot/" + name + "/";
        // The prefix ends in a slash, so removing snap1 leaves clones of snap10 alone.
        for (json &lun : items(c.model, "luns"))
            if (str(lun, "backing-snapshot").rfind(prefix, 0) == 0) lun.erase("backing-snapshot");
        return;
    }
    fail(kENoObject, "Snapshot " + name + " does not exist in volume " + str(vol, "name"));
}

}  // namespace

void addSnapshotHandlers(HandlerTable &t) {
    t["snapshot-get-reserve"] = snapshotGetReserve;
    t["snapshot-list-info"] = snapshotListInfo;
    t["snapshot-delete"] = snapshotDelete;
}

}  // namespace vrexsim::seven
