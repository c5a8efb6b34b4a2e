// The pending volume and LUN registries and the per-system cloning locks, by
// which several providers of one host avoid creating the same name twice or
// cloning on one system at the same time. Nothing here is saved: the
// registries live from the library's load to its unload.
#include "provisioning/coordination.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "foundation/list_ptr.h"
#include "foundation/platform.h"
#include "wbemuldari/list.h"

namespace {

// ---------------------------------------------------------------------------
// Pending names.

struct PendingEntry {
    char *systemId;  // owned
    WSIList *names;  // owned texts, in the order they were added
};

void freePendingEntry(void *p) {
    auto *e = static_cast<PendingEntry *>(p);
    if (!e) return;
    wsifree(e->systemId);
    WSIList_free(e->names, wsifree);
    wsifree(e);
}

// The texts and function names that tell the two registries apart.
struct PendingTexts {
    const char *lockFunction, *unlockFunction, *addFunction, *deleteFunction;
    const char *abandoned, *waitFailed, *lockFailed, *unlockFailed;
    const char *noEntry, *removeFailed, *mutexFailed, *listFailed;
};

constexpr PendingTexts kVolumeTexts = {
    "lockPendingVolList", "unlockPendingVolList", "addPendingVolume", "deletePendingVolume",
    "wbemuldari Failed to lock Pending Volume List. Lock owner terminated without releasing the Mutex.",
    "wbemuldari Failed to lock Pending Volume List. Last thread terminated with error code %d",
    "wbemuldariFailed to lock Pending Volume List.",
    "wbemuldariFailed to unlock Pending Volume List.",
    "wbemuldariFiler not present in the list of Pending Volumes.",
    "wbemuldariFailed to remove Pending Volume.",
    "wbemuldariFailed to create Mutex for Pending Volume List.",
    "wbemuldariFailed to create Pending Volume List.",
};

constexpr PendingTexts kLunTexts = {
    "lockPendingLUNList", "unlockPendingLUNList", "addPendingLUN", "deletePendingLUN",
    "wbemuldari Failed to lock Pending LUN List. Lock owner terminated without releasing the Mutex.",
    "wbemuldari Failed to lock Pending LUN List.Last thread terminated with error code %d",
    "wbemuldariFailed to lock Pending LUN List.",
    "wbemuldariFailed to unlock Pending LUN List.",
    "wbemuldariFiler not present in the list of Pending LUNs.",
    "wbemuldariFailed to remove Pending LUN.",
    "wbemuldariFailed to create Mutex for Pending LUN List.",
    "wbemuldariFailed to create Pending LUN List.",
};

struct PendingRegistry {
    const PendingTexts &texts;
    wsi_mutex_t lock = nullptr;
    WSIList *list = nullptr;
};

PendingRegistry gPendingVolumes{kVolumeTexts};
PendingRegistry gPendingLUNs{kLunTexts};

void fail(ULDARStatus *status, const char *text, const char *function) {
    _setULDARStatus(status, 0, text, function, __FILE__, __LINE__);
}

// Waits for the registry's lock; the list, or null with status set.
WSIList *lockPending(PendingRegistry &r, ULDARStatus *status) {
    int rc = r.lock ? wsi_mutex_lock(r.lock) : -1;
    if (rc == 0 && r.list) return r.list;
    if (rc == wsi::kWaitAbandoned) {
        // The lock is ours now, but the caller is told to stop, and callers
        // that are told so never release it: release it here, or the
        // registry would stay locked for good.
        wsi_mutex_unlock(r.lock);
        fail(status, r.texts.abandoned, r.texts.lockFunction);
    } else if (rc == wsi::kWaitFailed) {
        char text[256];
        snprintf(text, sizeof text, r.texts.waitFailed, r.lock ? errno : EINVAL);
        fail(status, text, r.texts.lockFunction);
    } else {
        if (rc == 0) wsi_mutex_unlock(r.lock);
        fail(status, r.texts.lockFailed, r.texts.lockFunction);
    }
    return nullptr;
}

void unlockPending(PendingRegistry &r, ULDARStatus *status) {
    if (wsi_mutex_unlock(r.lock) != 0) fail(status, r.texts.unlockFailed, r.texts.unlockFunction);
}

PendingEntry *findEntry(WSIList *list, const char *systemId) {
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        auto *e = static_cast<PendingEntry *>(WSIList_getElement(p));
        if (strcmp(e->systemId, systemId) == 0) return e;
    }
    return nullptr;
}

