// Volume and snapshot records: copies, frees and handing one text over, the
// snapshot reader both families share, and the two small volume APIs (the root
// volume's name and mounting a volume at its junction).
#include "inventory/volumes.h"

#include <string.h>

#include <memory>
#include <utility>

#include "cache/device_nodes.h"
#include "inventory/readers.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::copyText;
using inv::fail;

// Adapts wsifree to the callback type the lists take; used for plex names.
void freeText(void *text) { wsifree(text); }

// The copy and free callbacks of a list must match: this text comes from wsistrdup and is released
// by freeText.
void *copyTextElement(const void *text) { return wsistrdup(static_cast<const char *>(text)); }

void freeSnapshotElement(void *s) { freeSnapshotInfo(static_cast<SnapshotInfo *>(s)); }

void *copySnapshotElement(const void *s) {
    return copySnapshotInfo(static_cast<const SnapshotInfo *>(s));
}

// A copy of a list whose elements copy with `copy`; an absent list copies as
// an empty one, so that every record handed out has its lists.
WSIList *copyOrEmpty(const WSIList *list, WSIListCopyFunc copy, WSIListFreeFunc release) {
    // Null from here therefore means lack of memory and not an absent list, which is what
    // copyVolumeInfo tests for.
    return list ? WSIList_copy(list, copy, release) : WSIList_new();
}

// The cache frees volume records with the volume family's own free operation.
[[maybe_unused]] const bool kFreeRegistered = [] {
    // Runs as a static initializer, so the registration needs no call from elsewhere; the constant
    // exists just to trigger it.
    setDeviceKindRecordFree(DEVICE_KIND_VOLUME, [](void *v) { freeVolume(static_cast<VolumeInfo *>(v)); });
    return true;
}();

}  // namespace

namespace inv {

// The caller gets an otherwise zeroed record whose two lists exist and are empty, so a reader can
// append to them without a check. Free it with freeVolume.
VolumeInfo *newVolumeRecord() {
    auto *v = static_cast<VolumeInfo *>(wsicalloc(1, sizeof(VolumeInfo)));
    if (!v) return nullptr;
    v->snapshots = WSIList_new();
    v->plexNames = WSIList_new();
    if (!v->snapshots || !v->plexNames) {
        freeVolume(v);
        return nullptr;
    }
    return v;
}

// Takes ownership of `v` either way: the list holds it, or it is freed and the status tells of
// lack of memory. The caller must not use `v` after a failure.
void appendVolume(WSIList *out, VolumeInfo *v, ULDARStatus *status, const char *function) {
    if (WSIList_append(out, v)) return;
    freeVolume(v);
    _setULDARStatusMemory(status, function, __FILE__, __LINE__);
}

}  // namespace inv

