/* Adding, removing and invalidating the device cache's entries, and keeping
 * the device cache in step with changes made on a storage system,
 * without waiting for the next background refresh.
 *
 * Every update below the entry operations takes the storage system's record
 * first and a status record last. An update either patches the cached tree
 * from what the caller says or re-reads the changed objects from the storage
 * system and puts the fresh records into the tree. The change itself runs
 * under the cache's list lock, so a getter sees the tree before or after it,
 * never in between. A re-read that fails changes nothing in the tree; it and
 * a change that fails part-way (which keeps what was done) mark the entry
 * due, so that the monitor rebuilds it whole at its next pass. Failures set the
 * status and are posted as warnings under "Filer Cache: ". A NULL filer does
 * nothing; a NULL name fails the change. All are safe from several threads. */
#ifndef WBEMULDARI_CACHE_UPDATE_H
#define WBEMULDARI_CACHE_UPDATE_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/shares.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* --- Entries --------------------------------------------------------------- */

/* Adds an entry for a storage system that has none: unbuilt when build is 0
 * (the monitor is woken and builds it at once, even while it waits to send
 * "ready"); probed and built at once, with the list lock held meanwhile, when
 * build is 1, after which the system is listed once (or, when the build
 * failed, not at all). A storage system already in the cache changes nothing. Failures set the status ("Filer Cache: Filer cache is
 * not running", "Filer Cache: Insufficient memory", or the build's) and are
 * posted as warnings. filer must not be NULL. Thread-safe. */
WBEMULDARI_API void FilerCache_addEntry(const Filer *filer, int build, ULDARStatus *status);
/* Removes the storage system's entry and frees it; one that is not cached
 * changes nothing. A refresh running for it discards what it built. Failures
 * as FilerCache_addEntry. Thread-safe. */
WBEMULDARI_API void FilerCache_deleteEntry(const Filer *filer, ULDARStatus *status);
/* Marks the storage system's entry due (never refreshed) and moves it to the
 * front, and wakes the monitor, which rebuilds it at once (even while it waits
 * to send "ready"), unless a refresh of it is already running; readers keep
 * the old entry until the new one is swapped in. One that is not cached changes nothing. Failures as
 * FilerCache_addEntry. Thread-safe. */
WBEMULDARI_API void FilerCache_invalidateEntry(const Filer *filer, ULDARStatus *status);

/* --- Volumes --------------------------------------------------------------- */

/* Reads the new volume (7-Mode: with its aggregate, which it goes under;
 * cluster mode: on its own) and adds it, with its root directory on 7-Mode. */
WBEMULDARI_API void FilerCache_addVolume(Filer *filer, const char *volume, ULDARStatus *status);
/* Re-reads the volume into its node (7-Mode: its aggregate too). */
WBEMULDARI_API void FilerCache_modifyVolume(Filer *filer, const char *volume, ULDARStatus *status);
/* Removes the volume with its LUNs, file systems, shares and quotas; on
 * 7-Mode its aggregate is re-read (its free space changed). */
WBEMULDARI_API void FilerCache_deleteVolume(Filer *filer, const char *volume, ULDARStatus *status);
/* Sets the cached volume's online flag (any non-zero flag counts as 1). */
WBEMULDARI_API void FilerCache_onlineVolume(Filer *filer, const char *volume, int online,
                                            ULDARStatus *status);

/* --- LUNs ------------------------------------------------------------------ */

/* Reads the new LUN (7-Mode: with its volume and aggregate, which are
 * re-read too; cluster mode: its volume re-read) and adds it under its
 * volume, which must be cached ("Device Proccessor: Failed to find LUN
 * volume" / "Device Proccessor: Volume not found in the cache"). */
WBEMULDARI_API void FilerCache_addLUN(Filer *filer, const char *lunPath, ULDARStatus *status);
/* Re-reads the cached LUN with its volume (and, 7-Mode, its aggregate). */
WBEMULDARI_API void FilerCache_modifyLUN(Filer *filer, const char *lunPath, ULDARStatus *status);
/* Re-reads the cached LUN alone, after it was mapped or unmapped. */
WBEMULDARI_API void FilerCache_updateLUNMappingState(Filer *filer, const char *lunPath,
                                                     ULDARStatus *status);
/* Removes the LUN; its volume (7-Mode: with its aggregate) is re-read. */
WBEMULDARI_API void FilerCache_deleteLUN(Filer *filer, const char *lunPath, ULDARStatus *status);
/* Sets the cached LUN's online state to value. */
WBEMULDARI_API void FilerCache_onlineLUN(Filer *filer, const char *lunPath, int value,
                                         ULDARStatus *status);

/* --- Aggregates and disks -------------------------------------------------- */

/* Reads the aggregate and adds it without members (they come with the next
 * refresh). */
WBEMULDARI_API void FilerCache_addAggregate(Filer *filer, const char *aggregate, ULDARStatus *status);
/* Re-reads the aggregate into its node. */
WBEMULDARI_API void FilerCache_modifyAggregate(Filer *filer, const char *aggregate, ULDARStatus *status);
/* Removes the aggregate, its plexes, RAID groups and disks, and the volumes
 * it holds with everything below them. */