WSIList *findName(WSIList *names, const char *name) {
    for (WSIList *p = WSIList_getFirst(names); p; p = WSIList_getNext(p))
        if (strcmp(static_cast<const char *>(WSIList_getElement(p)), name) == 0) return p;
    return nullptr;
}

const char *systemIdOf(const Filer *filer) { return filer ? filer->systemId : nullptr; }

void initializePending(PendingRegistry &r, ULDARStatus *status) {
    if (r.list) return;
    if (!r.lock && wsi_mutex_create(&r.lock) != 0) {
        r.lock = nullptr;
        fail(status, r.texts.mutexFailed, __func__);
        return;
    }
    r.list = WSIList_new();
    if (!r.list) fail(status, r.texts.listFailed, __func__);
}

void terminatePending(PendingRegistry &r) {
    ULDARStatus quiet = {1, nullptr};
    if (lockPending(r, &quiet)) {
        WSIList_free(r.list, freePendingEntry);
        r.list = nullptr;
        wsi_mutex_unlock(r.lock);
    }
    clearULDARStatus(&quiet);
    wsi_mutex_close(r.lock);
    r.lock = nullptr;
}

int addPending(PendingRegistry &r, Filer *filer, const char *name, ULDARStatus *status) {
    const char *id = systemIdOf(filer);
    if (!id || !name) return 0;
    WSIList *list = lockPending(r, status);
    if (!list) return 0;
    PendingEntry *entry = findEntry(list, id);
    if (entry && findName(entry->names, name)) {
        unlockPending(r, status);
        return 0;
    }
    bool created = false;
    if (!entry) {
        entry = static_cast<PendingEntry *>(wsicalloc(1, sizeof(PendingEntry)));
        if (entry) {
            entry->systemId = wsistrdup(id);
            entry->names = WSIList_new();
            if (!entry->systemId || !entry->names || !WSIList_append(list, entry)) {
                freePendingEntry(entry);
                entry = nullptr;
            } else {
                created = true;
            }
        }
    }
    char *copy = entry ? wsistrdup(name) : nullptr;
    if (!copy || !WSIList_append(entry->names, copy)) {
        wsifree(copy);
        // The list is left as it was before the call.
        if (created) freePendingEntry(WSIList_remove(list, entry));
        fail(status, "wbemuldariInsufficient memory.", r.texts.addFunction);
        unlockPending(r, status);
        return 0;
    }
    unlockPending(r, status);
    return 1;
}

int deletePending(PendingRegistry &r, Filer *filer, const char *name, ULDARStatus *status) {
    const char *id = systemIdOf(filer);
    if (!name || !id) return 0;
    WSIList *list = lockPending(r, status);
    if (!list) return 0;
    PendingEntry *entry = findEntry(list, id);
    if (!entry) {
        fail(status, r.texts.noEntry, r.texts.deleteFunction);
        unlockPending(r, status);
        return 0;
    }
    WSIList *at = findName(entry->names, name);
    if (!at) {
        unlockPending(r, status);
        return 0;
    }
    void *removed = WSIList_removeIter(&at);
    if (removed)
        wsifree(removed);
    else
        fail(status, r.texts.removeFailed, r.texts.deleteFunction);
    unlockPending(r, status);
    return checkStatus(status) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Cloning locks.
//
// The host adds and deletes locks while other threads wait for or hold them,
// so the list is guarded (briefly, never while a cloning lock is waited for)
// and each node counts who is inside it. A deleted node that is still held or
// waited for moves to the retired list: its holders release it as usual, and
// it is freed when the last of them has.

struct CloningMutexNode {
    char *systemId;  // owned
    wsi_mutex_t mutex;
    // Guarded by gCloningGuard:
    int waiting = 0;          // threads inside the lock call
    pthread_t owner{};        // valid while depth > 0
    int depth = 0;            // times the owner holds it
    bool retired = false;
};

void freeCloningNode(void *p) {
    auto *n = static_cast<CloningMutexNode *>(p);
    if (!n) return;
    wsi_mutex_close(n->mutex);
    wsifree(n->systemId);
    n->~CloningMutexNode();
    wsifree(n);
}

bool inUse(const CloningMutexNode *n) { return n->waiting > 0 || n->depth > 0; }

std::mutex gCloningGuard;
WSIList *gCloningList = nullptr;     // active nodes
WSIList *gRetiredCloning = nullptr;  // deleted, still held or waited for

CloningMutexNode *findCloning(WSIList *list, const char *id) {
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        auto *n = static_cast<CloningMutexNode *>(WSIList_getElement(p));
        if (strcmp(n->systemId, id) == 0) return n;
    }
    return nullptr;
}

