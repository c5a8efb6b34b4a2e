// The worker pool: a bulk run puts one result per object into an input
// queue, starts up to 30 workers (each with its own copy of the Filer and so
// its own connection), and waits until every worker has ended and is joined.
// The first error stops every worker after its current object and fails the
// whole run.
#include "dispatch/pool.h"

#include <errno.h>

#include <string.h>

#include <algorithm>
#include <new>

#include "dispatch/blast_results.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/perf.h"
#include "wbemuldari/strutil.h"
#include "wbemuldari/volumes.h"

namespace {

const char kSource[] = "VREX Blaster: ";
const char kUnreachable[] = "VREX Blaster: Filer no longer reachable";
constexpr int kErrUnreachable = 113;
constexpr int kErrNoObject = 13040;
// How often the wait asks the continue check while workers run.
constexpr int64_t kCheckEveryMs = 2000;

void fail(ULDARStatus *status, const char *text, const char *function) {
    _setULDARStatus(status, 0, text, function, __FILE__, __LINE__);
}

// Outcomes of one object's job.
enum Outcome {
    kDone = 0,          // the result goes to the output queue
    kNotBuilt = 1,      // the request could not be made
    kUnreachableSystem = 2,
    kDropped = 3,       // the object is left out; the worker goes on
    kUnexpected = 4,
    kNoMemory = 5,      // the reply was lost to a lack of memory here
};

// The reply of apiName with one text parameter, or NULL when the request
// could not be made.
Element *ask(Filer *filer, const char *apiName, const char *param, const char *value,
             bool *built) {
    Element *request = _createElement(apiName, __FILE__, __LINE__);
    *built = request && value && addStringElement(request, param, value);
    if (!*built) {
        freeElement(request);
        return nullptr;
    }
    Element *reply = _invokeServerElement(filer->serverInfo, request, __FILE__, __LINE__);
    freeElement(request);
    return reply;
}

// For a call whose failure decides the object's outcome: kDone on a passed
// reply, else the outcome its errno gives (noObject for 13040, other for the rest).
// A reply that the library made itself because memory ran out is no answer
// of the system's: taking it for one would leave the object out (or without
// its list) in a run that passes.
int judge(Element *reply, int noObject, int other) {
    if (checkResultStatus(reply) == 1) return kDone;
    int e = getResultErrorNum(reply);
    if (!reply || e == ENOMEM) return kNoMemory;
    if (e == kErrUnreachable) return kUnreachableSystem;
    return e == kErrNoObject ? noObject : other;
}

// For a call whose system failures do not count: kNotBuilt or kNoMemory when
// the request or its reply was lost to a lack of memory here, else kDone.
int lostHere(Element *reply, bool built) {
    if (!built) return kNotBuilt;
    return !reply || getResultErrorNum(reply) == ENOMEM ? kNoMemory : kDone;
}

int lunDetails(Filer *f, VREXBlastResult *r) {
    bool built;
    Element *reply = ask(f, "lun-get-space-reservation-info", "path", r->name, &built);
    if (!built) return kNotBuilt;
    int outcome = judge(reply, kDropped, kDropped);
    if (outcome == kDone) r->flagOrPercent = getBoolElement(reply, "is-enabled", 0);
    freeElement(reply);
    if (outcome != kDone) return outcome;

    // The serial number and occupied size are extras: the system's failures
    // keep the defaults. A request or reply lost here for a lack of memory is
    // no answer of the system's, and its default would pass the LUN off as
    // one without a serial number or an occupied size.
    reply = ask(f, "lun-get-serial-number", "path", r->name, &built);
    if (int lost = lostHere(reply, built)) return freeElement(reply), lost;
    const char *serial = checkResultStatus(reply) == 1 ? getStringElement(reply, "serial-number") : nullptr;
    strlcpy_safe(r->serialNumber, serial ? serial : "UNKNOWN", sizeof r->serialNumber);
    freeElement(reply);
    reply = ask(f, "lun-get-occupied-size", "path", r->name, &built);
    if (int lost = lostHere(reply, built)) return freeElement(reply), lost;
    r->occupiedSize = checkResultStatus(reply) == 1 ? getInt64Element(reply, "occupied-size", 0) : 0;
    freeElement(reply);
    return kDone;
}

int snapshotList(Filer *f, VREXBlastResult *r) {
    bool built;
    Element *reply = ask(f, "snapshot-list-info", "volume", r->name, &built);
    if (!built) return kNotBuilt;
    int outcome = judge(reply, kDropped, kDone);
    if (outcome == kDone && checkResultStatus(reply) == 1) {
        r->reply = reply;
        return kDone;
    }
    freeElement(reply);
    return outcome;
}

int volumeReserve(Filer *f, VREXBlastResult *r) {
    bool built;
    Element *reply = ask(f, "snapshot-get-reserve", "volume", r->name, &built);
    if (!built) return kNotBuilt;
    int outcome = judge(reply, kDropped, kDone);
    r->flagOrPercent = checkResultStatus(reply) == 1 ? getIntElement(reply, "percent-reserved", 0) : 0;
    freeElement(reply);
    return outcome == kDone ? snapshotList(f, r) : outcome;
}

// For calls whose only failure that counts is 113: a passed reply is kept,
// any other failure leaves the result without one.
int keepReply(Element *reply, VREXBlastResult *r) {
    int outcome = judge(reply, kDone, kDone);
    if (checkResultStatus(reply) == 1)
        r->reply = reply;
    else
        freeElement(reply);
    return outcome;
}

int lunMaps(Filer *f, VREXBlastResult *r) {
    bool built;
    Element *reply = ask(f, "lun-map-list-info", "path", r->name, &built);
    if (!built) return kNotBuilt;
    return keepReply(reply, r);
}

int rawReserve(Filer *f, VREXBlastResult *r) {
    ULDARStatus st = {1, nullptr};
    Element *request = prepareRAWVolumeReserveInfoAPI(f, r->name, &st);
    clearULDARStatus(&st);
    if (!request) return kUnexpected;
    Element *reply = _invokeServerElement(f->serverInfo, request, __FILE__, __LINE__);
    freeElement(request);
    return keepReply(reply, r);
}

void freeLocalFSElement(void *fs) { freeLocalFSInfo(static_cast<LocalFSInfo *>(fs)); }

// Always done: a volume whose file systems cannot be read simply has none.
int localFileSystems(Filer *f, VREXBlastResult *r) {
    ULDARStatus st = {1, nullptr};
    WSIList *list = getLocalFSInfoVREX(f, r->volume, nullptr, &st);
    if (checkStatus(&st)) {
        postWarningMessage(kSource, st.message ? st.message : "");
        WSIList_free(list, freeLocalFSElement);
        list = nullptr;
    }
    clearULDARStatus(&st);
    r->localFileSystems = list;
    r->freeLocalFileSystem = freeLocalFSElement;
    return kDone;
}

int runJob(int32_t kind, Filer *f, VREXBlastResult *r) {
    switch (kind) {
    case kJobLunDetails: return lunDetails(f, r);
    case kJobVolumeReserve: return volumeReserve(f, r);
    case kJobSnapshotList: return snapshotList(f, r);
    case kJobLunMaps: return lunMaps(f, r);
    case kJobLocalFileSystems: return localFileSystems(f, r);
    case kJobRawReserve: return rawReserve(f, r);
    default: return kUnexpected;
    }
}

// The failure text of each outcome that ends a worker.
const char *outcomeText(int outcome) {
    switch (outcome) {
    case kNotBuilt: return "VREX Blaster: Generating VREX request failed";
    case kUnreachableSystem: return kUnreachable;
    case kNoMemory: return "VREX Blaster: Insufficient memory";
    default: return "VREX Blaster: Unexpected VREX return";
    }
}

bool finished(const WorkerThreadPool *p) {
    for (int i = 0; i < kMaxWorkers; ++i) {
        int32_t s = p->threadStatus[i];
        if (s != kSlotUnused && s != kSlotStartFailed && s != kSlotEndedOnError && s != kSlotEnded)
            return false;
    }
    return true;
}

// Under the pool lock: the first error is kept; every error stops the workers.
void recordError(WorkerThreadPool *p, const char *text) {
    if (!p->errorRecorded) {
        p->errorText = wsistrdup(text ? text : "");
        p->errorRecorded = 1;
    }
    p->go = 0;
}

void setThreadStatus(WorkerThreadPool *p, int index, int32_t state) {
    wsi::MutexLock l(p->lock);
    if (index < 0 || index >= p->threadCount) {
        recordError(p, "VREX Blaster: Failed to set thread status - index out of range");
        return;
    }
    p->threadStatus[index] = state;
    if (finished(p)) p->allEnded->set();
}

struct WorkerArg {
    VREXBlastQueue *input;
    VREXBlastQueue *output;
    WorkerThreadPool *pool;
    int index;
    int32_t kind;
    Filer *filer;  // the worker's own copy, with its own connection
};

VREXBlastResult *takeNext(VREXBlastQueue *q) {
    wsi::MutexLock l(q->lock);
    WSIList *first = WSIList_getFirst(q->items);
    return first ? static_cast<VREXBlastResult *>(WSIList_removeIter(&first)) : nullptr;
}

bool goOn(WorkerThreadPool *p) {
    wsi::MutexLock l(p->lock);
    return p->go != 0;
}

unsigned int WorkerThreadPool_run(void *argument) {
    auto *a = static_cast<WorkerArg *>(argument);
    WorkerThreadPool *pool = a->pool;
    const int index = a->index;
    setThreadStatus(pool, index, kSlotRunning);
    const char *error = nullptr;
    while (!error && goOn(pool)) {
        VREXBlastResult *r = takeNext(a->input);
        if (!r) break;
        int outcome = runJob(a->kind, a->filer, r);
        if (outcome == kDone) {
            bool kept;
            {
                wsi::MutexLock l(a->output->lock);
                kept = WSIList_append(a->output->items, r) != 0;
            }
            if (kept) continue;
            error = "VREX Blaster: Insufficient memory";
        } else if (outcome != kDropped) {
            error = outcomeText(outcome);
        }
        freeVREXBlastResult(r);
    }
    if (error) {
        wsi::MutexLock l(pool->lock);
        recordError(pool, error);
    }
    freeFiler(a->filer);
    wsifree(a);
    // The last touch of the pool: once every slot has ended, the run may free it.
    setThreadStatus(pool, index, error ? kSlotEndedOnError : kSlotEnded);
    return 0;
}

}  // namespace

