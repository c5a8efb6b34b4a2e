// Per-object results of a bulk run and their readers.
#include "dispatch/blast_results.h"

#include <wbemuldari/status.h>
#include <wbemuldari/strutil.h>

// Builds, frees and reads the record that each bulk job fills for one object. A record starts
// zeroed, so fields its job never sets read as 0, empty or null. The readers accept a null result
// and hand out pointers into the record, which last only until the list is freed.
VREXBlastResult *newVREXBlastResult(const char *name) {
    auto *r = static_cast<VREXBlastResult *>(wsicalloc(1, sizeof(VREXBlastResult)));
    if (!r) return nullptr;
    if (name && !(r->name = wsistrdup(name))) {
        wsifree(r);
        return nullptr;
    }
    return r;
}

void freeVREXBlastResult(void *result) {
    auto *r = static_cast<VREXBlastResult *>(result);
    if (!r) return;
    wsifree(r->name);
    freeElement(r->reply);
    // Only the local file-system job sets this list, together with its free function; other jobs
    // leave both null.
    if (r->localFileSystems) WSIList_free(r->localFileSystems, r->freeLocalFileSystem);
    wsifree(r);
}

extern "C" {

WBEMULDARI_API VREXBlastResult *VREXBlast_findResultByName(const char *name,
                                                           const WSIList *results) {
    if (!name || !results) return nullptr;
    for (WSIList *p = WSIList_getFirst(results); p; p = WSIList_getNext(p)) {
        auto *r = static_cast<VREXBlastResult *>(WSIList_getElement(p));
        // Nameless results are skipped. With duplicate names the first in list order wins, which
        // after a run is the one appended first.
        if (r && r->name && strCompare(r->name, name) == 0) return r;
    }
    return nullptr;
}

WBEMULDARI_API const char *VREXBlast_getLUNSerialNumber(const VREXBlastResult *result) {
    return result ? result->serialNumber : "";
}

WBEMULDARI_API uint64_t VREXBlast_getLUNOccupiedSize(const VREXBlastResult *result) {
    return result ? result->occupiedSize : 0;
}

WBEMULDARI_API int32_t VREXBlast_getReservationInfoEnabled(const VREXBlastResult *result) {
    return result ? result->flagOrPercent : 0;
}

WBEMULDARI_API int32_t VREXBlast_getVolumePercentReserved(const VREXBlastResult *result) {
    // One field serves both readers: the LUN job stores a 0 or 1 flag there, the volume job a
    // percentage such as 20.
    return VREXBlast_getReservationInfoEnabled(result);
}

WBEMULDARI_API Element *VREXBlast_getVolumeSnapshots(const VREXBlastResult *result) {
    // Still owned by the result, so the caller must not free it.
    return result ? result->reply : nullptr;
}

WBEMULDARI_API void VREXBlast_free(WSIList *results) {
    if (results) WSIList_free(results, freeVREXBlastResult);
}

}  // extern "C"
