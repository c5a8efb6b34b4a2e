// What the share listings of both families, and the cache queries on shares,
// share inside the library.
#pragma once

#include "wbemuldari/element.h"
#include "wbemuldari/server.h"
#include "wbemuldari/shares.h"

namespace inv {

// A new share with an empty access list and copies of the texts; NULL when
// memory runs out or name is NULL.
ShareInfo *newShare(int32_t protocol, const char *name, const char *path);

// Appends a new share to out; "Insufficient memory" naming `function` when the
// name is missing or memory runs out.
void addShare(WSIList *out, int32_t protocol, const char *name, const char *path,
              ULDARStatus *status, const char *function);

// A deep copy (texts and access entries), or NULL.
ShareInfo *copyShareInfo(const ShareInfo *share);
void freeShareElement(void *share);
void *copyShareElement(const void *share);

// The share of the list named exactly `name`, or NULL.
ShareInfo *findListedShare(WSIList *shares, const char *name);

// The access level of a rights text (without case), or -1 for a text the
// system's table does not list.
int32_t accessLevelOf(const char *rights);

// Adds {user, domain, level of rights} to the share's access list. A rights
// text without a level, or a NULL user, adds nothing; a failed append sets
// "Insufficient memory".
void addACLToShareInfo(const char *domain, const char *user, ULDARStatus *status, ShareInfo *share,
                       const char *rights);

// Splits user text and adds the entry; stops at the split's failure.
void addSplitACL(const char *userText, const char *rights, ShareInfo *share, ULDARStatus *status);

// 7-Mode steps, each appending to (or completing) `shares`.
void getCIFSShares7(ServerInfo *server, const ShareFilter *filter, WSIList *shares, ULDARStatus *status);
void getShareACLInfos7(ServerInfo *server, const ShareFilter *filter, WSIList *shares, ULDARStatus *status);
void getNFSShareNames(ServerInfo *server, const ShareFilter *filter, WSIList *shares, ULDARStatus *status);
// The console table of "cifs shares": share lines with their indented access
// lines below them.
void processACLCliResult(const char *text, WSIList *shares, ULDARStatus *status);

// Cluster-mode steps.
void getCIFSSharesCMode(ServerInfo *server, const ShareFilter *filter, const char *rootVolume,
                        WSIList *shares, ULDARStatus *status);
void getShareACLInfosVREXCMode(ServerInfo *server, const ShareFilter *filter, WSIList *shares,
                               ULDARStatus *status);

// The whole listing, given the cached root volume name instead of the lists.
WSIList *listShares(Filer *filer, const ShareFilter *filter, const char *rootVolume, ULDARStatus *status);

}  // namespace inv
