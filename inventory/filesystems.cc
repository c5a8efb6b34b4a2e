// Local file system records, the listing that reads them from a storage system
// (a whole 7-Mode volume is one; in cluster mode each directory at a volume's
// root), and the name and path splitters.
#include "inventory/filesystems.h"

#include <string.h>

#include <string>

#include "foundation/list_ptr.h"
#include "cache/device_nodes.h"
#include "inventory/readers.h"
#include "inventory/record_walk.h"
#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::ElemPtr;
using inv::fail;

// Turns volumes into local file system records, either by asking the storage system or by filling
// them in from a volume record alone. In cluster mode getLocalFSInfoVREX builds a directory
// request, pages through the replies and makes one record per directory; otherwise it makes a
// single record for the whole volume. newLocalFS composes the names and paths, and its
// uuid-colon-directory name is what decodeLocalFSName later takes apart. Records own their texts
// and their volume copy, so they go back through freeLocalFSInfo. A listing is handed out whole or
// not at all: once the status reports an error, the list is dropped.
constexpr char kCacheSource[] = "Filer Cache: ";
constexpr int kRetryBudget = 3;
// A directory listing failing with error 2 is worth asking again; 14716 means
// the volume cannot be read now (offline or quiesced).
constexpr int kErrTransient = 2;
constexpr int kErrVolumeUnavailable = 14716;

// Asks for the names and empty flags of directories directly under the volume's root path, leaving
// out junctions, which lead into other volumes. The returned pointer owns the request, so the
// early returns release what has been built so far.
ElemPtr directoryRequest(const VolumeInfo *v, const char *dir, ULDARStatus *status) {
    static const char kFn[] = "getLocalFSInfoVREXCModeFromVolume";
    ElemPtr request = inv::newElement("file-list-directory-iter");
    if (!request) {
        fail(status, "failed to create API 'file-list-directory-iter'", kFn);
        return nullptr;
    }
    const char *attributes[] = {"name", "is-empty", nullptr};
    addDesiredAttributes(request.get(), "file-info", attributes, status);
    if (checkStatus(status)) return nullptr;
    char *path = makeAbsolutePath(v->name, nullptr);
    if (!path) {
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        return nullptr;
    }
    Element *added = addStringElement(request.get(), "path", path);
    // The path is released before the result is tested, so that the failure return needs no
    // cleanup of its own.
    wsifree(path);
    if (!added) {
        fail(status, "failed to add path to 'file-list-directory-iter", kFn);
        return nullptr;
    }
    Element *query = addAndReturnQueryBody(request.get(), "file-info", status);
    if (checkStatus(status) || !query) return nullptr;
    // A given directory narrows the query to that name; with NULL the query covers the directories
    // of the root.
    if (dir && !addStringElement(query, "name", dir)) {
        fail(status, "failed to add name to 'file-info'", kFn);
        return nullptr;
    }
    if (!addStringElement(query, "file-type", "directory")) {
        fail(status, "failed to add file-type to 'file-info'", kFn);
        return nullptr;
    }
    if (!addBoolElement(query, "is-junction", 0)) {
        fail(status, "failed to add is-junction to 'file-info'", kFn);
        return nullptr;
    }
    return request;
}

// A failed page: true when it is to be asked again.
bool retryPage(CModeVREXIter *it, int *budget, ULDARStatus *status) {
    int errnum = getResultErrorNum(it->reply);
    // With a budget of 3, the first three failures in a row with error 2 are each followed by a
    // two-second wait and another request, taking the budget to 2, 1 and 0. The fourth ends the
    // listing. Other errors are not retried, whatever budget is left.
    if (*budget > 0 && errnum == kErrTransient) {
        waitSeconds(2);
        --*budget;
        it->started = 0;  // fetch the same page again
        postWarningMessage(kCacheSource, "file-list-directory-iter failed. Ignoring error and retrying.");
        return true;
    }
    if (*budget > 0 && errnum == kErrVolumeUnavailable)
        postWarningMessage(kCacheSource, "file-list-directory-iter failed. Volume may be offline or quiesced. "
                                         "Shares on this volume will not be cached.");
    else if (*budget == 0)
        postWarningMessage(kCacheSource, "file-list-directory-iter failed too often. Giving up.");
    // The status takes the error from the reply, and through it getLocalFSInfoVREX drops the
    // records gathered from earlier pages.
    setErrorULDARI(status, it->reply, it->server);
    return false;
}

