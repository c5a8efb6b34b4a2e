// Disks: the members of RAID groups, spares, broken and unowned disks.
#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Answers disk-list-info from the model's disks array. The handler passes that array to listFetch,
// which serves both the full listing and a request that names one disk, and emitDisk writes each
// record. Fields the model lacks are left out, except raid-state, which falls back to "present".
void emitDisk(pugi::xml_node d, json &disk) {
    copyFields(d, disk, {"name", "disk-uid", "id"});
    addText(d, "raid-state", str(disk, "raid-state", "present"));
    copyFields(d, disk,
               {"raid-type", "raid-group", "plex", "aggregate", "physical-blocks", "physical-space", "used-space",
                "bytes-per-sector", "rpm", "disk-type", "disk-model", "vendor-id", "serial-number",
                "firmware-revision", "shelf", "bay", "owner", "pool", "broken-details", "is-prefailed",
                "is-replacing", "is-zeroed"});
}

void diskListInfo(Call &c) {
    listFetch(c, "disk", "disk-details", "disk-detail-info", items(c.model, "disks"), "name", "Disk", emitDisk);
}

}  // namespace

void addDiskHandlers(HandlerTable &t) { t["disk-list-info"] = diskListInfo; }

}  // namespace vrexsim::seven
