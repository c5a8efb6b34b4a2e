// The cluster-mode volume listing: "volume-get-iter" with its four attribute
// groups, and the reading of one "volume-attributes" record.
#include <string.h>

#include <utility>

#include "inventory/readers.h"
#include "inventory/volumes.h"
#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::fail;

// Lists cluster-mode volumes by sending "volume-get-iter" and turning the returned records into
// VolumeInfo entries. getVolumeIterVREXCMode first builds the request, with the wanted attributes
// and an optional name query, then walks the iterator and passes each record to addOneVolumeCMode.
// The attribute tables decide what the request asks for, so a field read from a record has to be
// listed there too. Failures travel through the shared ULDARStatus, and trees under construction
// are held by a TreePtr until a parent takes them.
struct RoleCode {
    const char *name;
    int32_t code;
};
constexpr RoleCode kRoles[] = {{"rw", 0}, {"ls", 1}, {"dp", 2}, {"dc", 3}, {"tmp", 4}};

// A missing or unknown type gets 0, the same code as "rw"; "dp", for example, gives 2.
int32_t clusterRoleOf(const char *type) {
    if (!type) return 0;
    for (const RoleCode &r : kRoles)
        if (strCompare(type, r.name) == 0) return r.code;
    return 0;
}

const char *const kIdAttributes[] = {"name", "containing-aggregate-name", "instance-uuid",
                                     "junction-path", "type", nullptr};
const char *const kSpaceAttributes[] = {"space-guarantee", "size", "size-total", "size-used",
                                        "size-available", "percentage-snapshot-reserve", nullptr};
const char *const kStateAttributes[] = {"state", "is-vserver-root", "is-unrecoverable", nullptr};
// mirrorStatusOf walks this table too, so a flag added here also counts towards "mirrored"; the
// closing null ends that walk.
const char *const kMirrorAttributes[] = {"is-data-protection-mirror", "is-load-sharing-mirror",
                                         "is-move-mirror", "mirror-transfer-in-progress", nullptr};

void addVolumeDesiredAttributes(Element *request, ULDARStatus *status) {
    static const char kFn[] = "addVolumeDesiredAttributes";
    inv::TreePtr desired(_createElement("desired-attributes", __FILE__, __LINE__));
    if (!desired.get()) return fail(status, "Unable to create desired-attributes", kFn);
    inv::TreePtr attrs(_createElement("volume-attributes", __FILE__, __LINE__));
    if (!attrs.get()) return fail(status, "Unable to create volume-attributes", kFn);
    struct Group {
        const char *name;
        const char *const *names;
    };
    for (const Group &g : {Group{"volume-id-attributes", kIdAttributes},
                           Group{"volume-space-attributes", kSpaceAttributes},
                           Group{"volume-state-attributes", kStateAttributes},
                           Group{"volume-mirror-attributes", kMirrorAttributes}}) {
        // The first group that fails ends the work, and both trees are then freed on return
        // because neither has been released yet.
        addVolumeAttributes(attrs.get(), g.name, const_cast<const char **>(g.names), status);
        if (checkStatus(status)) return;
    }
    if (!addChildElement(desired.get(), attrs.get())) return fail(status, "Unable to create volume-attributes", kFn);
    // The desired tree owns attrs from here on; without the release both would free it.
    attrs.release();
    if (!addChildElement(request, desired.get())) return fail(status, "Unable to create desired-attributes", kFn);
    desired.release();
}

void addVolumeNameQuery(Element *request, const char *name, ULDARStatus *status) {
    static const char kFn[] = "addVolumeNameQuery";
    // The body already hangs in the request, so only the new id element needs an owner here.
    Element *body = addAndReturnQueryBody(request, "volume-attributes", status);
    if (!body || checkStatus(status)) return;
    inv::TreePtr id(_createElement("volume-id-attributes", __FILE__, __LINE__));
    if (!id.get()) return fail(status, "Unable to create volume-id-attributes element", kFn);
    if (!addStringElement(id.get(), "name", name))
        return fail(status, "Unable to append to volume-id-attributes element", kFn);
    if (!addChildElement(body, id.get())) return fail(status, "Unable to add volume-id-attributes element", kFn);
    id.release();
}

// "mirrored" when any mirror flag is set; NULL without the group.
const char *mirrorStatusOf(const Element *mirror) {
    if (!mirror) return nullptr;
    // One set flag is enough and a missing flag counts as unset, so a record whose only true flag
    // is "mirror-transfer-in-progress" is "mirrored" as well.
    for (const char *const *f = kMirrorAttributes; *f; ++f)
        if (getBoolElement(mirror, *f, 0)) return "mirrored";
    return "Empty";
}


}  // namespace

