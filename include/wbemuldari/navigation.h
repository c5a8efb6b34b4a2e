/* Navigation over the cached disk -> RAID group -> plex -> aggregate hierarchy
 * of a 7-Mode storage system, by name alone and without any call to the
 * system. Every call holds the storage system's cache entry (the cache's one
 * list lock) from its lookup to its end, so its answer comes from one state of
 * the entry; it is safe from several threads. Names compare without case, a
 * NULL filter passes everything, and deleted devices are never seen. A
 * cluster-mode system has none of these levels: every answer is empty, NULL
 * or 0. Names that are not cached are no failure. Strings handed out are owned
 * by the caller and freed with wsifree; lists of names are freed with
 * WSIList_free(list, wsifree). A failed lock of the entry sets the status and
 * returns at once; filer must not be NULL (that sets the status). */
#ifndef WBEMULDARI_NAVIGATION_H
#define WBEMULDARI_NAVIGATION_H

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* A new list of disk names. With all three filters NULL: every cached disk,
 * spares and others without a RAID group included. Otherwise only disks in a
 * RAID group whose name passes raidFilter, whose plex's name passes plexFilter
 * and whose aggregate's uuid passes aggregateUuidFilter. NULL only when the
 * list itself cannot be made; on a later failure ("Insufficient memory") the
 * names gathered so far stay in it. */
WBEMULDARI_API WSIList *getAllDiskNames(ULDARStatus *status, const Filer *filer,
                                        const char *aggregateUuidFilter, const char *plexFilter,
                                        const char *raidFilter);

/* Appends to out (which must not be NULL) a copy of the name of every RAID
 * group whose name passes raidFilter and whose plex's name passes plexFilter. */
WBEMULDARI_API void getAllRAIDNames(ULDARStatus *status, const Filer *filer, const char *plexFilter,
                                    const char *raidFilter, WSIList *out);

/* Appends the name of every plex whose name passes plexFilter, whose
 * aggregate's name or uuid passes aggregateFilter and, when raidName is not
 * NULL, that holds a RAID group of that name. */
WBEMULDARI_API void getAllPlexNames(ULDARStatus *status, const Filer *filer,
                                    const char *aggregateFilter, const char *plexFilter,
                                    const char *raidName, WSIList *out);

/* Appends the names of the plexes of the first aggregate whose name or uuid
 * passes aggregateFilter (the first aggregate when it is NULL). */
WBEMULDARI_API void getAllPlexNamesInAggregate(ULDARStatus *status, const Filer *filer,
                                               const char *aggregateFilter, WSIList *out);

/* Appends the names of the RAID groups of the plex named plexName; nothing
 * when there is no such plex. */
WBEMULDARI_API void getAllRAIDNamesInPlex(ULDARStatus *status, const Filer *filer,
                                          const char *plexName, WSIList *out);

/* A copy of the uuid of the aggregate above the disk; NULL without failure
 * when the disk is not cached or is in no RAID group. A RAID group with no
 * plex above it fails with "FilerNav: Plex without parent detected". */
WBEMULDARI_API char *getAggregateUUIDFromDiskName(ULDARStatus *status, const Filer *filer,
                                                  const char *diskName);

/* A copy of the name of the disk's RAID group; NULL when there is none. */
WBEMULDARI_API char *getRAIDFromDiskName(ULDARStatus *status, const Filer *filer,
                                         const char *diskName);

/* A copy of the name of the RAID group's plex; NULL when it is not cached. */
WBEMULDARI_API char *getPlexFromRAIDName(ULDARStatus *status, const Filer *filer,
                                         const char *raidName);

/* A copy of the uuid of the plex's aggregate; NULL when it is not cached. */
WBEMULDARI_API char *getAggregateUUIDFromPlexName(ULDARStatus *status, const Filer *filer,
                                                  const char *plexName);

/* 1 when a RAID group / plex of that name is cached, else 0 (also on failure). */
WBEMULDARI_API int doesRAIDExist(ULDARStatus *status, const Filer *filer, const char *raidName);
WBEMULDARI_API int doesPlexExist(ULDARStatus *status, const Filer *filer, const char *plexName);

WBEMULDARI_END_DECLS

#endif
