// The cluster-mode share listings: CIFS shares through "cifs-share-get-iter"
// and their access entries through "cifs-share-access-control-get-iter".
// Cluster-mode systems list no NFS exports.
#include "inventory/readers.h"
#include "inventory/record_walk.h"
#include "inventory/shares.h"
#include "wbemuldari/cmode_iter.h"

namespace {

using inv::ElemPtr;
using inv::fail;

// A get-iter request with its desired attributes and, when a name is given,
// the query on one member.
ElemPtr getIterRequest(const char *api, const char *type, const char **attributes, const char *queryMember,
                       const char *name, const char *createFailure, ULDARStatus *status) {
    // Null means failure, with the status set, so callers just return on it. The ElemPtr frees the
    // half-built request on each early exit.
    static const char kFn[] = "getIterRequest";
    ElemPtr request = inv::newElement(api);
    if (!request) {
        fail(status, createFailure, kFn);
        return nullptr;
    }
    if (name) {
        Element *query = addAndReturnQueryBody(request.get(), type, status);
        // A failure already in status is kept as it is; the text below covers a null query without
        // one, or a name that could not be added.
        if (checkStatus(status)) return nullptr;
        if (!query || !addStringElement(query, queryMember, name)) {
            fail(status, "failed to add share to 'cifs-share-access-control'", kFn);
            return nullptr;
        }
    }
    // The list carries no count, so callers end it with nullptr.
    addDesiredAttributes(request.get(), type, attributes, status);
    if (checkStatus(status)) return nullptr;
    return request;
}

}  // namespace

namespace inv {

void getCIFSSharesCMode(ServerInfo *server, const ShareFilter *filter, const char *rootVolume,
                        WSIList *shares, ULDARStatus *status) {
    static const char kFn[] = "getCIFSSharesCMode";
    if (!rootVolume) return fail(status, "Unable to retrieve root volume", kFn);
    const char *attributes[] = {"path", "share-name", "volume", nullptr};
    ElemPtr request = getIterRequest("cifs-share-get-iter", "cifs-share", attributes, "share-name",
                                     filter ? filter->name : nullptr, "Unable to create 'cifs-share-get-iter' api",
                                     status);
    if (!request) return;
    // Capturing by reference works because the walk is over before this function returns.
    forEachRecord(server, request.get(), status, [&](Element *r) {
        const char *name = getStringElement(r, "share-name");
        const char *path = getStringElement(r, "path");
        // A record lacking one of the three is left out and the walk goes on; volume must be
        // present although it is not stored.
        if (!name || !path || !getStringElement(r, "volume")) return;
        // The share gets its own copies of both texts. If that fails, the status set here ends the
        // walk.
        addShare(shares, SHARE_PROTOCOL_CIFS, name, path, status, kFn);
    });
}

// Completes shares that are already in the list, so getCIFSSharesCMode must have filled it first,
// as listShares arranges.
void getShareACLInfosVREXCMode(ServerInfo *server, const ShareFilter *filter, WSIList *shares,
                               ULDARStatus *status) {
    const char *attributes[] = {"share", "permission", "user-or-group", nullptr};
    ElemPtr request = getIterRequest("cifs-share-access-control-get-iter", "cifs-share-access-control", attributes,
                                     "share", filter ? filter->name : nullptr,
                                     "Unable to create 'cifs-share-access-control-get-iter' api", status);
    if (!request) return;
    forEachRecord(server, request.get(), status, [&](Element *r) {
        const char *share = getStringElement(r, "share");
        const char *permission = getStringElement(r, "permission");
        const char *user = getStringElement(r, "user-or-group");
        if (!share || !permission || !user) return;
        // Names are matched with case, and an entry for a share not in the list is skipped without
        // failing, unlike in 7-Mode. For example, user ENG\amy with permission "full_control" adds
        // domain ENG, user amy and ACL_FULL_CONTROL, while an unknown permission adds nothing. A
        // user text holding ':' sets the status and so stops the walk.
        if (ShareInfo *s = findListedShare(shares, share)) addSplitACL(user, permission, s, status);
    });
}

}  // namespace inv
