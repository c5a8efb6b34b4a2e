// What the local-file-system listings and the cache queries share inside the
// library.
#pragma once

#include <string>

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

// The volume a 7-Mode share path lies in, as isShareInFileSystem judges it:
// "/vol/<volume>/..." names it, any other path (or none) lies in the root
// volume. False with "Invalid mount format" when "/vol/" names no volume.
bool volumeOfMount(const char *path, const char *rootVolume, std::string *volume, ULDARStatus *status);

}  // namespace inv
