// The cache monitor: the cache's settings, its start and stop, entry creation
// with the reachability probe, the monitor and refresh threads, and the ready
// handshake with the CIM server. The public side is wbemuldari/cache_monitor.h.
#pragma once

#include <stdint.h>

#include <wbemuldari/cache_entries.h>
#include <wbemuldari/cache_monitor.h>
#include <wbemuldari/vrexinfo.h>

// The cache's settings record.
struct CacheSettings {
    int32_t refreshDuration;  // seconds
    int32_t running;
    uint16_t workerThreads;
};

// The settings record with the settings lock held, or null with "Filer Cache:
// Failed to lock Filer Cache monitor settings". Release with unlockCacheSettings.
CacheSettings *lockCacheSettings(ULDARStatus *status);
void unlockCacheSettings();

// A new entry for a copy of filer: unbuilt when build is 0; otherwise probed
// with "system-get-version" and, when the probe succeeded, built. A failed
// probe is no error (the entry comes back with cached 0 and last refresh now);
// a failed build frees the entry and returns null with the status set.
CachedFilerEntry *createCachedFilerEntry(ULDARStatus *status, const Filer *filer, int build);

// A copy of the Filer of the first entry that is not being refreshed and is
// due (never refreshed, or refreshed more than duration seconds ago), which is
// then marked in progress; null when none is due or on failure.
Filer *notifyFirstExpiredCachedFiler(int32_t duration, ULDARStatus *status);

// Writes "ready" into the CIM server's shared block.
void tellPegasusCacheReady(ULDARStatus *status);

// The build a refresh runs on its fresh entry. The full device-tree build is
// the default; tests install a small one of their own (null restores it).
typedef void (*CacheBuildFunc)(FilerSpecificData *data, ULDARStatus *status, ServerInfo *server,
                               Filer *filer, uint16_t workers, VREXContinueCheck continueCheck,
                               FilerDeviceLists *lists);
void setCacheBuildFunction(CacheBuildFunc build);

// The name of the shared-memory object that receives the ready message (by
// default the WBEMULDARI_READY_BLOCK setting); tests give each run a name of
// its own so that runs side by side never share one. Null restores the setting.
void setCacheReadyBlockName(const char *name);

// Whether startFilerCache starts the monitor thread (it does unless a test
// that fills entries by hand turns it off).
void setCacheMonitorAutostart(bool on);

// Ends the monitor's current (or next) sleep: an entry was added or made due.
void wakeCacheMonitor();

// Closes the settings and monitor locks for good, when the library is
// unloaded after stopFilerCache; the cache cannot be started again after it.
void closeCacheMonitorLocks();

// Joins the monitor thread once it has ended (nothing when none was started or
// it was joined already). The caller knows it has ended or is ending.
void joinMonitorThread();

// Blocks until every refresh thread started so far has ended. Tests call it
// after stopping the cache, so that no refresh outlives the simulators it talks to.
void waitForCacheRefreshThreads();
