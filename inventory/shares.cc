// Share and access-entry records, the access-rights table, the domain\user
// split, the file share identifiers, and the listing that runs the steps of
// either family in order.
#include "inventory/shares.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "foundation/list_ptr.h"
#include "cache/device_nodes.h"
#include "inventory/cache_walk.h"
#include "inventory/readers.h"
#include "wbemuldari/objpath.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::copyText;
using inv::fail;

void freeACLElement(void *a) { freeACLInfo(static_cast<ACLInfo *>(a)); }

ACLInfo *newACL(const char *user, const char *domain, int32_t level) {
    auto *a = static_cast<ACLInfo *>(wsicalloc(1, sizeof(ACLInfo)));
    if (!a) return nullptr;
    a->accessLevel = level;
    if (!copyText(&a->user, user) || !copyText(&a->domain, domain)) {
        freeACLInfo(a);
        return nullptr;
    }
    return a;
}

void *copyACLElement(const void *p) {
    auto *a = static_cast<const ACLInfo *>(p);
    return newACL(a->user, a->domain, a->accessLevel);
}

struct RightsText {
    const char *text;
    int32_t level;
};
// The texts the systems write for each level: 7-Mode console and API words,
// their Unix-style forms, and the cluster-mode permission names.
constexpr RightsText kRights[] = {
    {"No Access", ACL_NO_ACCESS}, {"---", ACL_NO_ACCESS},        {"no_access", ACL_NO_ACCESS},
    {"Read", ACL_READ},           {"r-x", ACL_READ},             {"read", ACL_READ},
    {"Change", ACL_CHANGE},       {"rwx", ACL_CHANGE},           {"change", ACL_CHANGE},
    {"Full Control", ACL_FULL_CONTROL}, {"full_control", ACL_FULL_CONTROL},
};

constexpr char kIsolateFailure[] = "Unable to isolate share protocol in 'InstanceID'";

}  // namespace

namespace inv {

ShareInfo *newShare(int32_t protocol, const char *name, const char *path) {
    if (!name) return nullptr;
    auto *s = static_cast<ShareInfo *>(wsicalloc(1, sizeof(ShareInfo)));
    if (!s) return nullptr;
    s->protocol = protocol;
    s->acls = WSIList_new();
    if (!s->acls || !copyText(&s->name, name) || !copyText(&s->path, path)) {
        freeShareInfo(s);
        return nullptr;
    }
    return s;
}

void addShare(WSIList *out, int32_t protocol, const char *name, const char *path,
              ULDARStatus *status, const char *function) {
    ShareInfo *s = newShare(protocol, name, path);
    if (s && WSIList_append(out, s)) return;
    freeShareInfo(s);
    _setULDARStatusMemory(status, function, __FILE__, __LINE__);
}

ShareInfo *copyShareInfo(const ShareInfo *share) {
    if (!share) return nullptr;
    ShareInfo *c = newShare(share->protocol, share->name, share->path);
    if (!c) return nullptr;
    if (share->acls) {
        WSIList *acls = WSIList_copy(share->acls, copyACLElement, freeACLElement);
        if (!acls) {
            freeShareInfo(c);
            return nullptr;
        }
        WSIList_free(c->acls, nullptr);
        c->acls = acls;
    }
    return c;
}

void freeShareElement(void *s) { freeShareInfo(static_cast<ShareInfo *>(s)); }
void *copyShareElement(const void *s) { return copyShareInfo(static_cast<const ShareInfo *>(s)); }

ShareInfo *findListedShare(WSIList *shares, const char *name) {
    if (!name) return nullptr;
    for (WSIList *p = WSIList_getFirst(shares); p; p = WSIList_getNext(p)) {
        auto *s = static_cast<ShareInfo *>(WSIList_getElement(p));
        if (s && s->name && strcmp(s->name, name) == 0) return s;
    }
    return nullptr;
}

int32_t accessLevelOf(const char *rights) {
    if (!rights) return -1;
    for (const RightsText &r : kRights)
        if (strcasecmp(r.text, rights) == 0) return r.level;
    return -1;
}

void addACLToShareInfo(const char *domain, const char *user, ULDARStatus *status, ShareInfo *share,
                       const char *rights) {
    int32_t level = accessLevelOf(rights);
    // An entry that names nobody, or grants what the table does not know,
    // would tell a provider nothing it could act on.
    if (!share || level < 0 || !user) return;
    ACLInfo *a = newACL(user, domain, level);
    if (a && WSIList_append(share->acls, a)) return;
    freeACLInfo(a);
    fail(status, "Insufficient memory", "addACLToShareInfo");
}

void addSplitACL(const char *userText, const char *rights, ShareInfo *share, ULDARStatus *status) {
    char *user = nullptr, *domain = nullptr;
    parseACLUserName(userText, &user, &domain, status);
    if (!checkStatus(status)) addACLToShareInfo(domain, user, status, share, rights);
    wsifree(user);
    wsifree(domain);
}

WSIList *listShares(Filer *filer, const ShareFilter *filter, const char *rootVolume, ULDARStatus *status) {
    static const char kFn[] = "getShareInfosVREX";
    if (!filer || !filer->serverInfo) {
        fail(status, "Invalid parameters", kFn);
        return nullptr;
    }
    wsi::ListPtr shares = wsi::makeList(freeShareElement);
    if (!shares) {
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        return nullptr;
    }
    ServerInfo *server = filer->serverInfo;
    const bool cluster = filer->filerType == 1;
    const int32_t protocol = filter ? filter->protocol : 0;
    if (protocol != SHARE_PROTOCOL_NFS) {
        if (cluster)
            getCIFSSharesCMode(server, filter, rootVolume, shares.get(), status);
        else
            getCIFSShares7(server, filter, shares.get(), status);
        // Access lists belong to listed shares; a system without CIFS lists
        // none and has no access lists to read either.
        if (!checkStatus(status) && !WSIList_isEmpty(shares.get())) {
            if (cluster)
                getShareACLInfosVREXCMode(server, filter, shares.get(), status);
            else
                getShareACLInfos7(server, filter, shares.get(), status);
        }
    }
    if (protocol != SHARE_PROTOCOL_CIFS && !cluster && !checkStatus(status))
        getNFSShareNames(server, filter, shares.get(), status);
    if (checkStatus(status)) return nullptr;
    return shares.release();
}

// The cache frees the shares it holds the way this family makes them.
[[maybe_unused]] const bool kFreeRegistered = (setDeviceKindRecordFree(DEVICE_KIND_SHARE, freeShareElement), true);

}  // namespace inv

