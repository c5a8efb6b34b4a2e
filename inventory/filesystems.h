// What the local-file-system listings and the cache queries share inside the
// library.
#pragma once

#include "wbemuldari/filesystems.h"

namespace inv {

// A local file system of volume v and directory dir (NULL: the whole volume),
// or NULL when a piece is missing (no name or uuid; a directory of a volume
// without junction path) or memory runs out.
LocalFSInfo *newLocalFS(const VolumeInfo *v, const char *dir);

// A deep copy with its own volume copy, or NULL.
LocalFSInfo *copyLocalFSInfo(const LocalFSInfo *fs);
void freeLocalFSElement(void *fs);

// The fixed entry that stands for any vaultlock (or any other) volume.
LocalFSInfo *createDefaultLocalFSInfo(bool vaultlock);

}  // namespace inv
