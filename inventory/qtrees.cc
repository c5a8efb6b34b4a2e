// Qtrees: 7-Mode "qtree-list" and cluster-mode "qtree-list-iter", both read
// into the same record.
#include "wbemuldari/qtrees.h"

#include "inventory/readers.h"
#include "inventory/record_walk.h"
#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/invoke.h"

namespace {

using inv::ElemPtr;

void freeQTreeElement(void *q) { freeQTree(static_cast<QTreeInfo *>(q)); }

// Builds one record that the caller owns. The zeroed allocation lets freeQTree run on a
// half-filled record, since fields not yet copied are still NULL. A child missing from the reply
// also leaves its field NULL and is no error; the copies fail only when memory runs out.
QTreeInfo *createQTree(Element *e, ULDARStatus *status) {
    auto *q = static_cast<QTreeInfo *>(wsicalloc(1, sizeof(QTreeInfo)));
    if (!q) {
        _setULDARStatusMemory(status, "createQTree", __FILE__, __LINE__);
        return nullptr;
    }
    q->id = getIntElement(e, "id", 0);
    if (!inv::copyChild(&q->oplocks, e, "oplocks", nullptr) || !inv::copyChild(&q->qtree, e, "qtree", nullptr) ||
        !inv::copyChild(&q->securityStyle, e, "security-style", nullptr) ||
        !inv::copyChild(&q->status, e, "status", nullptr) || !inv::copyChild(&q->volume, e, "volume", nullptr)) {
        freeQTree(q);
        _setULDARStatusMemory(status, "createQTree", __FILE__, __LINE__);
        return nullptr;
    }
    return q;
}

// Ownership passes to the list once the append succeeds; until then the record has to be freed
// here. Failure is reported through status alone, so callers have to look there.
void addOneQTree(Element *e, WSIList *out, ULDARStatus *status) {
    QTreeInfo *q = createQTree(e, status);
    if (!q) return;
    if (!WSIList_append(out, q)) {
        freeQTree(q);
        _setULDARStatusMemory(status, "addOneQTree", __FILE__, __LINE__);
    }
}

void getQTreeInfoCMode(ServerInfo *server, const char *volumeName, WSIList *out, ULDARStatus *status) {
    static const char kFn[] = "getQTreeInfoCMode";
    ElemPtr request = inv::newElement("qtree-list-iter");
    if (!request) return _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    // These are the names createQTree reads, so a field added there has to be requested here too.
    // The trailing nullptr ends the list.
    const char *attributes[] = {"id", "oplocks", "qtree", "security-style", "status", "volume", nullptr};
    addDesiredAttributes(request.get(), "qtree-info", attributes, status);
    if (checkStatus(status)) return;
    // Without a volume name no query is added, and the request names no volume to narrow the
    // listing.
    if (volumeName) {
        Element *query = addAndReturnQueryBody(request.get(), "qtree-info", status);
        if (checkStatus(status)) return;
        if (!query || !addStringElement(query, "volume", volumeName))
            return _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    }
    inv::forEachRecord(server, request.get(), status, [&](Element *r) { addOneQTree(r, out, status); });
}

void getQTreeInfo7(ServerInfo *server, const char *volumeName, WSIList *out, ULDARStatus *status) {
    static const char kFn[] = "getQTreeInfo";
    ElemPtr request = inv::newElement("qtree-list");
    // The null test comes first so that addStringElement never gets a null request; both failures
    // are reported as lack of memory.
    if (!request || (volumeName && !addStringElement(request.get(), "volume", volumeName)))
        return _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    ElemPtr reply = inv::invoke(server, request.get());
    // The reply is checked before its "qtrees" child is read, so a failed call ends with the error
    // set from the reply and nothing appended.
    if (!inv::passed(reply.get())) return setErrorULDARI(status, reply.get(), server);
    inv::forEachChild(getChildElement(reply.get(), "qtrees"), status, "Insufficient memory", kFn,
                      [&](Element *q) { addOneQTree(q, out, status); });
}

}  // namespace

extern "C" {

// Appends to the caller's list and returns nothing. Records added before a failure stay in the
// list, so status tells whether the listing is complete.
WBEMULDARI_API void getQTreeInfo(ULDARStatus *status, Filer *filer, const char *volumeName, WSIList *out) {
    if (!filer || !filer->serverInfo || !out) {
        _setULDARStatus(status, 0, "Invalid parameters", "getQTreeInfo", __FILE__, __LINE__);
        return;
    }
    // Only type 1 takes the cluster-mode path; every other value is handled as 7-Mode.
    if (filer->filerType == 1)
        getQTreeInfoCMode(filer->serverInfo, volumeName, out, status);
    else
        getQTreeInfo7(filer->serverInfo, volumeName, out, status);
}

// Accepts NULL and partly filled records. A new text field in the record has to be freed here as
// well, or it leaks.
WBEMULDARI_API void freeQTree(QTreeInfo *q) {
    if (!q) return;
    wsifree(q->oplocks);
    wsifree(q->qtree);
    wsifree(q->securityStyle);
    wsifree(q->status);
    wsifree(q->volume);
    wsifree(q);
}

WBEMULDARI_API void freeQTreeInfo(WSIList *qtrees) { WSIList_free(qtrees, freeQTreeElement); }

}  // extern "C"