namespace inv {

// A skipped record leaves the status alone, so the caller's loop goes on; a missing name or a
// failed allocation sets it, which ends the listing.
void addOneVolumeCMode(ULDARStatus *status, Element *record, WSIList *out) {
    static const char kFn[] = "addOneVolumeCMode";
    if (!record || !out) return;
    Element *id = getChildElement(record, "volume-id-attributes");
    if (!id) return;
    Element *space = getChildElement(record, "volume-space-attributes");
    Element *state = getChildElement(record, "volume-state-attributes");
    Element *mirror = getChildElement(record, "volume-mirror-attributes");
    if (state && getBoolElement(state, "is-vserver-root", 0)) return;
    // A record without a name could be neither found nor told apart.
    if (!getStringElement(id, "name")) return fail(status, "VolumeInfo:'name' field is NULL", kFn);

    VolumeInfo *v = inv::newVolumeRecord();
    if (!v) return _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    v->type = VOLUME_TYPE_FLEXIBLE;
    v->clusterRole = clusterRoleOf(getStringElement(id, "type"));
    // The plex count, the parity count and the RAID status below are fixed values, not read from
    // the record.
    v->plexCount = 1;
    v->parityCount = 2;
    const char *guarantee = space ? getStringElement(space, "space-guarantee") : nullptr;
    // A guarantee of "volume" gives 1, while "none" or a missing value gives 0.
    v->spaceReserveEnabled = guarantee && strcmp(guarantee, "none") != 0;
    // The chain stops at the first copy that fails, so one check below covers all the texts.
    bool ok = inv::copyChild(&v->name, id, "name", nullptr) &&
              inv::copyChild(&v->uuid, id, "instance-uuid", "Empty") &&
              inv::copyChild(&v->aggregateName, id, "containing-aggregate-name", "Empty") &&
              inv::copyChild(&v->junctionPath, id, "junction-path", nullptr) &&
              inv::copyChild(&v->state, state, "state", "Unknown") &&
              inv::copyText(&v->raidStatus, "raid_dp") &&
              inv::copyText(&v->mirrorStatus, mirrorStatusOf(mirror));
    // Without the space group the sizes, the reserve text and the percentage keep the zero fill of
    // the new record. With the group, a missing percentage counts as 5.
    if (ok && space) {
        ok = inv::copyChild(&v->spaceReserve, space, "space-guarantee", "Empty");
        v->sizeUsed = inv::childU64(space, "size-used");
        v->sizeTotal = inv::childU64(space, "size-total");
        v->sizeAvailable = inv::childU64(space, "size-available");
        v->snapshotReservePercent = inv::clampU8(getIntElement(space, "percentage-snapshot-reserve", 5));
    }
    if (!ok) {
        freeVolume(v);
        return _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    }
    // This comparison has to follow the check above, because a failed copy could leave the state
    // null.
    v->isOnline = strcmp(v->state, "online") == 0;
    v->isUnrecoverable = state ? getBoolElement(state, "is-unrecoverable", 0) != 0 : 0;
    // The record needs no cleanup after this call: appendVolume frees it when the list cannot take
    // it.
    inv::appendVolume(out, v, status, kFn);
}

}  // namespace inv

extern "C" {

WBEMULDARI_API void getVolumeIterVREXCMode(Filer *, ServerInfo *server, const char *nameFilter,
                                           WSIList *out, ULDARStatus *status) {
    inv::TreePtr request(_createElement("volume-get-iter", __FILE__, __LINE__));
    if (!request.get()) return fail(status, "Unable to create 'volume-get-iter' api", "getVolumeIterVREXCMode");
    addVolumeDesiredAttributes(request.get(), status);
    if (checkStatus(status)) return;
    if (nameFilter) {
        addVolumeNameQuery(request.get(), nameFilter, status);
        if (checkStatus(status)) return;
    }
    CModeVREXIter *it = newCModeVREXIter(server, request.get(), 1000, status);
    if (!it) return;
    // The ways out of this loop are breaks, not returns, so that the iterator is freed below in
    // each case.
    for (;;) {
        Element *x = getNextCModeVREXIter(it, status);
        // No element means the end of the list or a failure; the status tells the caller which.
        if (!x || checkStatus(status)) break;
        if (checkResultStatus(it->reply) != 1) {
            setErrorULDARI(status, it->reply, server);
            break;
        }
        inv::addOneVolumeCMode(status, x, out);
        // Records added before a failure stay in the list, so callers have to look at the status
        // before they rely on it being complete.
        if (checkStatus(status)) break;
    }
    freeCModeVREXIter(it);
}

}  // extern "C"