extern "C" {

WBEMULDARI_API void freeACLInfo(ACLInfo *acl) {
    if (!acl) return;
    wsifree(acl->user);
    wsifree(acl->domain);
    wsifree(acl);
}

WBEMULDARI_API void freeShareInfo(ShareInfo *share) {
    if (!share) return;
    wsifree(share->name);
    wsifree(share->path);
    WSIList_free(share->acls, freeACLElement);
    wsifree(share);
}

WBEMULDARI_API WSIList *getShareInfosVREX(Filer *filer, const ShareFilter *filter, FilerDeviceLists *lists,
                                          ULDARStatus *status) {
    return inv::listShares(filer, filter, inv::rootVolumeOf(lists), status);
}

WBEMULDARI_API void parseACLUserName(const char *text, char **user, char **domain, ULDARStatus *status) {
    static const char kFn[] = "parseACLUserName";
    if (!text) return fail(status, "Invalid parameters", kFn);
    if (strchr(text, ':')) return fail(status, "Invalid username", kFn);
    const char *slash = strchr(text, '\\');
    if (!slash) {
        char *u = wsistrdup(text);
        if (!u) return _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        if (user) *user = u; else wsifree(u);
        return;
    }
    // Like a tokenizer: leading backslashes are no separator, the first run is
    // the domain and everything after the backslash that ends it the user.
    const char *start = text;
    while (*start == '\\') ++start;
    const char *end = strchr(start, '\\');
    std::string d(start, end ? static_cast<size_t>(end - start) : strlen(start));
    const char *rest = end ? end + 1 : nullptr;
    char *dom = d.empty() ? nullptr : wsistrdup(d.c_str());
    char *u = rest && *rest ? wsistrdup(rest) : nullptr;
    if ((!d.empty() && !dom) || (rest && *rest && !u)) {
        wsifree(dom);
        wsifree(u);
        return _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
    }
    if (domain) *domain = dom; else wsifree(dom);
    if (user) *user = u; else wsifree(u);
}

WBEMULDARI_API char *encodeFileShareID(char *const *systemId, const ShareInfo *share) {
    if (!systemId || !*systemId || !share || !share->name) return nullptr;
    std::string rest = share->protocol == SHARE_PROTOCOL_NFS ? "nfs" : "cifs";
    rest += ':';
    if (share->path) rest += share->path;
    rest += ":(";
    rest += share->name;
    rest += ')';
    Filer f{};
    f.systemId = *systemId;
    return encodeInstanceID(&f, rest.c_str());
}

WBEMULDARI_API void decodeFileShareID(char *id, char **systemId, void *, int32_t *protocol,
                                      char **path, char **name, ULDARStatus *status) {
    static const char kFn[] = "decodeFileShareID";
    char *system = nullptr, *rest = nullptr;
    decodeInstanceID(status, id, &system, &rest);
    if (checkStatus(status) || !rest) return;
    char *colon = strchr(rest, ':');
    int32_t proto = 0;
    if (rest[0] == 'C' || rest[0] == 'c') proto = SHARE_PROTOCOL_CIFS;
    if (rest[0] == 'N' || rest[0] == 'n') proto = SHARE_PROTOCOL_NFS;
    if (!colon || proto == 0) return fail(status, kIsolateFailure, kFn);
    char *p = colon + 1;
    char *pathEnd = strchr(p, ':');
    if (!pathEnd) return fail(status, kIsolateFailure, kFn);
    char *n = pathEnd + 1;
    // The name runs to the closing parenthesis that ends the identifier, so a
    // name with ')' or ':' in it comes back whole; anything else after the
    // path (a path that held ':') cannot be told apart and is refused rather
    // than handed out as a different share.
    size_t len = strlen(n);
    if (len < 2 || n[0] != '(' || n[len - 1] != ')') return fail(status, kIsolateFailure, kFn);
    *pathEnd = '\0';
    n[len - 1] = '\0';
    if (systemId) *systemId = system;
    if (protocol) *protocol = proto;
    if (path) *path = p;
    if (name) *name = n + 1;
}

}  // extern "C"
