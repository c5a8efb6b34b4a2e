// The cache queries on local file systems and shares, which use each other:
// a file-system query may ask which file system holds a share, and a share
// query may ask for the shares of one file system.
#include <string.h>

#include <string>

#include "foundation/list_ptr.h"
#include "inventory/cache_walk.h"
#include "inventory/filesystems.h"
#include "inventory/readers.h"
#include "inventory/shares.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::fail;

// Answers queries by walking the cached device nodes, testing each record against the filter and
// handing out copies that the caller frees. getLocalFSInfo and getShareInfo are the entry points,
// and the find functions keep the first hit of their lists. Each side may look up one record of
// the other kind first, a share by name or a file system by fsName. That inner filter never asks
// for a lookup back, which ends the recursion. The inner lookup is finished before the outer walk
// starts, and shares are matched against file systems after it.
bool vaultlockPasses(int32_t selector, const VolumeInfo *v) {
    if (selector == LOCALFS_NON_VAULTLOCK) return v->isVaultlock == 0;
    if (selector == LOCALFS_VAULTLOCK) return v->isVaultlock != 0;
    return true;
}

// The volume and aggregate come from the cache nodes above the file system, not from the volume
// copy inside the record.
bool passes(const LocalFSFilter &q, const LocalFSInfo *fs, const VolumeInfo *v, const AggregateInfo *aggr) {
    if (!passesStringFilter(q.absolutePath, fs->absolutePath) || !passesStringFilter(q.volumeName, v->name) ||
        !passesStringFilter(q.volumeUuid, v->uuid) || !passesStringFilter(q.name, fs->name))
        return false;
    // The aggregate filters are applied only where an aggregate record is known.
    if (aggr && (!passesStringFilter(q.aggregateName, aggr->name) || !passesStringFilter(q.aggregateUuid, aggr->uuid)))
        return false;
    // Only the types 1 and 2 restrict the result; any other value lets both through.
    if ((q.volumeType == 1 || q.volumeType == 2) && v->type != q.volumeType) return false;
    return vaultlockPasses(q.vaultlockSelector, v);
}

// Takes over the copy: it ends up in the list or is freed here, so callers must not touch it
// afterwards.
void appendCopy(WSIList *out, LocalFSInfo *copy, ULDARStatus *status, const char *function) {
    if (!copy) return;  // a record that cannot be copied is passed over
    if (WSIList_append(out, copy)) return;
    freeLocalFSInfo(copy);
    fail(status, "Insufficient memory", function);
}

void getLocalFSInfoHelper(Filer *filer, const LocalFSFilter &q, WSIList *out, ULDARStatus *status) {
    static const char kFn[] = "getLocalFSInfoHelper";
    // The fixed entries are made without reading the cache, and only the vaultlock selector
    // counts. LOCALFS_ANY_VAULTLOCK gives both, the vaultlock one first.
    if (q.defaultsOnly) {
        int32_t s = q.vaultlockSelector;
        if (s == LOCALFS_VAULTLOCK || s == LOCALFS_ANY_VAULTLOCK)
            appendCopy(out, inv::createDefaultLocalFSInfo(true), status, kFn);
        if ((s == LOCALFS_NON_VAULTLOCK || s == LOCALFS_ANY_VAULTLOCK) && !checkStatus(status))
            appendCopy(out, inv::createDefaultLocalFSInfo(false), status, kFn);
        return;
    }
    inv::forEachCachedNode(filer, DEVICE_KIND_LOCAL_FS, "DirInfo:", status, [&](DeviceNode *node) {
        auto *fs = static_cast<LocalFSInfo *>(node->record);
        // The parent of a file system node is its volume and the parent of that its aggregate. A
        // file system without a volume record is left out, since the filters need one.
        DeviceNode *volNode = node->parent;
        auto *v = volNode ? static_cast<VolumeInfo *>(inv::recordOf(volNode)) : nullptr;
        if (!v) return;
        auto *aggr = volNode->parent ? static_cast<AggregateInfo *>(inv::recordOf(volNode->parent)) : nullptr;
        if (passes(q, fs, v, aggr)) appendCopy(out, inv::copyLocalFSInfo(fs), status, kFn);
    });
}