// The node the calling thread holds for id: an active one first, else a
// retired one.
CloningMutexNode *heldCloning(const char *id) {
    pthread_t self = pthread_self();
    for (WSIList *list : {gCloningList, gRetiredCloning}) {
        for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
            auto *n = static_cast<CloningMutexNode *>(WSIList_getElement(p));
            if (n->depth > 0 && pthread_equal(n->owner, self) && strcmp(n->systemId, id) == 0) return n;
        }
    }
    return nullptr;
}

// Moves a node that is in use to the retired list, or frees it. Guard held.
bool retireOrFree(CloningMutexNode *n) {
    if (!inUse(n)) {
        freeCloningNode(n);
        return true;
    }
    if (!gRetiredCloning) gRetiredCloning = WSIList_new();
    if (!gRetiredCloning || !WSIList_append(gRetiredCloning, n)) return false;
    n->retired = true;
    return true;
}

// A retired node nobody is in any more is freed. Guard held.
void dropIfRetired(CloningMutexNode *n) {
    if (!n->retired || inUse(n)) return;
    freeCloningNode(WSIList_remove(gRetiredCloning, n));
}

// Posts an earlier failure held in status as a warning, then clears it, so
// the new failure does not hide it.
void flushEarlierFailure(ULDARStatus *status) {
    if (status && status->ok == 0 && status->message) postWarningMessage("wbemuldari", status->message);
    clearULDARStatus(status);
}

}  // namespace

extern "C" {

WBEMULDARI_API void initializePendingVolumeList(ULDARStatus *status) {
    initializePending(gPendingVolumes, status);
}
WBEMULDARI_API void initializePendingLUNList(ULDARStatus *status) {
    initializePending(gPendingLUNs, status);
}
WBEMULDARI_API void terminatePendingVolumeList(void) { terminatePending(gPendingVolumes); }
WBEMULDARI_API void terminatePendingLUNList(void) { terminatePending(gPendingLUNs); }

WBEMULDARI_API int addPendingVolume(Filer *filer, const char *name, ULDARStatus *status) {
    return addPending(gPendingVolumes, filer, name, status);
}
WBEMULDARI_API int addPendingLUN(Filer *filer, const char *name, ULDARStatus *status) {
    return addPending(gPendingLUNs, filer, name, status);
}
WBEMULDARI_API int deletePendingVolume(Filer *filer, const char *name, ULDARStatus *status) {
    return deletePending(gPendingVolumes, filer, name, status);
}
WBEMULDARI_API int deletePendingLUN(Filer *filer, const char *name, ULDARStatus *status) {
    return deletePending(gPendingLUNs, filer, name, status);
}

WBEMULDARI_API int addCloningMutexNode(Filer *filer, ULDARStatus *status) {
    const char *id = systemIdOf(filer);
    std::lock_guard<std::mutex> g(gCloningGuard);
    if (!gCloningList) gCloningList = WSIList_new();
    if (!id || !gCloningList) {
        fail(status, "Failed to create a new Cloning Mutex Node.", __func__);
        return 0;
    }
    if (findCloning(gCloningList, id)) return 1;
    void *block = wsicalloc(1, sizeof(CloningMutexNode));
    auto *n = block ? new (block) CloningMutexNode{} : nullptr;
    if (n) n->systemId = wsistrdup(id);
    if (!n || !n->systemId || wsi_mutex_create(&n->mutex) != 0) {
        if (n) n->mutex = nullptr;
        freeCloningNode(n);
        fail(status, "Failed to create a new Cloning Mutex Node.", __func__);
        return 0;
    }
    if (!WSIList_append(gCloningList, n)) {
        freeCloningNode(n);
        fail(status, "Failed to add a node to the Cloning Mutex List.", __func__);
        return 0;
    }
    return 1;
}

WBEMULDARI_API void initializeCloningMutexList(ULDARStatus *status) {
    {
        std::lock_guard<std::mutex> g(gCloningGuard);
        if (!gCloningList) gCloningList = WSIList_new();
        if (!gCloningList) {
            fail(status, "Failed to create Cloning Mutex List.", __func__);
            return;
        }
    }
    wsi::ListPtr filers = wsi::makeList([](void *f) { freeFiler(static_cast<Filer *>(f)); });
    if (!filers) {
        setULDARStatusMemory(status);
        return;
    }
    getFilersFromDiskFile(status, filers.get());
    if (checkStatus(status)) return;
    for (WSIList *p = WSIList_getFirst(filers.get()); p; p = WSIList_getNext(p))
        if (!addCloningMutexNode(static_cast<Filer *>(WSIList_getElement(p)), status)) break;
}

WBEMULDARI_API void terminateCloningMutexList(void) {
    std::lock_guard<std::mutex> g(gCloningGuard);
    WSIList *list = gCloningList;
    gCloningList = nullptr;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        auto *n = static_cast<CloningMutexNode *>(WSIList_getElement(p));
        // A node still in use cannot be kept anywhere: it stays allocated
        // until its holders release it rather than vanish under them.
        if (!retireOrFree(n)) n->retired = true;
    }
    WSIList_free(list, nullptr);
    if (WSIList_isEmpty(gRetiredCloning)) {
        WSIList_free(gRetiredCloning, nullptr);
        gRetiredCloning = nullptr;
    }
}

