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
// Makes the empty entry list (a list that exists is kept); false when it
// cannot be made.
bool createCachedFilerList();
// Frees every entry and the list; later locks find the cache not running.
void freeCachedFilerList();
// The list position of this storage system's entry with the list lock held,
// or null with the lock released: with the status set when the list cannot be
// locked, and with it untouched when the storage system has no entry.
WSIList *lockCachedFilerPositionByHandle(ULDARStatus *status, const Filer *filer);
