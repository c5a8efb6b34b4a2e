// Cluster-mode snapshots: one paged listing for the whole system, from which
// the device cache hands every volume its own snapshots; and the provider
// query that gathers the snapshots of the cached volumes.
#include "wbemuldari/snapshots.h"

#include <string.h>

#include "foundation/list_ptr.h"
#include "inventory/readers.h"
#include "inventory/record_walk.h"
#include "wbemuldari/cmode_iter.h"

namespace {

using inv::ElemPtr;
using inv::fail;

// "volume" comes last: a listing of every snapshot learns each one's volume
// only from it, and a system returns just the attributes it is asked for.
const char *kSnapshotAttributes[] = {"name",
                                     "access-time",
                                     "busy",
                                     "cumulative-percentage-of-total-blocks",
                                     "cumulative-percentage-of-used-blocks",
                                     "percentage-of-total-blocks",
                                     "percentage-of-used-blocks",
                                     "cumulative-total",
                                     "dependency",
                                     "volume-provenance-uuid",
                                     "volume",
                                     nullptr};

// A null on either side is no match, so a filter the caller left out selects nothing, and a
// snapshot that lacks the field is never picked by it.
bool sameText(const char *filter, const char *value) { return filter && value && strcmp(filter, value) == 0; }

}  // namespace

extern "C" {

// Null comes back only when the list itself cannot be made. Every later failure returns the list
// as far as it was filled, so a caller has to look at status as well as the list, and has a list
// to free either way.
WBEMULDARI_API WSIList *getSnapshotInfoVREXCMode(Filer *filer, const char *volumeName,
                                                 const char *provenanceUuid, ULDARStatus *status) {
    static const char kFn[] = "getSnapshotInfoVREXCMode";
    WSIList *out = WSIList_new();
    if (!out) {
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        return nullptr;
    }
    if (!filer || !filer->serverInfo) {
        fail(status, "Invalid parameters", kFn);
        return out;
    }
    ElemPtr request = inv::newElement("snapshot-get-iter");
    if (!request) {
        fail(status, "Unable to create 'snapshot-get-iter' api", kFn);
        return out;
    }
    // With both filters null no query body is added, and the request then asks for the snapshots
    // of the whole system. With both given, one query body carries the two conditions.
    if (volumeName || provenanceUuid) {
        Element *query = addAndReturnQueryBody(request.get(), "snapshot-info", status);
        // Tested before the null check below, so that an error already reported through status is
        // not overwritten by the memory error.
        if (checkStatus(status)) return out;
        if (!query || (volumeName && !addStringElement(query, "volume", volumeName))) {
            _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
            return out;
        }
        if (provenanceUuid && !addStringElement(query, "volume-provenance-uuid", provenanceUuid)) {
            fail(status, "failed to add volume-provenance-uuid to 'snapshot-get-iter'", kFn);
            return out;
        }
    }
    addDesiredAttributes(request.get(), "snapshot-info", kSnapshotAttributes, status);
    if (checkStatus(status)) return out;
    inv::forEachRecord(filer->serverInfo, request.get(), status,
                       [&](Element *r) { addOneSnapshot(status, r, volumeName, out); });
    return out;
}

// Moves the snapshots of one volume from source to a new list. The records themselves change owner
// and are not copied, so afterwards each one is in a single list and is freed with that list.
WBEMULDARI_API WSIList *removeSnapshotsFromList(WSIList *source, const char *volumeName,
                                                const char *volumeUuid, ULDARStatus *status) {
    static const char kFn[] = "removeSnapshotsFromList";
    // This null leaves status untouched, while the null for lack of memory sets it; status is what
    // tells the two apart.
    if (!volumeName && !volumeUuid) return nullptr;
    WSIList *out = WSIList_new();
    if (!out) {
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        return nullptr;
    }
    for (WSIList *p = WSIList_getFirst(source); p; p = WSIList_getNext(p)) {
        auto *s = static_cast<SnapshotInfo *>(WSIList_getElement(p));
        // One matching filter is enough. With the name "vol1" and the uuid "u9", a snapshot of
        // "vol1" with another uuid is moved, and so is one of "vol2" whose provenance uuid is
        // "u9".
        if (!s || !(sameText(volumeName, s->volumeName) || sameText(volumeUuid, s->volumeProvenanceUuid)))
            continue;
        // Appended before it leaves the source, so a failed append loses nothing.
        if (!WSIList_append(out, s)) {
            _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
            break;
        }
        // The iterator goes in by address so that the removal can change it; the loop then steps
        // on from wherever the call leaves it.
        WSIList_removeIter(&p);
    }
    return out;
}


// Sends no snapshot request of its own: it reads the volumes and takes the snapshots already
// attached to them. On a failure halfway, the copies appended so far stay in out.
WBEMULDARI_API void getSnapshotInfo(ULDARStatus *status, Filer *filer, const char *volumeFilter, WSIList *out) {
    static const char kFn[] = "getSnapshotInfo";
    // This list and its volumes are released on every way out of the function, which is why out is
    // given copies and not the volumes' own records.
    wsi::ListPtr volumes = wsi::makeList([](void *v) { freeVolume(static_cast<VolumeInfo *>(v)); });
    if (!volumes) return _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    getVolumeInfo(status, filer, nullptr, volumeFilter, nullptr, VOLUME_TYPE_ANY, 0, volumes.get());
    // The volumes' own failure says less to a provider than which step failed.
    if (checkStatus(status)) return fail(status, "SnapshotInfo:Failed to get the volumes list", kFn);
    for (WSIList *p = WSIList_getFirst(volumes.get()); p; p = WSIList_getNext(p)) {
        auto *v = static_cast<VolumeInfo *>(WSIList_getElement(p));
        // A volume without a state is skipped like one that is not online. The comparison is
        // case-sensitive, so "Online" would be skipped too.
        if (!v || !v->state || strcmp(v->state, "online") != 0) continue;
        for (WSIList *q = WSIList_getFirst(v->snapshots); q; q = WSIList_getNext(q)) {
            SnapshotInfo *copy = copySnapshotInfo(static_cast<SnapshotInfo *>(WSIList_getElement(q)));
            if (!copy || !WSIList_append(out, copy)) {
                // When the append fails, out has not taken the copy over, so it must be freed here
                // or it would leak.
                freeSnapshotInfo(copy);
                return _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
            }
        }
    }
}

}  // extern "C"