void addFixedShares(int32_t protocol, WSIList *out, ULDARStatus *status) {
    static const char kFn[] = "getShareInfo";
    // Each test excludes only the opposite protocol, so SHARE_PROTOCOL_ANY yields both fixed
    // shares.
    if (protocol != SHARE_PROTOCOL_NFS) inv::addShare(out, SHARE_PROTOCOL_CIFS, "static", "/", status, kFn);
    if (protocol != SHARE_PROTOCOL_CIFS && !checkStatus(status))
        inv::addShare(out, SHARE_PROTOCOL_NFS, "/", "/", status, kFn);
}

// User and domain must match within one and the same ACL entry; a user from one entry and a domain
// from another do not add up to a match.
bool aclPasses(const ShareFilter &f, const ShareInfo *s) {
    if (!f.aclUser && !f.aclDomain) return true;
    for (WSIList *p = WSIList_getFirst(s->acls); p; p = WSIList_getNext(p)) {
        auto *a = static_cast<ACLInfo *>(WSIList_getElement(p));
        if (a && areUsernamesEqual(a->user, a->domain, f.aclUser, f.aclDomain)) return true;
    }
    return false;
}

// An unset filter accepts even a missing value, whereas a set one needs an exact, case-sensitive
// match.
bool sameOrUnset(const char *wanted, const char *value) {
    return !wanted || (value && strcmp(wanted, value) == 0);
}

void getShareInfoHelper(Filer *filer, const ShareFilter &f, WSIList *out, ULDARStatus *status) {
    static const char kFn[] = "getShareInfoHelper";
    LocalFSInfo *holder = nullptr;
    if (f.localFSName) {
        LocalFSFilter q{};
        q.fsName = f.localFSName;
        q.vaultlockSelector = LOCALFS_ANY_VAULTLOCK;
        q.volumeType = VOLUME_TYPE_ANY;
        // The lookup reports into a status of its own, so the caller's status is left as it was.
        ULDARStatus own{1, nullptr};
        holder = findLocalFSInfo(filer, &own, &q);
        clearULDARStatus(&own);
        // No such file system holds no shares.
        if (!holder) return;
    }
    // Both names are borrowed from holder, which is why it is freed only after the walk.
    const char *volumeName = holder && holder->volume ? holder->volume->name : nullptr;
    const char *dirName = holder ? holder->name : nullptr;
    int warned = 0;
    inv::forEachCachedNode(filer, DEVICE_KIND_SHARE, "ShareInfo:", status, [&](DeviceNode *node) {
        auto *s = static_cast<ShareInfo *>(node->record);
        DeviceNode *parent = node->parent;
        // The tests below read the file system above the share, so a share whose parent node
        // carries no such record is passed over.
        if (!parent || checkNodeIsString(parent, &warned, "ShareInfo:")) return;
        auto *fs = static_cast<LocalFSInfo *>(inv::recordOf(parent));
        if (!fs) return;
        const VolumeInfo *v = fs->volume;
        if (!sameOrUnset(f.name, s->name) || !sameOrUnset(f.path, s->path)) return;
        if ((f.protocol == SHARE_PROTOCOL_CIFS && s->protocol != SHARE_PROTOCOL_CIFS) ||
            (f.protocol == SHARE_PROTOCOL_NFS && s->protocol != SHARE_PROTOCOL_NFS))
            return;
        if (!aclPasses(f, s)) return;
        // Once a volume is asked for, a share whose file system has no volume record is rejected.
        if (volumeName && !(v && sameOrUnset(volumeName, v->name))) return;
        if (f.volumeUuid && !(v && sameOrUnset(f.volumeUuid, v->uuid))) return;
        // A holder without a directory stands for the whole volume, so the shares of all its
        // directories stay in. For "u1:home" only shares on a file system named "home" do.
        if (holder && dirName && !sameOrUnset(dirName, fs->name)) return;
        ShareInfo *copy = inv::copyShareInfo(s);
        if (!copy) return;
        if (!WSIList_append(out, copy)) {
            freeShareInfo(copy);
            fail(status, "Insufficient memory", kFn);
        }
    }, &warned);
    freeLocalFSInfo(holder);
}

