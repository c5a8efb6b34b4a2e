// Deleting snapshots of a volume, directly by name or as the snapshot that
// backs a LUN clone, once the clone no longer needs it.
#include "provisioning/snapshots.h"

#include <string.h>
#include <strings.h>

#include <memory>

#include "inventory/record_walk.h"
#include "invoke/cursor_step.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/luns.h"

namespace {

void fail(ULDARStatus *status, const char *text, const char *function) {
    _setULDARStatus(status, 0, text, function, __FILE__, __LINE__);
}

// The next part of a path split at slashes, like strtok_r but with the cursor
// in the caller's hands; NULL when no part is left.
char *nextPart(char **cursor) {
    char *p = *cursor;
    while (*p == '/') ++p;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char *end = p + strcspn(p, "/");
    if (*end) *end++ = '\0';
    *cursor = end;
    return p;
}

struct LunFree {
    void operator()(LunInfo *l) const { freeLun(l); }
};

}  // namespace

void decodeBackingSnapshot(char *path, ULDARStatus *status, char **volume, char **snapshot) {
    static const char kFn[] = "decodeBackingSnapshot";
    *volume = *snapshot = nullptr;
    if (!path || path[0] != '/') return fail(status, "Failed to extract leading '/'", kFn);
    char *cursor = path;
    if (!nextPart(&cursor)) return fail(status, "Failed to extract volume prefix", kFn);
    char *vol = nextPart(&cursor);
    if (!vol) return fail(status, "Failed to extract volume name", kFn);
    // Only a name inside the volume's snapshot directory is a snapshot: any
    // other third part would make the decode name something else for deletion.
    char *directory = nextPart(&cursor);
    char *snap = directory && strcmp(directory, ".snapshot") == 0 ? nextPart(&cursor) : nullptr;
    if (!snap) return fail(status, "Failed to extract snapshot name", kFn);
    *volume = vol;
    *snapshot = snap;
}

extern "C" {

WBEMULDARI_API void deleteSnapshot(Filer *filer, const char *volume, const char *snapshot,
                                   ULDARStatus *status) {
    static const char kFn[] = "deleteSnapshot";
    if (!filer || !filer->serverInfo) return fail(status, "Invalid parameters", kFn);
    inv::ElemPtr request = inv::newElement("snapshot-delete");
    if (!request || !volume || !snapshot || !addStringElement(request.get(), "volume", volume) ||
        !addStringElement(request.get(), "snapshot", snapshot))
        return fail(status, "Insufficient memory", kFn);
    inv::ElemPtr reply(wsi::invokeChange(filer->serverInfo, request.get()));
    if (!inv::passed(reply.get())) setErrorULDARI(status, reply.get(), filer->serverInfo);
}

WBEMULDARI_API void deleteBackingSnapshot(Filer *filer, const char *lunPath, ULDARStatus *status) {
    if (!lunPath) return fail(status, "Invalid parameters", "deleteBackingSnapshot");
    LunFilter filter = {};
    filter.path = lunPath;
    filter.mappedOnly = 1;
    std::unique_ptr<LunInfo, LunFree> lun(findLunInfo(status, filer, &filter));
    if (!lun) return;
    // The record is the caller's own copy, so its path may be split in place.
    char *volume = nullptr, *snapshot = nullptr;
    decodeBackingSnapshot(lun->backingSnapshot, status, &volume, &snapshot);
    if (volume && snapshot) deleteSnapshot(filer, volume, snapshot, status);
}

}  // extern "C"
