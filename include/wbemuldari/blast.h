/* Results of a bulk run: one record per object (a LUN or a volume), kept in a
 * list in the order the results were finished, and found by name. */
#ifndef WBEMULDARI_BLAST_H
#define WBEMULDARI_BLAST_H

#include <stdint.h>

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>
#include <wbemuldari/list.h>

WBEMULDARI_BEGIN_DECLS

/* Length of the serial number buffer, terminating zero included. */
#define VREXBLAST_SERIAL_SIZE 80

struct VolumeInfo;

/* One object's result. */
typedef struct VREXBlastResult {
    char *name;                             /* owned: a LUN path or a volume name */
    struct VolumeInfo *volume;              /* borrowed: the cached volume a job reads */
    char serialNumber[VREXBLAST_SERIAL_SIZE]; /* LUN serial number, zero-terminated */
    int32_t flagOrPercent;                  /* reservation enabled, or snapshot reserve % */
    uint64_t occupiedSize;                  /* LUN occupied size */
    Element *reply;                         /* owned: a kept API reply, or NULL */
    WSIList *localFileSystems;              /* owned: the volume's file-system records */
    WSIListFreeFunc freeLocalFileSystem;    /* frees one record of that list */
} VREXBlastResult;

/* The first result (from the front) whose name equals name without regard to
 * case; NULL when none matches or either argument is NULL. The result stays
 * owned by the list. Reads only: safe while no thread changes the list. */
WBEMULDARI_API VREXBlastResult *VREXBlast_findResultByName(const char *name,
                                                           const WSIList *results);
/* The serial number text ("" when never set), owned by the result; "" for NULL. */
WBEMULDARI_API const char *VREXBlast_getLUNSerialNumber(const VREXBlastResult *result);
/* The occupied size; 0 for NULL. */
WBEMULDARI_API uint64_t VREXBlast_getLUNOccupiedSize(const VREXBlastResult *result);
/* The flag-or-percent field, under its two names; 0 for NULL. */
WBEMULDARI_API int32_t VREXBlast_getReservationInfoEnabled(const VREXBlastResult *result);
WBEMULDARI_API int32_t VREXBlast_getVolumePercentReserved(const VREXBlastResult *result);
/* The kept reply, still owned by the result (do not free it); NULL for NULL. */
WBEMULDARI_API Element *VREXBlast_getVolumeSnapshots(const VREXBlastResult *result);
/* Frees every result of the list (name, kept reply, file-system list with its
 * free function) and the list; NULL is ignored. */
WBEMULDARI_API void VREXBlast_free(WSIList *results);

WBEMULDARI_END_DECLS

#endif