void getLocalFSInfoVREXCModeFromVolume(ServerInfo *server, const VolumeInfo *v, const char *dir, WSIList *out,
                                       ULDARStatus *status) {
    static const char kFn[] = "getLocalFSInfoVREXCModeFromVolume";
    // A virtual server's root and the copies that cannot be written to hold no
    // file systems of their own.
    if (v->isRoot || v->clusterRole == 2 || v->clusterRole == 4) return;
    ElemPtr request = directoryRequest(v, dir, status);
    if (!request) return;
    CModeVREXIter *it = newCModeVREXIter(server, request.get(), 1000, status);
    if (!it) return;
    int budget = kRetryBudget;
    Element *counted = nullptr;  // the page the budget was last restored for
    while (!checkStatus(status)) {
        Element *record = getNextCModeVREXIter(it, status);
        if (!record || checkStatus(status)) break;
        // The reply is judged before the record is read, because a failed page must go to
        // retryPage and not be taken for a directory.
        if (checkResultStatus(it->reply) != 1) {
            if (retryPage(it, &budget, status)) continue;
            break;
        }
        // A reply not seen before means that a new page has arrived, so the full budget is given
        // back. The limit therefore counts failures in a row and not failures over the whole
        // listing, which may run to many pages.
        if (it->reply != counted) {
            counted = it->reply;
            budget = kRetryBudget;
        }
        const char *name = getStringElement(record, "name");
        // Besides "." and "..", this leaves out directories such as ".snapshot".
        if (!name || name[0] == '.') continue;
        LocalFSInfo *fs = inv::newLocalFS(v, name);
        if (!fs) {
            // A volume without the facts a file system is named by gives none;
            // otherwise the record could not be made for lack of memory, and
            // passing it over would hand out part of the list as all of it.
            if (!v->name || !v->uuid || !v->junctionPath) continue;
            _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
            break;
        }
        fs->isEmpty = getBoolElement(record, "is-empty", 0);
        if (!WSIList_append(out, fs)) {
            // The list did not take the record, so it is still owned here. The loop needs no
            // break, since its condition sees the status set below.
            freeLocalFSInfo(fs);
            _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        }
    }
    freeCModeVREXIter(it);
}

}  // namespace

namespace inv {

// For volume vol1 with uuid u1 and junction path /data, directory "home" gives mountPath
// "/data/home" and fsName "u1:home". Without a directory they are "/vol/vol1" and "u1:". A leading
// slash is dropped for the two paths only: "/home" still gives "/data/home", but name and fsName
// keep the slash.
LocalFSInfo *newLocalFS(const VolumeInfo *v, const char *dir) {
    if (!v || !v->name || !v->uuid) return nullptr;
    if (dir && !v->junctionPath) return nullptr;
    const char *d = dir && dir[0] == '/' ? dir + 1 : dir;
    // The record has to start out zeroed, because a failure further down passes it half filled to
    // freeLocalFSInfo.
    auto *fs = static_cast<LocalFSInfo *>(wsicalloc(1, sizeof(LocalFSInfo)));
    if (!fs) return nullptr;
    std::string mount = d ? std::string(v->junctionPath) + "/" + d : std::string("/vol/") + v->name;
    std::string fsName = std::string(v->uuid) + ":" + (dir ? dir : "");
    fs->absolutePath = makeAbsolutePath(v->name, d);
    fs->volume = copyVolumeInfo(v);
    if (!fs->absolutePath || !fs->volume || !copyText(&fs->mountPath, mount.c_str()) ||
        !copyText(&fs->fsName, fsName.c_str()) || !copyText(&fs->name, dir)) {
        freeLocalFSInfo(fs);
        return nullptr;
    }
    return fs;
}

LocalFSInfo *copyLocalFSInfo(const LocalFSInfo *fs) {
    if (!fs) return nullptr;
    auto *c = static_cast<LocalFSInfo *>(wsicalloc(1, sizeof(LocalFSInfo)));
    if (!c) return nullptr;
    c->isEmpty = fs->isEmpty;
    c->volume = fs->volume ? copyVolumeInfo(fs->volume) : nullptr;
    // A source without a volume is copied as such; only a volume that was there and could not be
    // copied counts as a failure.
    if ((fs->volume && !c->volume) || !copyText(&c->name, fs->name) || !copyText(&c->mountPath, fs->mountPath) ||
        !copyText(&c->absolutePath, fs->absolutePath) || !copyText(&c->fsName, fs->fsName)) {
        freeLocalFSInfo(c);
        return nullptr;
    }
    return c;
}

// Gives freeLocalFSInfo the untyped signature that lists and the cache registration below need.
void freeLocalFSElement(void *fs) { freeLocalFSInfo(static_cast<LocalFSInfo *>(fs)); }

// The volume carries nothing but the vaultlock flag. The fsName has no colon, so getLocalFSInfo
// finds no cached file system by it.
LocalFSInfo *createDefaultLocalFSInfo(bool vaultlock) {
    auto *fs = static_cast<LocalFSInfo *>(wsicalloc(1, sizeof(LocalFSInfo)));
    if (!fs) return nullptr;
    fs->volume = static_cast<VolumeInfo *>(wsicalloc(1, sizeof(VolumeInfo)));
    fs->fsName = wsistrdup(vaultlock ? "vaultlock" : "no-vaultlock");
    if (!fs->volume || !fs->fsName) {
        freeLocalFSInfo(fs);
        return nullptr;
    }
    fs->volume->isVaultlock = vaultlock ? 1 : 0;
    return fs;
}

// The cache frees the file systems it holds the way this family makes them.
[[maybe_unused]] const bool kFreeRegistered =
    (setDeviceKindRecordFree(DEVICE_KIND_LOCAL_FS, freeLocalFSElement), true);

}  // namespace inv