WBEMULDARI_API void FilerCache_deleteAggregate(Filer *filer, const char *aggregate, ULDARStatus *status);
/* Sets the cached aggregate's online flag to value. */
WBEMULDARI_API void FilerCache_onlineAggregate(Filer *filer, const char *aggregate, int value,
                                               ULDARStatus *status);
/* Renames the cached aggregate (the node's name follows). */
WBEMULDARI_API void FilerCache_renameAggregate(Filer *filer, const char *oldName, const char *newName,
                                               ULDARStatus *status);
/* Gives the cached disk the new RAID state. */
WBEMULDARI_API void FilerCache_changeDiskState(Filer *filer, const char *disk, const char *raidState,
                                               ULDARStatus *status);

/* --- Directories, shares and quotas ---------------------------------------- */

/* Reads the local file system "/vol/<volume>[/<directory>]" (directory may
 * be NULL; one leading '/' of it is dropped) and adds it under its volume; a
 * volume not in the cache changes nothing. */
WBEMULDARI_API void FilerCache_addDir(Filer *filer, const char *volume, const char *directory,
                                      ULDARStatus *status);
/* Removes the local file system of that path ("/vol/<volume>[/<dir>]") with
 * its shares; a path not in the cache changes nothing. */
WBEMULDARI_API void FilerCache_deleteDir(Filer *filer, const char *path, ULDARStatus *status);
/* Reads the share the description names (its name is set to `share` when it
 * has none; the description stays the caller's) and adds it under its file
 * system. */
WBEMULDARI_API void FilerCache_addShare(Filer *filer, const char *share, ShareInfo *description,
                                        ULDARStatus *status);
/* Removes the share the description names, then adds it again as
 * FilerCache_addShare does; failures of either step are not reported (the
 * next refresh catches up) and the status is left alone. */
WBEMULDARI_API void FilerCache_updateShare(Filer *filer, const char *share, ShareInfo *description,
                                           ULDARStatus *status);
/* Removes the share of that name; one not in the cache changes nothing.
 * `unused` is not read. */
WBEMULDARI_API void FilerCache_deleteShare(Filer *filer, const char *share, void *unused,
                                           ULDARStatus *status);
/* Reads the quotas of the volume path ("/vol/<volume>[/<qtree>]") and adds
 * them under their volumes. */
WBEMULDARI_API void FilerCache_addQuota(Filer *filer, const char *path, ULDARStatus *status);
/* FilerCache_deleteQuota, then FilerCache_addQuota with the same text;
 * failures of either step are not reported and the status is left alone. */
WBEMULDARI_API void FilerCache_modifyQuota(Filer *filer, const char *quota, ULDARStatus *status);
/* Removes the quota of that name and gives its disk limit back to the free
 * space of its volume; one not in the cache changes nothing. */
WBEMULDARI_API void FilerCache_deleteQuota(Filer *filer, const char *quota, ULDARStatus *status);

/* --- Initiator groups ------------------------------------------------------ */

/* Reads the group and adds it (7-Mode: or refreshes the one cached; cluster
 * mode: with its mapped LUNs). */
WBEMULDARI_API void FilerCache_addIGroup(Filer *filer, const char *group, ULDARStatus *status);
/* Removes the group. */
WBEMULDARI_API void FilerCache_deleteIGroup(Filer *filer, const char *group, ULDARStatus *status);
/* 7-Mode: the group's display name becomes newName and it stays findable
 * under its old name; cluster mode: both names change. */
WBEMULDARI_API void FilerCache_renameIGroup(Filer *filer, const char *oldName, const char *newName,
                                            ULDARStatus *status);
/* Adds the LUN to the group's mapped LUNs once (LUN id -1 until the next
 * refresh); removing takes the first entry of exactly that path. */
WBEMULDARI_API void FilerCache_addMappedLUNToIGroup(Filer *filer, const char *group, const char *lunPath,
                                                    ULDARStatus *status);
WBEMULDARI_API void FilerCache_removeMappedLUNFromIGroup(Filer *filer, const char *group,
                                                         const char *lunPath, ULDARStatus *status);
/* Appends the initiator (again, when it is there already); removing takes
 * the first one equal to it exactly. */
WBEMULDARI_API void FilerCache_addInitiatorToIGroup(Filer *filer, const char *group, const char *initiator,
                                                    ULDARStatus *status);
WBEMULDARI_API void FilerCache_removeInitiatorFromIGroup(Filer *filer, const char *group,
                                                         const char *initiator, ULDARStatus *status);

/* After a mapping was made on the system: with newGroup set the group is
 * added first (FilerCache_addIGroup; stops there on failure); then every LUN path of lunPaths
 * and every initiator of initiators (records whose first member is the
 * initiator's name text) is added to the group. Either list may be NULL.
 * Stops at the first failure. */
WBEMULDARI_API void updateCachedMappingInfo(Filer *filer, int newGroup, const char *group,
                                            WSIList *lunPaths, WSIList *initiators, ULDARStatus *status);
/* After a mapping was removed: with deleteGroup set only the group is
 * removed; otherwise every LUN path and initiator given is removed from it.
 * Stops at the first failure. */
WBEMULDARI_API void updateCachedUnMappingInfo(Filer *filer, int deleteGroup, const char *group,
                                              WSIList *lunPaths, WSIList *initiators, ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