WBEMULDARI_API int deleteCloningMutexNode(Filer *filer, ULDARStatus *status) {
    const char *id = systemIdOf(filer);
    std::lock_guard<std::mutex> g(gCloningGuard);
    CloningMutexNode *n = id ? findCloning(gCloningList, id) : nullptr;
    if (!n) return 1;
    WSIList_remove(gCloningList, n);
    if (!retireOrFree(n)) {
        WSIList_append(gCloningList, n);
        fail(status, "Failed to remove Cloning Mutex Node.", __func__);
        return 0;
    }
    return 1;
}

WBEMULDARI_API void _lockCloningMutex(Filer *filer, ULDARStatus *status, const char *caller,
                                      const char *file, unsigned int line) {
    postDebugMessage("wbemuldari: lockCloningMutex called from", caller ? caller : "");
    const char *id = systemIdOf(filer);
    CloningMutexNode *n;
    {
        std::lock_guard<std::mutex> g(gCloningGuard);
        n = id ? findCloning(gCloningList, id) : nullptr;
        if (!n) return;
        ++n->waiting;
    }
    int rc = wsi_mutex_lock(n->mutex);
    int err = errno;
    std::lock_guard<std::mutex> g(gCloningGuard);
    --n->waiting;
    if (rc == 0) {
        n->owner = pthread_self();
        ++n->depth;
        return;
    }
    // After an owner died holding it the lock is ours; the caller is told to
    // stop and does not release it, so it is released here.
    if (rc == wsi::kWaitAbandoned) wsi_mutex_unlock(n->mutex);
    dropIfRetired(n);
    flushEarlierFailure(status);
    char text[256];
    if (rc == wsi::kWaitFailed)
        snprintf(text, sizeof text, "Failed to lock Cloning Mutex. Error code is %d", err);
    else if (rc == wsi::kWaitAbandoned)
        snprintf(text, sizeof text, "%s",
                 "Failed to lock Cloning Mutex. Lock owner terminated without releasing the Mutex.");
    else
        snprintf(text, sizeof text, "%s", "Failed to lock Cloning Mutex.");
    _setULDARStatus(status, 0, text, "_lockCloningMutex", file, line);
}

WBEMULDARI_API void _unlockCloningMutex(Filer *filer, ULDARStatus *status, const char *caller,
                                        const char *file, unsigned int line) {
    postDebugMessage("wbemuldari: unlockCloningMutex called from", caller ? caller : "");
    const char *id = systemIdOf(filer);
    std::lock_guard<std::mutex> g(gCloningGuard);
    if (!id || !findCloning(gCloningList, id)) {
        // A retired node this thread still holds is released all the same.
        CloningMutexNode *old = id ? heldCloning(id) : nullptr;
        if (!old || !old->retired) return;
    }
    CloningMutexNode *n = heldCloning(id);
    if (!n || wsi_mutex_unlock(n->mutex) != 0) {
        flushEarlierFailure(status);
        _setULDARStatus(status, 0, "Failed to unlock Cloning Mutex.", "_unlockCloningMutex", file, line);
        return;
    }
    --n->depth;
    dropIfRetired(n);
}

}  // extern "C"