// A copy of one text of the first cached local file system of that name.
char *localFSText(Filer *filer, const char *fsName, char *LocalFSInfo::*member) {
    LocalFSFilter q{};
    q.fsName = fsName;
    q.vaultlockSelector = LOCALFS_ANY_VAULTLOCK;
    q.volumeType = VOLUME_TYPE_ANY;
    ULDARStatus own{1, nullptr};
    LocalFSInfo *fs = findLocalFSInfo(filer, &own, &q);
    clearULDARStatus(&own);
    // The text is copied before the record that owns it is freed. The caller gets NULL both when
    // nothing was found and when the text is missing.
    char *text = fs && fs->*member ? wsistrdup(fs->*member) : nullptr;
    freeLocalFSInfo(fs);
    return text;
}

}  // namespace

namespace inv {

// "/vol/vol1/docs" and "/vol/vol1" give "vol1", "/data/docs" gives the root volume, and
// "/vol//docs" fails. rootVolume must not be NULL, since it is assigned to a string whenever the
// path lies elsewhere.
bool volumeOfMount(const char *path, const char *rootVolume, std::string *volume, ULDARStatus *status) {
    if (!path || strncmp(path, "/vol/", 5) != 0) {
        *volume = rootVolume;
        return true;
    }
    const char *start = path + 5;
    const char *end = strchr(start, '/');
    volume->assign(start, end ? static_cast<size_t>(end - start) : strlen(start));
    if (volume->empty()) {
        fail(status, "Invalid mount format", "getVolumeNameFromMount");
        return false;
    }
    return true;
}

}  // namespace inv