extern "C" {

WBEMULDARI_API WSIList *getLocalFSInfoVREX(Filer *filer, VolumeInfo *volume, const char *directory,
                                           ULDARStatus *status) {
    static const char kFn[] = "getLocalFSInfoVREX";
    wsi::ListPtr out = wsi::makeList(inv::freeLocalFSElement);
    if (!out) {
        _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        return nullptr;
    }
    // No volume is not an error: the caller gets an empty list, even when the filer is missing
    // too.
    if (!volume) return out.release();
    if (!filer || !filer->serverInfo) {
        fail(status, "Invalid parameters", kFn);
        return nullptr;
    }
    if (filer->filerType == 1) {
        getLocalFSInfoVREXCModeFromVolume(filer->serverInfo, volume, directory, out.get(), status);
    } else {
        LocalFSInfo *fs = inv::newLocalFS(volume, nullptr);
        if (!fs || !WSIList_append(out.get(), fs)) {
            // Either the record was not made or the list did not take it; freeLocalFSInfo accepts
            // NULL, so one branch serves both.
            freeLocalFSInfo(fs);
            _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        }
    }
    if (checkStatus(status)) return nullptr;
    return out.release();
}

WBEMULDARI_API void freeLocalFSInfo(LocalFSInfo *fs) {
    if (!fs) return;
    wsifree(fs->name);
    freeVolume(fs->volume);
    wsifree(fs->mountPath);
    wsifree(fs->absolutePath);
    wsifree(fs->fsName);
    wsifree(fs);
}

WBEMULDARI_API int areUsernamesEqual(const char *userA, const char *domainA, const char *userB,
                                     const char *domainB) {
    return strCompare(domainA, domainB) == 0 && strCompare(userA, userB) == 0 ? 1 : 0;
}

// Splits fsName in place at the first colon: "u1:home" gives uuid "u1" and name "home", while
// "u1:" gives a NULL name. Both results point into the caller's buffer, which must be writable and
// outlive them. Without a colon nothing is written, so callers preset uuid to tell that case.
WBEMULDARI_API void decodeLocalFSName(char *fsName, char **uuid, LocalFSFilter *filter) {
    char *colon = fsName ? strchr(fsName, ':') : nullptr;
    if (!colon) return;
    *colon = '\0';
    if (uuid) *uuid = fsName;
    if (filter) filter->name = colon[1] ? colon + 1 : nullptr;
}

// "/vol/vol1/home/x" gives "vol1" and "home/x"; "/vol/vol1" and "/vol/vol1/" give "vol1" and NULL.
// Any path that names no volume leaves both results NULL. The results are new strings which the
// caller frees.
WBEMULDARI_API void decodeVolDirName(const char *path, char **volume, char **rest) {
    if (volume) *volume = nullptr;
    if (rest) *rest = nullptr;
    if (!path || strncmp(path, "/vol/", 5) != 0) return;
    const char *v = path + 5;
    const char *slash = strchr(v, '/');
    std::string vol(v, slash ? static_cast<size_t>(slash - v) : strlen(v));
    if (vol.empty()) return;
    char *tail = slash && slash[1] ? wsistrdup(slash + 1) : nullptr;
    char *name = wsistrdup(vol.c_str());
    // Both copies are made before either is handed out, so running out of memory leaves both
    // results NULL. A missing tail is a failure only if the path had one.
    if (!name || (slash && slash[1] && !tail)) {
        wsifree(name);
        wsifree(tail);
        return;
    }
    // A part the caller did not ask for is freed here, as nobody else holds it.
    if (volume) *volume = name; else wsifree(name);
    if (rest) *rest = tail; else wsifree(tail);
}

}  // extern "C"
