/* File shares: CIFS shares with their access lists and NFS exports, the
 * listing that reads them from a storage system of either family, the split of
 * a domain\user text, and the file share instance identifiers. The queries on
 * the cached shares are declared in filesystems.h. */
#ifndef WBEMULDARI_SHARES_H
#define WBEMULDARI_SHARES_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Declared in full by the cache header. */
typedef struct FilerDeviceLists FilerDeviceLists;

#define SHARE_PROTOCOL_CIFS 1
#define SHARE_PROTOCOL_NFS 2
#define SHARE_PROTOCOL_ANY 3

/* Access levels of an access entry. */
#define ACL_NO_ACCESS 0
#define ACL_READ 1
#define ACL_CHANGE 2
#define ACL_FULL_CONTROL 3

/* One access entry; texts owned (wsistrdup). */
typedef struct ACLInfo {
    char *user;           /* the user or group name; never NULL in a listed entry */
    char *domain;         /* may be NULL */
    int32_t accessLevel;  /* ACL_NO_ACCESS .. ACL_FULL_CONTROL */
} ACLInfo;

/* One share; texts and the list owned by the record. */
typedef struct ShareInfo {
    int32_t protocol;  /* SHARE_PROTOCOL_CIFS or SHARE_PROTOCOL_NFS */
    char *name;        /* CIFS: the share name; NFS: the export path. Never NULL */
    char *path;        /* CIFS: the shared directory (may be NULL on 7-Mode); NFS: the export path */
    WSIList *acls;     /* of ACLInfo, in the order read; empty for NFS; never NULL */
} ShareInfo;

/* The query record of the listings and of getShareInfo / findShareInfo. A NULL
 * text or a 0 sets no condition; texts are borrowed from the caller. */
typedef struct ShareFilter {
    int32_t protocol;          /* 1 CIFS only, 2 NFS only, anything else both */
    const char *path;          /* the share's path equals it exactly */
    const char *volumeUuid;    /* uuid of the volume of the share's local file system */
    uint32_t reserved;         /* not read; pass 0 */
    const char *name;          /* the share's name equals it exactly; also narrows listings */
    const char *aclUser;       /* with aclDomain: some access entry is this user ... */
    const char *aclDomain;     /* ... in this domain (without case; NULL matches only NULL) */
    const char *localFSName;   /* the share lies in the local file system of this name */
    int32_t staticOnly;        /* 1: only the two fixed shares, nothing read */
} ShareFilter;

/* Reads the shares of the storage system: CIFS shares with their access lists
 * and, on 7-Mode, the NFS exports, as `filter` asks (NULL = everything). `lists`
 * supplies the cached root volume name a cluster-mode listing needs. Returns a
 * new list of ShareInfo (free with the list's records through freeShareInfo),
 * or NULL with `status` set. Safe from several threads for different filers. */
WBEMULDARI_API WSIList *getShareInfosVREX(Filer *filer, const ShareFilter *filter,
                                          FilerDeviceLists *lists, ULDARStatus *status);

/* Splits "domain\user" (leading backslashes skipped): *domain and *user become
 * new texts (free with wsifree; *user is NULL when nothing follows the
 * backslash). Without a backslash *user is a copy of the whole text and *domain
 * is not written. NULL out-parameters are not written. Fails with "Invalid
 * parameters" for a NULL text and "Invalid username" for one holding ':'. */
WBEMULDARI_API void parseACLUserName(const char *text, char **user, char **domain,
                                     ULDARStatus *status);

/* "ULDAR:<id>:cifs:<path>:(<name>)" ("nfs" for an NFS share) for the system
 * identifier *systemId (a Filer pointer may be passed, its first member being
 * that text). A new text freed with wsifree, or NULL when an argument is NULL or
 * memory runs out. */
WBEMULDARI_API char *encodeFileShareID(char *const *systemId, const ShareInfo *share);

/* Splits an identifier made by encodeFileShareID in place: *systemId, *path and
 * *name point into `id`, *protocol is 1 or 2. `ignored` is not read. Each
 * out-parameter may be NULL. Fails with "Unable to isolate share protocol in
 * 'InstanceID'" when a piece is missing or malformed (then nothing is written),
 * or with the instance identifier's own texts. */
WBEMULDARI_API void decodeFileShareID(char *id, char **systemId, void *ignored,
                                      int32_t *protocol, char **path, char **name,
                                      ULDARStatus *status);

/* Free one record with its texts (and, for a share, its access list); NULL is
 * ignored. */
WBEMULDARI_API void freeShareInfo(ShareInfo *share);
WBEMULDARI_API void freeACLInfo(ACLInfo *acl);

WBEMULDARI_END_DECLS

#endif
