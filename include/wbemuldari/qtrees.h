/* Qtrees of a storage system's volumes, read straight from the system. */
#ifndef WBEMULDARI_QTREES_H
#define WBEMULDARI_QTREES_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* One qtree; every text owned (wsistrdup) and possibly NULL. */
typedef struct QTreeInfo {
    int32_t id;
    char *oplocks;
    char *qtree;          /* "" for a volume's own qtree 0 */
    char *securityStyle;
    char *status;
    char *volume;
} QTreeInfo;

/* Appends to `out`, in reply order, one new QTreeInfo (free with freeQTree,
 * or the list with freeQTreeInfo) per qtree of the volume named `volumeName`
 * (NULL = every volume). A failure sits in `status`; what was appended before
 * stays. Safe from several threads for different lists. */
WBEMULDARI_API void getQTreeInfo(ULDARStatus *status, Filer *filer, const char *volumeName, WSIList *out);

/* Free one record, or a list with every record in it; NULL is ignored. */
WBEMULDARI_API void freeQTree(QTreeInfo *qtree);
WBEMULDARI_API void freeQTreeInfo(WSIList *qtrees);

WBEMULDARI_END_DECLS

#endif
