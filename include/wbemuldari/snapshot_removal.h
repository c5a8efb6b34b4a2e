/* Deleting snapshots: a named snapshot of a volume, or the snapshot that backs
 * a LUN clone. Deleting never touches the device cache; the cached snapshot
 * lists catch up at the next refresh. */
#ifndef WBEMULDARI_SNAPSHOT_REMOVAL_H
#define WBEMULDARI_SNAPSHOT_REMOVAL_H

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Deletes the snapshot `snapshot` of the volume `volume` through the filer's
 * own connection ("snapshot-delete"). A refusal sets status (checkStatus gives
 * 1) to the system's failure text; a request that cannot be built (also a NULL
 * name) sets "Insufficient memory". filer must not be NULL (that sets
 * status). Blocks for one API call; safe from several threads. */
WBEMULDARI_API void deleteSnapshot(Filer *filer, const char *volume, const char *snapshot,
                                   ULDARStatus *status);

/* Deletes the snapshot backing the mapped LUN at `lunPath`, as the cache knows
 * the LUN. A LUN that is not cached or not mapped is no failure: nothing is
 * deleted. A backing-snapshot path not of the form
 * /vol/<volume>/.snapshot/<snapshot>[/...] (also none at all) sets status with
 * the decoding failure and deletes nothing. Blocks for one API call; safe
 * from several threads. */
WBEMULDARI_API void deleteBackingSnapshot(Filer *filer, const char *lunPath, ULDARStatus *status);
/* (A NULL lunPath sets status and deletes nothing.) */

WBEMULDARI_END_DECLS

#endif
