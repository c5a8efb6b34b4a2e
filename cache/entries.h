// The cache's entry list and its one list lock; the public side is
// wbemuldari/cache_entries.h.
#pragma once

#include <wbemuldari/cache_entries.h>

// The entry list with the list lock held by this thread, or null with the
// status set and the lock not held. Release with FilerCache_releaseEntry.
WSIList *lockCachedFilers(ULDARStatus *status);
// A new unbuilt entry for a copy of filer: initial per-system data, empty
// device lists, never refreshed. Null with the status set on failure.
CachedFilerEntry *createUnbuiltCachedFilerEntry(const Filer *filer, ULDARStatus *status);
// Frees the Filer copy, the per-system data, the device lists and the entry.
void freeCachedFilerEntry(void *entry);
