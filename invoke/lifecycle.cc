// The library's load and unload sequences, in their fixed order.
#include "invoke/lifecycle.h"

#include <wbemuldari/cache_monitor.h>
#include <wbemuldari/coordination.h>
#include <wbemuldari/invoke.h>

#include "apiclient/reason_text.h"
#include "apiclient/tls.h"
#include "cache/entries.h"
#include "cache/monitor.h"
#include "foundation/crash.h"

namespace wsi {

void loadLibrary() {
    // One private status for every step; what fails is dropped, since the
    // host cannot have installed its sinks yet and the load must go on.
    ULDARStatus st = {1, nullptr};
    installCrashHandler();
    wbemuldari_initialize();

    // The list lock is held from before the monitor starts until the
    // registry is in, so that the monitor's first pass sees every registered
    // system: otherwise it could find the list still empty and report the
    // cache ready before anything was read. The lock is re-entrant, so the
    // steps below take it again freely.
    const bool held = createCachedFilerList() && lockCachedFilers(&st) != nullptr;
    clearULDARStatus(&st);
    startFilerCache();
    initializePendingVolumeList(&st);
    clearULDARStatus(&st);
    initializePendingLUNList(&st);
    clearULDARStatus(&st);
    initializeCloningMutexList(&st);
    clearULDARStatus(&st);
    rebuildCacheFromFile();
    if (held) FilerCache_releaseEntry();
}

void unloadLibrary() {
    // The cache goes first: its refresh threads use the API client, and
    // stopping it waits until they have ended.
    stopFilerCache();
    // With the cache stopped and its threads ended, its locks go too: the
    // library's memory must not outlive an unload.
    closeCacheMonitorLocks();
    closeCachedFilerListLock();
    terminatePendingVolumeList();
    terminatePendingLUNList();
    terminateCloningMutexList();
    wbemuldari_terminate();
    kestro_tls_release();
    kestro_reason_patterns_release();
    // The handler points into this library's code and must not outlive it.
    removeCrashHandler();
}

}  // namespace wsi