extern "C" {

WBEMULDARI_API void freeSnapshotInfo(SnapshotInfo *s) {
    if (!s) return;
    wsifree(s->name);
    wsifree(s->dependency);
    wsifree(s->volumeName);
    wsifree(s->volumeProvenanceUuid);
    wsifree(s);
}

WBEMULDARI_API void freeSnapshotInfoList(WSIList *snapshots) {
    WSIList_free(snapshots, freeSnapshotElement);
}

WBEMULDARI_API SnapshotInfo *copySnapshotInfo(const SnapshotInfo *s) {
    if (!s) return nullptr;
    auto *c = static_cast<SnapshotInfo *>(wsicalloc(1, sizeof(SnapshotInfo)));
    if (!c) return nullptr;
    *c = *s;
    // The struct assignment also copied the source's pointers. They must be cleared before
    // anything can fail, or freeSnapshotInfo would free texts that still belong to `s`.
    c->name = c->dependency = c->volumeName = c->volumeProvenanceUuid = nullptr;
    // The provenance uuid is the one text not tested for null afterwards, so it may be missing
    // from a valid snapshot.
    bool ok = copyText(&c->name, s->name) && copyText(&c->dependency, s->dependency) &&
              copyText(&c->volumeName, s->volumeName) &&
              copyText(&c->volumeProvenanceUuid, s->volumeProvenanceUuid);
    // A snapshot without its name, dependency or volume is no snapshot.
    if (!ok || !c->name || !c->dependency || !c->volumeName) {
        freeSnapshotInfo(c);
        return nullptr;
    }
    return c;
}

// Turns one snapshot element into a record and hands it to `out`. On a failure the record is freed
// and the list is left without it.
WBEMULDARI_API void addOneSnapshot(ULDARStatus *status, Element *e, const char *volumeName,
                                   WSIList *out) {
    static const char kFn[] = "addOneSnapshot";
    if (!e || !out) return;
    auto *s = static_cast<SnapshotInfo *>(wsicalloc(1, sizeof(SnapshotInfo)));
    if (!s) {
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        return;
    }
    s->blockSize = 1024;
    s->accessTime = getIntElement(e, "access-time", 0);
    s->isBusy = getBoolElement(e, "busy", 0);
    s->cumulativePercentOfTotalBlocks = getIntElement(e, "cumulative-percentage-of-total-blocks", 0);
    s->cumulativePercentOfUsedBlocks = getIntElement(e, "cumulative-percentage-of-used-blocks", 0);
    s->percentOfTotalBlocks = getIntElement(e, "percentage-of-total-blocks", 0);
    s->percentOfUsedBlocks = getIntElement(e, "percentage-of-used-blocks", 0);
    s->cumulativeTotal = inv::childU64(e, "cumulative-total");
    bool ok = inv::copyChild(&s->name, e, "name", nullptr) &&
              inv::copyChild(&s->dependency, e, "dependency", nullptr) &&
              (volumeName ? copyText(&s->volumeName, volumeName)
                          : inv::copyChild(&s->volumeName, e, "volume", nullptr)) &&
              inv::copyChild(&s->volumeProvenanceUuid, e, "volume-provenance-uuid", nullptr);
    // A missing name, dependency or volume gets the same status as a failed copy, and the check
    // below then drops the record.
    if (!ok || !s->name || !s->dependency || !s->volumeName)
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    // An earlier failure in the caller's status also keeps this one out.
    if (checkStatus(status)) {
        freeSnapshotInfo(s);
        return;
    }
    // Once appended, the record belongs to the list and goes with freeSnapshotInfoList.
    if (!WSIList_append(out, s)) {
        freeSnapshotInfo(s);
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    }
}

// Also cleans up half-built records from newVolumeRecord and copyVolumeInfo, so texts and lists
// may be null here. An owned pointer added to VolumeInfo has to be freed here and given its own
// copy in copyVolumeInfo.
WBEMULDARI_API void freeVolume(VolumeInfo *v) {
    if (!v) return;
    for (char *t : {v->uuid, v->name, v->aggregateName, v->spaceReserve, v->junctionPath, v->state,
                    v->raidStatus, v->mirrorStatus})
        wsifree(t);
    freeSnapshotInfoList(v->snapshots);
    WSIList_free(v->plexNames, freeText);
    wsifree(v);
}

WBEMULDARI_API void freeVolumeInfo(WSIList *volumes) {
    WSIList_free(volumes, [](void *v) { freeVolume(static_cast<VolumeInfo *>(v)); });
}

WBEMULDARI_API VolumeInfo *copyVolumeInfo(const VolumeInfo *v) {
    if (!v) return nullptr;
    auto *c = static_cast<VolumeInfo *>(wsicalloc(1, sizeof(VolumeInfo)));
    if (!c) return nullptr;
    *c = *v;
    // The two arrays run in parallel: entry i of `texts` must name the same field as entry i of
    // `sources`, or the copy would hold swapped texts.
    char **texts[] = {&c->uuid,  &c->name,       &c->aggregateName, &c->spaceReserve,
                      &c->junctionPath, &c->state, &c->raidStatus,   &c->mirrorStatus};
    const char *sources[] = {v->uuid,         v->name,  v->aggregateName, v->spaceReserve,
                             v->junctionPath, v->state, v->raidStatus,    v->mirrorStatus};
    // Until cleared, these pointers and the two lists are shared with the source, and freeVolume
    // on a failed copy would destroy the source's data.
    for (char **t : texts) *t = nullptr;
    c->snapshots = c->plexNames = nullptr;
    bool ok = true;
    for (size_t i = 0; ok && i < sizeof texts / sizeof texts[0]; ++i) ok = copyText(texts[i], sources[i]);
    if (ok) {
        // The lists are copied deeply, element by element, so freeing either volume leaves the
        // other intact.
        c->snapshots = copyOrEmpty(v->snapshots, copySnapshotElement, freeSnapshotElement);
        c->plexNames = copyOrEmpty(v->plexNames, copyTextElement, freeText);
        // Lack of memory in either list fails the whole copy; freeVolume then releases whatever
        // was made.
        ok = c->snapshots && c->plexNames;
    }
    if (!ok) {
        freeVolume(c);
        return nullptr;
    }
    return c;
}

// The yank functions move a text out: the caller now owns it and the record holds null, so a later
// freeVolume does not free it. A second yank of the same field returns null.
WBEMULDARI_API char *yankVolumeName(VolumeInfo *v) { return v ? std::exchange(v->name, nullptr) : nullptr; }
WBEMULDARI_API char *yankVolumeUUID(VolumeInfo *v) { return v ? std::exchange(v->uuid, nullptr) : nullptr; }
WBEMULDARI_API char *yankVolumeState(VolumeInfo *v) { return v ? std::exchange(v->state, nullptr) : nullptr; }
WBEMULDARI_API char *yankVolumeRAIDStatus(VolumeInfo *v) {
    return v ? std::exchange(v->raidStatus, nullptr) : nullptr;
}

WBEMULDARI_API int isVolumeNamePresent(WSIList *volumes, const char *name) {
    if (!volumes || !name) return 0;
    for (WSIList *p = WSIList_getFirst(volumes); p; p = WSIList_getNext(p)) {
        auto *v = static_cast<VolumeInfo *>(WSIList_getElement(p));
        // A volume without a name, for instance after yankVolumeName, is passed over.
        if (v && v->name && strCompare(v->name, name) == 0) return 1;
    }
    return 0;
}

// Returns a text of its own, which the caller frees with wsifree, or null with the reason in the
// status.
WBEMULDARI_API char *getRootVolumeNameVREX(ServerInfo *server, ULDARStatus *status) {
    static const char kFn[] = "getRootVolumeNameVREX";
    bool made;
    inv::TreePtr reply = inv::invokeBare(server, "volume-get-root-name", &made);
    if (!made) {
        fail(status, "VolumeInfo:Failed to create 'volume-get-root-name'", kFn);
        return nullptr;
    }
    if (checkResultStatus(reply.get()) != 1) {
        setErrorULDARI(status, reply.get(), server);
        return nullptr;
    }
    const char *name = getStringElement(reply.get(), "volume");
    if (!name) {
        fail(status, "VolumeInfo:Root volume not found", kFn);
        return nullptr;
    }
    // `name` points into the reply, which is released on return, hence the duplicate.
    char *copy = wsistrdup(name);
    if (!copy) _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    return copy;
}

// Changes the system as well as the record: it mounts the volume and notes the path once the mount
// has succeeded.
WBEMULDARI_API void populateJunction(Filer *filer, ULDARStatus *status, VolumeInfo *v) {
    // An existing junction path means there is nothing to mount, so a repeated call after a
    // success sends no second request.
    if (!filer || !v || v->clusterRole == 2 || v->clusterRole == 4 || v->junctionPath || !v->name)
        return;
    // A volume named "vol1" is mounted at "/vol1". The owner frees the path on every early return
    // below.
    std::unique_ptr<char, decltype(&wsifree)> path(prependText("/", v->name), wsifree);
    if (!path) return;
    inv::TreePtr req(_createElement("volume-mount", __FILE__, __LINE__));
    if (!req.get() || !addStringElement(req.get(), "volume-name", v->name) ||
        !addStringElement(req.get(), "junction-path", path.get()))
        return;
    inv::TreePtr reply(_invokeServerElement(filer->serverInfo, req.get(), __FILE__, __LINE__));
    // After a failed mount the record keeps its null path, so a later call tries again.
    if (checkResultStatus(reply.get()) != 1) {
        setErrorULDARI(status, reply.get(), filer->serverInfo);
        return;
    }
    // Ownership passes to the record here, and freeVolume frees the path with the others.
    v->junctionPath = path.release();
}

}  // extern "C"
