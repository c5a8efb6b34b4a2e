/* The device cache's background refresh: its settings, the reload of the
 * registered storage systems, and stopping the monitor. Starting and stopping
 * the cache itself is in wbemuldari/cache_entries.h. */
#ifndef WBEMULDARI_CACHE_MONITOR_H
#define WBEMULDARI_CACHE_MONITOR_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Reads the registry file and adds an unbuilt cache entry for every storage
 * system in it that the cache does not hold yet; every error is dropped. Safe
 * from several threads; needs the cache started to add anything. */
WBEMULDARI_API void rebuildCacheFromFile(void);

/* The refresh period from the environment: CACHE_REFRESH_SEC read as a
 * decimal number when it lies within 300 to 86400, else 300. Never fails. */
WBEMULDARI_API int32_t FilerCache_getCacheRefresh(void);

/* Sets the refresh period in seconds (any value is taken). A failure to lock
 * the settings is posted as a warning and changes nothing. Thread-safe. */
WBEMULDARI_API void FilerCache_setCacheSettingDuration(int32_t seconds);
/* The refresh period in seconds; 300 when the settings cannot be locked. Thread-safe. */
WBEMULDARI_API int32_t FilerCache_getCacheSettingDuration(void);
/* Sets the worker-thread count of a full build, kept in 16 bits (70000 is
 * kept as 4464). Thread-safe. */
WBEMULDARI_API void FilerCache_setCacheSettingNumThreads(uint32_t count);
/* The worker-thread count; 20 when the settings cannot be locked. Thread-safe. */
WBEMULDARI_API uint16_t FilerCache_getCacheSettingNumThreads(void);

/* 1 while the cache's background refresh runs, 0 once it is stopped (or never
 * started); 0 with the status set (and posted) when the settings cannot be
 * locked. status may be NULL. Thread-safe; the parallel calls of a build use it
 * to give up when the cache stops. */
WBEMULDARI_API int FilerCache_isCacheRunning(ULDARStatus *status);

/* Stops the background refresh: clears the running flag and waits for the
 * monitor thread to end. Entries stay readable and changeable; nothing
 * refreshes them any more. Failures set the status (may be NULL) and are
 * posted as warnings. Not to be called from a sink. */
WBEMULDARI_API void FilerCache_shutdownVREXUpdating(ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
