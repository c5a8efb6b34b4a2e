/* Snapshots: the cluster-mode listing of every snapshot (or one volume's), the
 * hand-over of one volume's snapshots out of such a list, and the provider
 * query over the cached volumes. The SnapshotInfo record and its copy and free
 * operations are declared in volumes.h. */
#ifndef WBEMULDARI_SNAPSHOTS_H
#define WBEMULDARI_SNAPSHOTS_H

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>
#include <wbemuldari/volumes.h>

WBEMULDARI_BEGIN_DECLS

/* Pages through "snapshot-get-iter" on the filer's connection: the snapshots
 * of the volume named `volumeName`, or of the volume with this provenance
 * uuid, or (both NULL) every snapshot of the system. Returns a new list of
 * SnapshotInfo (free with freeSnapshotInfoList) even after a failure, which
 * then sits in `status` with what was read before it; NULL only when the list
 * itself cannot be made. Safe from several threads. */
WBEMULDARI_API WSIList *getSnapshotInfoVREXCMode(Filer *filer, const char *volumeName,
                                                 const char *provenanceUuid, ULDARStatus *status);

/* Moves out of `source`, in order, every snapshot whose volumeName equals
 * `volumeName` or else whose volumeProvenanceUuid equals `volumeUuid` (exact
 * comparisons; a NULL filter tests nothing) into a new list (free with
 * freeSnapshotInfoList). NULL when both filters are NULL (source untouched) or
 * memory runs out (status set). Not safe on one source from several threads. */
WBEMULDARI_API WSIList *removeSnapshotsFromList(WSIList *source, const char *volumeName,
                                                const char *volumeUuid, ULDARStatus *status);

/* Appends to `out` copies (free with freeSnapshotInfo) of the snapshots of
 * every cached volume whose name matches `volumeFilter` (NULL = any, without
 * case) and whose state is exactly "online". A failure sits in `status`.
 * Safe from several threads. */
WBEMULDARI_API void getSnapshotInfo(ULDARStatus *status, Filer *filer, const char *volumeFilter,
                                    WSIList *out);

WBEMULDARI_END_DECLS

#endif
