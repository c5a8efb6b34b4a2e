/* Adding, removing and invalidating the device cache's entries. */
#ifndef WBEMULDARI_CACHE_UPDATE_H
#define WBEMULDARI_CACHE_UPDATE_H

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Adds an entry for a storage system that has none: unbuilt when build is 0
 * (the monitor builds it at its next pass); probed and built at once, with the
 * list lock held meanwhile, when build is 1. A storage system already in the
 * cache changes nothing. Failures set the status ("Filer Cache: Filer cache is
 * not running", "Filer Cache: Insufficient memory", or the build's) and are
 * posted as warnings. filer must not be NULL. Thread-safe. */
WBEMULDARI_API void FilerCache_addEntry(const Filer *filer, int build, ULDARStatus *status);
/* Removes the storage system's entry and frees it; one that is not cached
 * changes nothing. A refresh running for it discards what it built. Failures
 * as FilerCache_addEntry. Thread-safe. */
WBEMULDARI_API void FilerCache_deleteEntry(const Filer *filer, ULDARStatus *status);
/* Marks the storage system's entry due (never refreshed) and moves it to the
 * front, so that the monitor rebuilds it at its next pass, unless a refresh of
 * it is already running. One that is not cached changes nothing. Failures as
 * FilerCache_addEntry. Thread-safe. */
WBEMULDARI_API void FilerCache_invalidateEntry(const Filer *filer, ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
