// The worker pool behind the bulk runs: its slots, go flag and first error,
// the two queues it works between, and the steps of one run.
#pragma once

#include <stdint.h>

#include "foundation/platform.h"
#include "wbemuldari/pool.h"

// What a worker does per object.
enum VREXBlastJob : int32_t {
    kJobLunDetails = 0,     // reservation, serial number, occupied size
    kJobVolumeReserve = 1,  // snapshot reserve, then the snapshot list
    kJobSnapshotList = 2,
    kJobLocalFileSystems = 3,
    kJobLunMaps = 4,
    kJobRawReserve = 5,
};

// Thread slot states.
enum : int32_t {
    kSlotUnused = 0,
    kSlotInUse = 1,
    kSlotStarting = 2,
    kSlotStartFailed = 3,
    kSlotEndedOnError = 5,
    kSlotRunning = 6,
    kSlotEnded = 7,
};

constexpr int kMaxWorkers = 30;

struct WorkerThreadPool {
    wsi_mutex_t lock;  // guards every other field
    uint16_t threadCount;
    VREXContinueCheck continueCheck;
    int32_t go;
    int32_t threadStatus[kMaxWorkers];
    uintptr_t threadHandles[kMaxWorkers];  // 0 once joined, or never started
    int32_t errorRecorded;
    char *errorText;
    // Set by the worker whose end finishes the pool, so the wait ends at once
    // instead of at its next two-second look.
    wsi::Event *allEnded;
};

// A list of VREXBlastResult with its own lock.
struct VREXBlastQueue {
    WSIList *items;
    wsi_mutex_t lock;
};

extern "C" {

// One new result per child of the reply's arrayTag element, named by the
// child's nameTag text; NULL with the status set.
WSIList *generateVREXResultList(Element *reply, const char *nameTag, const char *arrayTag,
                                ULDARStatus *status);

// A whole run: the input list (or the reply's objects), the pool, the wait.
WSIList *getAdditionalData(Filer *filer, int maxWorkers, VREXContinueCheck continueCheck,
                           int32_t jobKind, Element *reply, const char *nameTag,
                           const char *arrayTag, WSIList *input, ULDARStatus *status);

void WorkerThreadPool_start(WorkerThreadPool *pool, Filer *filer, VREXBlastQueue *input,
                            VREXBlastQueue *output, int32_t jobKind, ULDARStatus *status);
void WorkerThreadPool_waitForCompletion(WorkerThreadPool *pool, ULDARStatus *status);

// 1 when the listing's first LUN / volume already carries what the per-object
// calls would fetch.
int areRequiredLUNTagsPresent(Element *lunReply);
int areRequiredVolumeTagsPresent(Element *volumeReply);

}  // extern "C"
