/* The registries through which a host's providers coordinate work on one
 * storage system: pending volume and LUN names (a second request for a name
 * whose creation is under way is detected) and one cloning lock per system.
 * Only the Filer's systemId is used, compared byte for byte (case matters).
 * None talks to a storage system. The library creates the registries when it
 * is loaded and frees them when it is unloaded; the initialize and terminate
 * calls are for that step (and for tests) and run while nothing else uses the
 * registries. Every other call is safe from several threads at once. */
#ifndef WBEMULDARI_COORDINATION_H
#define WBEMULDARI_COORDINATION_H

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Create the empty pending list and its lock; failures go to status. Calling
 * one again while its list exists changes nothing. */
WBEMULDARI_API void initializePendingVolumeList(ULDARStatus *status);
WBEMULDARI_API void initializePendingLUNList(ULDARStatus *status);
/* Free the pending list with every name, then its lock; nothing is reported. */
WBEMULDARI_API void terminatePendingVolumeList(void);
WBEMULDARI_API void terminatePendingLUNList(void);

/* Record name as being created on filer's system: 1 when added; 0 when it is
 * already pending there (status left clear) or on failure (status set). A
 * NULL filer, systemId or name gives 0. The name is copied. */
WBEMULDARI_API int addPendingVolume(Filer *filer, const char *name, ULDARStatus *status);
WBEMULDARI_API int addPendingLUN(Filer *filer, const char *name, ULDARStatus *status);
/* Remove name once its creation has ended: 1 when removed; 0 when it was not
 * pending (status clear, or set when the system has no entry at all) or on
 * failure. A NULL name gives 0. */
WBEMULDARI_API int deletePendingVolume(Filer *filer, const char *name, ULDARStatus *status);
WBEMULDARI_API int deletePendingLUN(Filer *filer, const char *name, ULDARStatus *status);

/* Create the cloning lock list with one lock per system of the registry file
 * (buildFilerDatPath); failures go to status. Existing locks stay. */
WBEMULDARI_API void initializeCloningMutexList(ULDARStatus *status);
/* Free every cloning lock and the list. A lock still held or waited for is
 * freed when its last holder releases it. */
WBEMULDARI_API void terminateCloningMutexList(void);
/* 1 when filer's system has a cloning lock afterwards; 0 on failure. */
WBEMULDARI_API int addCloningMutexNode(Filer *filer, ULDARStatus *status);
/* 1 unless the removal failed (a system without a lock gives 1). A lock that
 * is held or waited for goes away when it is released: its holders keep it,
 * later callers of the lock find none. */
WBEMULDARI_API int deleteCloningMutexNode(Filer *filer, ULDARStatus *status);
/* Take (wait without limit) or release filer's cloning lock; re-entrant for
 * the thread that holds it, which must release it as often. A system without a
 * lock is no failure: nothing is taken. Failures go to status (an earlier
 * failure in it is posted as a warning first). caller names the caller for
 * the debug message and may be NULL. Use the macros below. */
WBEMULDARI_API void _lockCloningMutex(Filer *filer, ULDARStatus *status, const char *caller,
                                      const char *file, unsigned int line);
WBEMULDARI_API void _unlockCloningMutex(Filer *filer, ULDARStatus *status, const char *caller,
                                        const char *file, unsigned int line);
#define lockCloningMutex(filer, status) \
    _lockCloningMutex((filer), (status), __func__, __FILE__, __LINE__)
#define unlockCloningMutex(filer, status) \
    _unlockCloningMutex((filer), (status), __func__, __FILE__, __LINE__)

WBEMULDARI_END_DECLS

#endif
