// The 7-Mode volume listing: the volumes of one aggregate out of the bundle's
// "volume-list-info" reply, each record completed from its per-volume results
// (snapshot reserve, snapshots, raw reserve counters).
#include <string.h>

#include <utility>

#include "inventory/readers.h"
#include "inventory/volumes.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/strutil.h"
#include "wbemuldari/blast.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/system.h"
#include "wbemuldari/vrexinfo.h"

namespace {

using inv::fail;

// Builds the VolumeInfo records of one aggregate from replies already held in a FilerVREXInfo
// bundle. getVolumeInfoVREX walks the "volumes" list; addOneVolume filters each entry by name,
// per-volume result and aggregate, lets createVolume fill the record, adds the reserve counters
// and appends it. The bundle has to be loaded beforehand and keeps ownership of its elements. A
// failure set in the shared status stops the walk, while the version and counter reads use a
// status of their own so that they cannot stop it.
constexpr char kIteratorFailed[] = "VolumeInfo:Iterator creation failed";

// Calls f on every child of e; false when the iterator could not be made.
template <class F>
bool forEachChild(Element *e, F f) {
    ElementIterator *it = _createIterator(e, __FILE__, __LINE__);
    if (!it) return false;
    // A callback that returns false only ends the walk; the result is still true, so callers learn
    // of a callback's failure from the status.
    for (Element *c; (c = getNextElement(it)) && f(c);) {
    }
    releaseIterator(it);
    return true;
}

// The plex names of a traditional volume's "plexes"; none without it.
void getPlexNames(Element *e, WSIList *names, ULDARStatus *status) {
    static const char kFn[] = "getPlexNames";
    Element *plexes = getChildElement(e, "plexes");
    if (!plexes) return;
    bool made = forEachChild(plexes, [&](Element *p) {
        const char *name = getStringElement(p, "name");
        char *copy = name ? wsistrdup(name) : nullptr;
        if (!copy || !WSIList_append(names, copy)) {
            // The list owns the copy only after a successful append; until then it has to be freed
            // here.
            wsifree(copy);
            _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
            return false;
        }
        return true;
    });
    if (!made) fail(status, kIteratorFailed, kFn);
}

// A volume that is not online reads no reserve of its own: the release decides.
uint8_t offlineReserve(Filer *filer) {
    // The version is read with a separate status, so a failed query just leads to the default of
    // 20 and the listing goes on.
    ULDARStatus own{1, nullptr};
    int32_t major = 0, minor = 0;
    getSystemVersion(filer, &own, &major, &minor, nullptr, nullptr);
    bool read = !checkStatus(&own);
    clearULDARStatus(&own);
    // Release 8.1 gives 5, while 8.0 and 7.3 give 20, as does a version that could not be read.
    return read && major == 8 && minor >= 1 ? 5 : 20;
}

// Bundles the inputs of createVolume. The pointers are borrowed, so what they refer to has to
// outlive the call.
struct VolumeSource {
    Element *e;                  // the "volume-info"
    int32_t type;
    Filer *filer;
    const char *rootVolumeName;  // may be null
    VREXBlastResult *perVolume;  // may be null
    const char *name;
    const AggregateInfo *aggregate;
};

// The record of one volume, or null with the status set.
VolumeInfo *createVolume(const VolumeSource &s, ULDARStatus *status) {
    static const char kFn[] = "createVolume";
    VolumeInfo *v = inv::newVolumeRecord();
    if (!v) {
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        return nullptr;
    }
    // Frees the record on every early return. A successful return swaps the pointer for null
    // first, which leaves the finished record to the caller.
    struct Guard {
        VolumeInfo *v;
        ~Guard() { freeVolume(v); }
    } guard{v};
    Element *e = s.e;
    v->type = s.type;
    v->isRoot = s.rootVolumeName && strCompare(s.rootVolumeName, s.name) == 0;
    bool traditional = s.type == VOLUME_TYPE_TRADITIONAL;
    // A traditional volume is not asked for its reservation: it gets 1 here and the text "volume"
    // below. A flexible one without the element gets 0 and "none".
    v->spaceReserveEnabled = traditional ? 1 : getBoolElement(e, "space-reserve-enabled", 0) != 0;
    bool ok = inv::copyText(&v->name, s.name) && inv::copyText(&v->aggregateName, s.aggregate->name) &&
              (traditional ? inv::copyText(&v->spaceReserve, "volume")
                           : inv::copyChild(&v->spaceReserve, e, "space-reserve", "none")) &&
              inv::copyChild(&v->uuid, e, "uuid", "Empty") && inv::copyChild(&v->state, e, "state", "Empty") &&
              inv::copyChild(&v->raidStatus, e, "raid-status", "Empty") &&
              inv::copyChild(&v->mirrorStatus, e, "mirror-status", "Empty");
    if (!ok) {
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        return nullptr;
    }
    // The state can be compared without a null test because the copies above have succeeded.
    v->isOnline = strcmp(v->state, "offline") != 0;
    v->filesTotal = inv::childU64(e, "files-total");
    v->sizeUsed = inv::childU64(e, "size-used");
    v->sizeTotal = inv::childU64(e, "size-total");
    v->sizeAvailable = inv::childU64(e, "size-available");
    v->isVaultlock = getBoolElement(e, "is-vaultlock", 0) != 0;
    v->plexCount = inv::clampU8(getIntElement(e, "plex-count", 1));
    v->isUnrecoverable = getBoolElement(e, "is-unrecoverable", 0) != 0;
    // The count is capped before it is narrowed to 16 bits: 40000 is stored as 32767 and does not
    // wrap to a negative number.
    v->parityCount = s.aggregate->parityDiskCount > INT16_MAX ? INT16_MAX
                                                              : static_cast<int16_t>(s.aggregate->parityDiskCount);
    getPlexNames(e, v->plexNames, status);
    if (checkStatus(status)) return nullptr;

    // Any state but "online", the "Empty" default included, ends here: the reserve comes from the
    // release and the snapshot list stays empty.
    if (strcmp(v->state, "online") != 0) {
        v->snapshotReservePercent = offlineReserve(s.filer);
        return std::exchange(guard.v, nullptr);
    }
    // The value in the list entry comes first, then the one from the per-volume result. With
    // neither, the zero of the new record remains.
    if (getChildElement(e, "snapshot-percent-reserved"))
        v->snapshotReservePercent = inv::clampU8(getIntElement(e, "snapshot-percent-reserved", 0));
    else if (s.perVolume)
        v->snapshotReservePercent = inv::clampU8(VREXBlast_getVolumePercentReserved(s.perVolume));
    Element *reply = s.perVolume ? VREXBlast_getVolumeSnapshots(s.perVolume) : nullptr;
    Element *snapshots = reply ? getChildElement(reply, "snapshots") : nullptr;
    if (snapshots) {
        bool made = forEachChild(snapshots, [&](Element *snap) {
            addOneSnapshot(status, snap, s.name, v->snapshots);
            // The first snapshot that fails ends the walk, and the check below then drops the
            // whole record.
            return !checkStatus(status);
        });
        if (!made) fail(status, kIteratorFailed, kFn);
        if (checkStatus(status)) return nullptr;
    }
    return std::exchange(guard.v, nullptr);
}

// Reads one "volume-info" of the listing into `out` when it belongs there.
void addOneVolume(FilerVREXInfo *r, Element *e, const char *nameFilter, const AggregateInfo *aggregate,
                  WSIList *out, ULDARStatus *status) {
    static const char kFn[] = "addOneVolume";
    const char *name = getStringElement(e, "name");
    // A nameless entry fails the whole listing, unlike the filtered ones below, which are passed
    // over without an error.
    if (!name) return fail(status, "VolumeInfo:'name' field is NULL", kFn);
    if (!passesStringFilter(nameFilter, name)) return;
    VREXBlastResult *perVolume = nullptr;
    // Once the bulk run has delivered results, a volume without one is left out. With no bulk
    // results at all, volumes are still listed, just without the per-volume details.
    if (r->volumeBulk && !WSIList_isEmpty(r->volumeBulk)) {
        perVolume = VREXBlast_findResultByName(name, r->volumeBulk);
        if (!perVolume) return;
    }
    // A traditional volume is its own aggregate.
    const char *container = getStringElement(e, "containing-aggregate");
    // For a traditional volume "vol0" without a container, "vol0" itself is compared, so it is
    // listed under the aggregate of that name.
    if (strCompare(container ? container : name, aggregate->name) != 0) return;
    const char *type = getStringElement(e, "type");
    // Only the first letter is tested; a missing type or one that does not begin with "f" counts
    // as traditional.
    VolumeSource source{e,    type && type[0] == 'f' ? VOLUME_TYPE_FLEXIBLE : VOLUME_TYPE_TRADITIONAL,
                        r->filer, r->rootVolumeName, perVolume, name, aggregate};
    VolumeInfo *v = createVolume(source, status);
    if (!v) return;
    zeroRawVolumeReserveInfo(&v->rawReserve);
    // The counters are a bonus: a failure reading them never fails the listing.
    ULDARStatus own{1, nullptr};
    // The counters come from the single performance reply when there is one, else from this
    // volume's own result in the reserve bulk run. With neither, the record keeps the zeroed
    // counters.
    if (r->reserveInstances.reply) {
        setRAWVolumeReserveInfoVREX(r->reserveInstances.reply, name, &v->rawReserve, &own);
    } else if (VREXBlastResult *reserve = r->reserveBulk ? VREXBlast_findResultByName(name, r->reserveBulk)
                                                         : nullptr) {
        if (Element *counters = VREXBlast_getVolumeSnapshots(reserve))
            setRAWVolumeReserveInfoVREX(counters, name, &v->rawReserve, &own);
    }
    // Releases whatever the private status holds, so its failure ends here and the record is
    // appended all the same.
    clearULDARStatus(&own);
    inv::appendVolume(out, v, status, kFn);
}

}  // namespace

extern "C" {

WBEMULDARI_API void getVolumeInfoVREX(FilerVREXInfo *r, const char *nameFilter, DeviceNode *aggregateNode,
                                      WSIList *out, ULDARStatus *status) {
    if (!r || !out) return;
    // The record may be cast only after the kind is checked, since a node's record type depends on
    // it. An unsuitable node adds nothing and sets no failure.
    const AggregateInfo *aggregate = aggregateNode && aggregateNode->valid && aggregateNode->kind == DEVICE_KIND_AGGREGATE
                                         ? static_cast<const AggregateInfo *>(aggregateNode->record)
                                         : nullptr;
    if (!aggregate || !aggregate->name) return;
    Element *volumes = r->volumes.reply ? getChildElement(r->volumes.reply, "volumes") : nullptr;
    if (!volumes) return;
    bool made = forEachChild(volumes, [&](Element *e) {
        addOneVolume(r, e, nameFilter, aggregate, out, status);
        // Stops at the first failed volume; those appended before it stay in the caller's list.
        return !checkStatus(status);
    });
    if (!made) fail(status, kIteratorFailed, "getVolumeInfoVREX");
}

}  // extern "C"
