/* Local file systems (a whole 7-Mode volume, or a directory at the root of a
 * cluster-mode volume), read from a storage system or copied out of the device
 * cache; the cache queries on shares, and the test whether a share lies in a
 * local file system; local-file-system names and /vol/ paths. */
#ifndef WBEMULDARI_FILESYSTEMS_H
#define WBEMULDARI_FILESYSTEMS_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/shares.h>
#include <wbemuldari/status.h>
#include <wbemuldari/volumes.h>

WBEMULDARI_BEGIN_DECLS

/* One local file system; texts and the volume copy owned. */
typedef struct LocalFSInfo {
    char *name;          /* the directory name; NULL for a whole 7-Mode volume */
    VolumeInfo *volume;  /* a copy of the containing volume */
    char *mountPath;     /* cluster mode junction path + "/" + name; 7-Mode "/vol/" + volume */
    char *absolutePath;  /* "/vol/" + volume [+ "/" + name] */
    int32_t isEmpty;
    char *fsName;        /* volume uuid + ":" [+ name] */
} LocalFSInfo;

/* Selectors of LocalFSFilter. */
#define LOCALFS_NON_VAULTLOCK 0
#define LOCALFS_VAULTLOCK 1
#define LOCALFS_ANY_VAULTLOCK 2

/* The query record of getLocalFSInfo / findLocalFSInfo. Texts are borrowed
 * and compared without case; NULL sets no condition. */
typedef struct LocalFSFilter {
    const char *absolutePath;
    const char *volumeName;
    const char *volumeUuid;
    const char *aggregateName;  /* only where the cached volume has an aggregate (7-Mode) */
    const char *aggregateUuid;  /* the same proviso */
    const char *shareName;      /* the file system holds the share of this name */
    const char *fsName;         /* replaces volumeUuid and name by its two parts */
    const char *name;           /* the directory name; a whole volume never matches one */
    int32_t vaultlockSelector;  /* LOCALFS_NON_VAULTLOCK, LOCALFS_VAULTLOCK or LOCALFS_ANY_VAULTLOCK */
    int32_t volumeType;         /* 1 or 2: the volume's type; 3: any */
    int32_t defaultsOnly;       /* non-zero: the fixed "vaultlock" / "no-vaultlock" entries instead */
} LocalFSFilter;

/* Reads the local file systems of `volume` from the system (on cluster mode
 * only the directory `directory` when it is given). A new list of LocalFSInfo
 * (free each with freeLocalFSInfo, then the list), or NULL with `status` set.
 * A NULL volume gives an empty list. Safe from several threads. */
WBEMULDARI_API WSIList *getLocalFSInfoVREX(Filer *filer, VolumeInfo *volume, const char *directory,
                                           ULDARStatus *status);

/* New lists of copies of the cached local file systems that pass `filter`
 * (NULL: every one), or NULL with `status` set; free as above. findLocalFSInfo
 * gives the first of them (free with freeLocalFSInfo) or NULL. Both hold the
 * cache entry only while they copy; safe from several threads. */
WBEMULDARI_API WSIList *getLocalFSInfo(Filer *filer, ULDARStatus *status, const LocalFSFilter *filter);
WBEMULDARI_API LocalFSInfo *findLocalFSInfo(Filer *filer, ULDARStatus *status, const LocalFSFilter *filter);

/* A new list of copies of the cached shares that pass `filter` (NULL: all),
 * or of the two fixed shares when filter->staticOnly is 1; free each with
 * freeShareInfo, then the list. NULL with `status` set, or for a NULL filer.
 * findShareInfo gives the first of them (free with freeShareInfo) or NULL.
 * Safe from several threads. */
WBEMULDARI_API WSIList *getShareInfo(Filer *filer, const ShareFilter *filter, ULDARStatus *status);
WBEMULDARI_API ShareInfo *findShareInfo(Filer *filer, const ShareFilter *filter, ULDARStatus *status);

/* 1 when `share` lies in `fs`, else 0; 1 when either is NULL, 0 for a NULL
 * filer. `rootVolume` (NULL: the cached one) is the volume of 7-Mode paths
 * outside /vol/. */
WBEMULDARI_API int isShareInFileSystem(const ShareInfo *share, const LocalFSInfo *fs, Filer *filer,
                                       const char *rootVolume, ULDARStatus *status);

/* 1 when both domains and both users are equal without case (NULL equals
 * only NULL), else 0. */
WBEMULDARI_API int areUsernamesEqual(const char *userA, const char *domainA, const char *userB,
                                     const char *domainB);

/* A copy (free with wsifree) of the absolute path / the mount path of the
 * cached local file system named `fsName`, or NULL; failures are not reported. */
WBEMULDARI_API char *getRootNameFromLocalFSName(Filer *filer, const char *fsName);
WBEMULDARI_API char *getJunctionPathFromLocalFSName(Filer *filer, const char *fsName);

/* Splits a local-file-system name in place at its first ':': *uuid receives
 * the part before it and filter->name the part after it (left NULL when
 * nothing follows). A name without ':' sets neither. Either out-parameter may
 * be NULL. */
WBEMULDARI_API void decodeLocalFSName(char *fsName, char **uuid, LocalFSFilter *filter);

/* For a path "/vol/<volume>[/<rest>]": *volume and *rest become new texts
 * (free with wsifree; *rest NULL when nothing follows). Any other path gives
 * NULL for both. Either out-parameter may be NULL. */
WBEMULDARI_API void decodeVolDirName(const char *path, char **volume, char **rest);

/* Frees the record, its texts and its volume copy; NULL is ignored. */
WBEMULDARI_API void freeLocalFSInfo(LocalFSInfo *fs);

WBEMULDARI_END_DECLS

#endif