extern "C" {

WBEMULDARI_API WSIList *getLocalFSInfo(Filer *filer, ULDARStatus *status, const LocalFSFilter *filter) {
    static const char kFn[] = "getLocalFSInfo";
    LocalFSFilter q{};
    q.vaultlockSelector = LOCALFS_ANY_VAULTLOCK;
    q.volumeType = VOLUME_TYPE_ANY;
    // Works on a copy, because the name handling below changes fields that belong to the caller's
    // filter.
    if (filter) q = *filter;
    std::string fsName;
    bool namesNothing = false;
    if (q.fsName) {
        // The name stands for a volume uuid and a directory. One without the
        // colon names no file system; it must not match every one.
        fsName = q.fsName;
        char *uuid = nullptr;
        // The parts of fsName replace any uuid and directory given beside it. They are cleared
        // first because decodeLocalFSName leaves them alone when there is no colon.
        q.volumeUuid = nullptr;
        q.name = nullptr;
        // The decoded uuid and name point into the local fsName string, which therefore has to
        // live until the walk is over.
        decodeLocalFSName(fsName.data(), &uuid, &q);
        q.volumeUuid = uuid;
        namesNothing = !uuid;
    }
    ShareInfo *share = nullptr;
    if (q.shareName) {
        ShareFilter sf{};
        sf.protocol = SHARE_PROTOCOL_ANY;
        sf.name = q.shareName;
        share = findShareInfo(filer, &sf, status);
        if (checkStatus(status)) return nullptr;
    }
    wsi::ListPtr out = wsi::makeList(inv::freeLocalFSElement);
    if (!out) {
        freeShareInfo(share);
        fail(status, "Insufficient memory", kFn);
        return nullptr;
    }
    // A name without a colon leads to an empty list and not to an error.
    if (!namesNothing) getLocalFSInfoHelper(filer, q, out.get(), status);
    if (share && !checkStatus(status)) {
        for (WSIList *p = WSIList_getFirst(out.get()); p; p = WSIList_getNext(p)) {
            auto *fs = static_cast<LocalFSInfo *>(WSIList_getElement(p));
            // Zero can also mean that the check itself failed. Removing the record does no harm
            // then, as the status ends the loop and the whole list is dropped.
            if (isShareInFileSystem(share, fs, filer, nullptr, status) == 0)
                freeLocalFSInfo(static_cast<LocalFSInfo *>(WSIList_removeIter(&p)));
            if (checkStatus(status)) break;
        }
    }
    freeShareInfo(share);
    if (checkStatus(status)) return nullptr;
    return out.release();
}

WBEMULDARI_API LocalFSInfo *findLocalFSInfo(Filer *filer, ULDARStatus *status, const LocalFSFilter *filter) {
    WSIList *all = getLocalFSInfo(filer, status, filter);
    LocalFSInfo *first = nullptr;
    if (all) {
        WSIList *p = WSIList_getFirst(all);
        // Taking the first record out of the list keeps it from being freed with the rest, and the
        // caller now owns it. NULL stands for no match as well as for an error, which only the
        // status tells apart.
        if (p) first = static_cast<LocalFSInfo *>(WSIList_removeIter(&p));
        WSIList_free(all, inv::freeLocalFSElement);
    }
    return first;
}

WBEMULDARI_API WSIList *getShareInfo(Filer *filer, const ShareFilter *filter, ULDARStatus *status) {
    static const char kFn[] = "getShareInfo";
    // Without a filer the result is NULL and the status stays untouched, unlike the empty list for
    // a query that matches nothing.
    if (!filer) return nullptr;
    ShareFilter f{};
    f.protocol = SHARE_PROTOCOL_ANY;
    if (filter) f = *filter;
    wsi::ListPtr out = wsi::makeList(inv::freeShareElement);
    if (!out) {
        fail(status, "Insufficient memory", kFn);
        return nullptr;
    }
    // For the fixed shares only the protocol of the filter counts, and the cache is not read.
    if (f.staticOnly == 1)
        addFixedShares(f.protocol, out.get(), status);
    else
        getShareInfoHelper(filer, f, out.get(), status);
    if (checkStatus(status)) return nullptr;
    return out.release();
}

WBEMULDARI_API ShareInfo *findShareInfo(Filer *filer, const ShareFilter *filter, ULDARStatus *status) {
    WSIList *all = getShareInfo(filer, filter, status);
    ShareInfo *first = nullptr;
    if (all) {
        WSIList *p = WSIList_getFirst(all);
        if (p) first = static_cast<ShareInfo *>(WSIList_removeIter(&p));
        WSIList_free(all, inv::freeShareElement);
    }
    return first;
}

WBEMULDARI_API int isShareInFileSystem(const ShareInfo *share, const LocalFSInfo *fs, Filer *filer,
                                       const char *rootVolume, ULDARStatus *status) {
    if (!filer) return 0;
    // A missing share or file system places no restriction, so the answer is yes.
    if (!share || !fs) return 1;
    std::string root;
    if (rootVolume) {
        root = rootVolume;
    } else {
        char *cached = getRootVolumeName(status, filer);
        if (!cached) return 0;
        root = cached;
        wsifree(cached);
    }
    if (filer->filerType == 1) {
        if (!share->path) return 1;
        if (!fs->mountPath) return 0;
        size_t n = strlen(fs->mountPath);
        // The mount path must end where a path component ends: "/data/home" holds "/data/home" and
        // "/data/home/docs", but not "/data/homes", whose character at index 10 is an "s". That
        // index is read only after the first n characters have matched, so it never lies beyond
        // the terminator.
        return strncmp(share->path, fs->mountPath, n) == 0 && (share->path[n] == '\0' || share->path[n] == '/');
    }
    std::string volume;
    // A path such as "/vol/" gives zero with the status set, so callers have to check the status
    // before trusting a no.
    if (!inv::volumeOfMount(share->path, root.c_str(), &volume, status)) return 0;
    // Here a file system is a whole volume, so the volume name alone decides and directories below
    // it play no part.
    return fs->volume && fs->volume->name && volume == fs->volume->name ? 1 : 0;
}

// The result is a new string for the caller to free, or NULL.
WBEMULDARI_API char *getRootNameFromLocalFSName(Filer *filer, const char *fsName) {
    return localFSText(filer, fsName, &LocalFSInfo::absolutePath);
}

// For a whole-volume file system this is the "/vol/<name>" path set by newLocalFS, not the
// volume's junction path.
WBEMULDARI_API char *getJunctionPathFromLocalFSName(Filer *filer, const char *fsName) {
    return localFSText(filer, fsName, &LocalFSInfo::mountPath);
}

}  // extern "C"