extern "C" {

WSIList *generateVREXResultList(Element *reply, const char *nameTag, const char *arrayTag,
                                ULDARStatus *status) {
    static const char kFn[] = "generateVREXResultList";
    Element *array = getChildElement(reply, arrayTag);
    if (!array) {
        fail(status, "VREX Blaster: Failed to identify element array tag ", kFn);
        return nullptr;
    }
    ElementIterator *it = _createIterator(array, __FILE__, __LINE__);
    if (!it) {
        fail(status, "VREX Blaster: Iterator creation failed", kFn);
        return nullptr;
    }
    WSIList *list = WSIList_new();
    bool ok = list != nullptr;
    for (Element *c = ok ? getNextElement(it) : nullptr; ok && c; c = getNextElement(it)) {
        const char *name = getStringElement(c, nameTag);
        VREXBlastResult *r = name ? newVREXBlastResult(name) : nullptr;
        ok = r && WSIList_append(list, r);
        if (!ok) freeVREXBlastResult(r);
    }
    releaseIterator(it);
    if (!ok) {
        VREXBlast_free(list);
        fail(status, "Insufficient memory", kFn);
        return nullptr;
    }
    return list;
}

void WorkerThreadPool_start(WorkerThreadPool *pool, Filer *filer, VREXBlastQueue *input,
                            VREXBlastQueue *output, int32_t jobKind, ULDARStatus *status) {
    static const char kFn[] = "WorkerThreadPool_start";
    bool failed = false;
    {
        // Held until every worker is started, so none takes an object early.
        wsi::MutexLock l(pool->lock);
        int i = 0;
        for (; i < pool->threadCount && !failed; ++i) {
            auto *a = static_cast<WorkerArg *>(wsicalloc(1, sizeof(WorkerArg)));
            Filer *own = a ? copyFiler(filer) : nullptr;
            if (!own) {
                wsifree(a);
                fail(status, "Insufficient memory", kFn);
                failed = true;
                break;
            }
            *a = {input, output, pool, i, jobKind, own};
            pool->threadStatus[i] = kSlotStarting;
            if (wsi::startJoinableThread(&pool->threadHandles[i], WorkerThreadPool_run, a) != 0) {
                freeFiler(own);
                wsifree(a);
                pool->threadStatus[i] = kSlotStartFailed;
                fail(status, "VREX Blaster: WorkerThreadPool thread start failed", kFn);
                failed = true;
            }
        }
        if (failed) {
            // Slots never reached will not start: count them as failed to
            // start, or the pool could never be finished.
            for (int k = i; k < pool->threadCount; ++k)
                if (pool->threadStatus[k] == kSlotInUse) pool->threadStatus[k] = kSlotStartFailed;
            pool->go = 0;
        } else {
            pool->go = 1;
        }
    }
    if (failed) {
        // The workers already started still use the queues and the pool.
        ULDARStatus wait = {1, nullptr};
        WorkerThreadPool_waitForCompletion(pool, &wait);
        clearULDARStatus(&wait);
    }
}

// Joins every worker started: once each has said it ended, this makes sure
// none still runs, since the run frees the pool and the queues next and the
// library may be unloaded after it.
static void joinWorkers(WorkerThreadPool *pool) {
    wsi::ThreadHandle started[kMaxWorkers];
    int n = 0;
    {
        wsi::MutexLock l(pool->lock);
        for (int i = 0; i < pool->threadCount; ++i) {
            if (pool->threadHandles[i]) started[n++] = pool->threadHandles[i];
            pool->threadHandles[i] = 0;
        }
    }
    for (int i = 0; i < n; ++i) wsi::joinThread(started[i]);
}

void WorkerThreadPool_waitForCompletion(WorkerThreadPool *pool, ULDARStatus *status) {
    if (checkStatus(status)) return;
    for (;;) {
        {
            wsi::MutexLock l(pool->lock);
            if (finished(pool)) {
                // No copy of the text (memory ran out) still fails the run.
                if (pool->errorRecorded)
                    fail(status, pool->errorText ? pool->errorText : "VREX Blaster: Insufficient memory",
                         "WorkerThreadPool_waitForCompletion");
                break;
            }
            ULDARStatus check = {1, nullptr};
            int goOn = pool->continueCheck ? pool->continueCheck(&check) : 1;
            if (checkStatus(&check))
                recordError(pool, check.message);
            else if (goOn == 0)
                recordError(pool, "VREX Blaster: Monitor Filer Cache Setting disabled");
            clearULDARStatus(&check);
        }
        pool->allEnded->wait(kCheckEveryMs);
    }
    joinWorkers(pool);
}

WSIList *getAdditionalData(Filer *filer, int maxWorkers, VREXContinueCheck continueCheck,
                           int32_t jobKind, Element *reply, const char *nameTag,
                           const char *arrayTag, WSIList *input, ULDARStatus *status) {
    static const char kFn[] = "getAdditionalData";
    VREXBlastQueue in = {nullptr, nullptr}, out = {nullptr, nullptr};
    wsi_mutex_t poolLock = nullptr;
    if (wsi_mutex_create(&in.lock) != 0) {
        fail(status, "VREX Blaster: Failed to create queue input mutex", kFn);
        VREXBlast_free(input);
        return nullptr;
    }
    if (wsi_mutex_create(&out.lock) != 0) {
        wsi_mutex_close(in.lock);
        fail(status, "VREX Blaster: Failed to create output queue mutex", kFn);
        VREXBlast_free(input);
        return nullptr;
    }
    if (wsi_mutex_create(&poolLock) != 0) {
        wsi_mutex_close(in.lock);
        wsi_mutex_close(out.lock);
        fail(status, "VREX Blaster: Failed to create pool mutex", kFn);
        VREXBlast_free(input);
        return nullptr;
    }

    out.items = WSIList_new();
    if (!out.items) fail(status, "Insufficient memory", kFn);
    in.items = input;
    if (!checkStatus(status) && !in.items)
        in.items = generateVREXResultList(reply, nameTag, arrayTag, status);

    if (!checkStatus(status)) {
        const int objects = WSIList_getLength(in.items);
        int count = std::min<int>(static_cast<uint16_t>(maxWorkers), objects);
        count = std::min(count, kMaxWorkers);
        auto *pool = static_cast<WorkerThreadPool *>(wsicalloc(1, sizeof(WorkerThreadPool)));
        wsi::Event *ended = pool ? new (std::nothrow) wsi::Event(true) : nullptr;
        if (!pool || !ended) {
            wsifree(pool);
            fail(status, "VREX Blaster: WorkerThreadPool creation failed", kFn);
        } else {
            pool->lock = poolLock;
            pool->threadCount = static_cast<uint16_t>(count);
            pool->continueCheck = continueCheck;
            pool->allEnded = ended;
            for (int i = 0; i < count; ++i) pool->threadStatus[i] = kSlotInUse;
            WorkerThreadPool_start(pool, filer, &in, &out, jobKind, status);
            if (!checkStatus(status)) WorkerThreadPool_waitForCompletion(pool, status);
            wsifree(pool->errorText);
            delete pool->allEnded;
            wsifree(pool);
        }
    }

    VREXBlast_free(in.items);
    wsi_mutex_close(in.lock);
    wsi_mutex_close(out.lock);
    wsi_mutex_close(poolLock);
    if (checkStatus(status)) {
        VREXBlast_free(out.items);
        return nullptr;
    }
    return out.items;
}

int areRequiredLUNTagsPresent(Element *lunReply) {
    Element *first = getChildElement(getChildElement(lunReply, "luns"), "lun-info");
    if (!first || !getStringElement(first, "serial-number")) return 0;
    if (static_cast<uint32_t>(getInt64Element(first, "size-used", UINT64_MAX)) == UINT32_MAX) return 0;
    return getBoolElement(first, "is-space-reservation-enabled", -1) == -1 ? 0 : 1;
}

int areRequiredVolumeTagsPresent(Element *volumeReply) {
    // The names the volume reader takes the reserve from.
    Element *first = getChildElement(getChildElement(volumeReply, "volumes"), "volume-info");
    return first && getIntElement(first, "snapshot-percent-reserved", -1) != -1 ? 1 : 0;
}

WBEMULDARI_API WSIList *VREXBlast_LUNData(Filer *filer, Element *lunReply, int maxWorkers,
                                          VREXContinueCheck continueCheck,
                                          ULDARStatus *status) {
    return getAdditionalData(filer, maxWorkers, continueCheck, kJobLunDetails, lunReply, "path",
                             "luns", nullptr, status);
}

WBEMULDARI_API WSIList *VREXBlast_IGroupData(Filer *filer, Element *lunReply, int maxWorkers,
                                             VREXContinueCheck continueCheck,
                                             ULDARStatus *status) {
    return getAdditionalData(filer, maxWorkers, continueCheck, kJobLunMaps, lunReply, "path",
                             "luns", nullptr, status);
}

WBEMULDARI_API WSIList *VREXBlast_volumeData(Filer *filer, Element *volumeReply,
                                             WSIList *volumeNodes, int maxWorkers,
                                             VREXContinueCheck continueCheck,
                                             ULDARStatus *status) {
    if (!volumeNodes) {
        const int32_t kind = areRequiredVolumeTagsPresent(volumeReply) ? kJobSnapshotList : kJobVolumeReserve;
        return getAdditionalData(filer, maxWorkers, continueCheck, kind, volumeReply, "name",
                                 "volumes", nullptr, status);
    }
    // One result per cached volume, carrying its record; a node without a
    // named record means no local file systems at all, which is no failure.
    WSIList *input = WSIList_new();
    bool ok = input != nullptr;
    for (WSIList *p = WSIList_getFirst(volumeNodes); ok && p; p = WSIList_getNext(p)) {
        auto *node = static_cast<DeviceNode *>(WSIList_getElement(p));
        auto *volume = node ? static_cast<VolumeInfo *>(node->record) : nullptr;
        VREXBlastResult *r = volume && volume->name ? newVREXBlastResult(volume->name) : nullptr;
        if (r) r->volume = volume;
        ok = r && WSIList_append(input, r);
        if (!ok) freeVREXBlastResult(r);
    }
    if (!ok) {
        VREXBlast_free(input);
        return nullptr;
    }
    return getAdditionalData(filer, maxWorkers, continueCheck, kJobLocalFileSystems,
                             nullptr, nullptr, nullptr, input, status);
}

WBEMULDARI_API WSIList *VREXBlast_RAWVolumeReserveData(Filer *filer, Element *volumeReply,
                                                       int maxWorkers,
                                                       VREXContinueCheck continueCheck,
                                                       ULDARStatus *status) {
    return getAdditionalData(filer, maxWorkers, continueCheck, kJobRawReserve, volumeReply, "name",
                             "volumes", nullptr, status);
}

}  // extern "C"
