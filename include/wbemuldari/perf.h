/* Performance counters, space reservation figures, FC target port traffic and
 * SNMP reads. Counter values are read as unsigned 64-bit decimals (leading
 * white space skipped, 0 when no number can be read). The performance reads
 * use the Filer's own connection and report failures in the status record;
 * the SNMP reads take a connection handle and never touch a status record.
 * All of them are safe from several threads as long as each thread uses a
 * Filer or handle of its own. */
#ifndef WBEMULDARI_PERF_H
#define WBEMULDARI_PERF_H

#include <stdint.h>

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

#ifndef WBEMULDARI_RAW_VOLUME_RESERVE_INFO
#define WBEMULDARI_RAW_VOLUME_RESERVE_INFO
/* The raw space-reservation counters of a volume (or an aggregate). Block
 * counts hold the counter value times 8; the two percentages as read. */
typedef struct RawVolumeReserveInfo {
    uint64_t blocksTotal;
    uint64_t blocksReserve;
    uint64_t snapReservePercent;
    uint64_t blocksUsed;
    uint64_t blocksUsedByPlane0;
    uint64_t blocksReservedHoles;
    uint64_t blocksReservedOverwrite;
    uint64_t overwriteSliderPercent;
    uint64_t blocksSnapReserve;
} RawVolumeReserveInfo;
#endif

/* Performance toolkit. */

/* Asks for object (all instances when instance is NULL) with the NULL-
 * terminated counter names (all counters when NULL). Returns the reply, which
 * the caller frees with freeElement, and in *iterator (when not NULL) a cursor
 * over the first instance's counters, which the caller frees with
 * releaseIterator before the reply; *timestamp (may be NULL) gets the reply's
 * timestamp. NULL on failure, with the status set. */
WBEMULDARI_API Element *perfGetObjectInstanceHelper(Filer *filer, const char *object,
                                                    const char **counters, const char *instance,
                                                    uint64_t *timestamp,
                                                    ElementIterator **iterator,
                                                    ULDARStatus *status);
/* One counter of one LUN (instance: the path, then "-" and suffix when suffix
 * is not NULL), of one aggregate, volume or disk. *value gets the counter's
 * value as read (the last one of that name wins; untouched when none came
 * back); *timestamp may be NULL. 1 on success; 0 when counter is NULL or on
 * failure (status set). */
WBEMULDARI_API int perfGetObjectInstanceLUN(Filer *filer, const char *lunPath, const char *suffix,
                                            const char *counter, uint64_t *value,
                                            uint64_t *timestamp, ULDARStatus *status);
WBEMULDARI_API int perfGetObjectInstanceAGGR(Filer *filer, const char *counter,
                                             const char *instance, uint64_t *value,
                                             uint64_t *timestamp, ULDARStatus *status);
WBEMULDARI_API int perfGetObjectInstanceVOL(Filer *filer, const char *counter,
                                            const char *instance, uint64_t *value,
                                            uint64_t *timestamp, ULDARStatus *status);
WBEMULDARI_API int perfGetObjectInstanceDisk(Filer *filer, const char *counter,
                                             const char *instance, uint64_t *value,
                                             uint64_t *timestamp, ULDARStatus *status);
/* Adds 8 times the value of every counter named counter, over all instances
 * of object, to *value (wrapping). 1, or 0 with the status set. */
WBEMULDARI_API int perfGetCounter(Filer *filer, const char *object, const char *counter,
                                  uint64_t *value, uint64_t *timestamp, ULDARStatus *status);
/* The value of the last counter of one "instance-data" element whose name
 * equals counter without case; 0 when there is none. */
WBEMULDARI_API uint64_t getPerfCounterValue(Element *instanceData, const char *counter,
                                            ULDARStatus *status);

/* Space reservation. */

/* Sets all nine values to 0 and returns the record (NULL is ignored). */
WBEMULDARI_API RawVolumeReserveInfo *zeroRawVolumeReserveInfo(RawVolumeReserveInfo *info);
/* The request for the nine raw-reserve counters of object "volume", for one
 * volume (all when volume is NULL); the caller frees it with freeElement.
 * filer is not used. On lack of memory the status is set. */
WBEMULDARI_API Element *prepareRAWVolumeReserveInfoAPI(Filer *filer, const char *volume,
                                                       ULDARStatus *status);
/* Fills info from the counters of every instance of reply named volume
 * (without case); fields with no counter stay as they were. Nothing happens
 * when volume is NULL. */
WBEMULDARI_API void setRAWVolumeReserveInfoVREX(Element *reply, const char *volume,
                                                RawVolumeReserveInfo *info,
                                                ULDARStatus *status);
/* Reads the raw-reserve counters of one instance of object ("volume" or
 * "aggregate") and writes the nine figures (any out-parameter may be NULL):
 * 0, overwrite held, 0, snapshot reserve, snapshot used, footprint (usable),
 * available, total, snapshot reserve percentage (left unwritten when that
 * counter is missing). 1 on success; 0 with the status set and nothing
 * written when the request fails. */
WBEMULDARI_API int GetVolumeReserveInfo(Filer *filer, const char *object, const char *instance,
                                        uint64_t *out1, uint64_t *out2, uint64_t *out3,
                                        uint64_t *out4, uint64_t *out5, uint64_t *out6,
                                        uint64_t *out7, uint64_t *out8, uint64_t *out9,
                                        ULDARStatus *status);
/* The same nine figures from a record, with the footprint chosen by the space
 * guarantee flag and kind ("volume", "file", "none"); with the flag set and
 * any other kind the footprint is left unwritten. */
WBEMULDARI_API void GetTensivolumeReserveInfo(const RawVolumeReserveInfo *info, int guarantee,
                                              const char *spaceReserveKind, uint64_t *out1,
                                              uint64_t *out2, uint64_t *out3, uint64_t *out4,
                                              uint64_t *out5, uint64_t *out6, uint64_t *out7,
                                              uint64_t *out8, uint64_t *out9);
/* The usable space of an aggregate (entity contains "aggr") or a volume named
 * instance, into *value. 1, or 0 with the status set. */
WBEMULDARI_API int getEntitySpaceData(Filer *filer, const char *instance, const char *entity,
                                      uint64_t *value, ULDARStatus *status);
/* FC target traffic: operations, data read, data written, partner read and
 * write operations, summed over the "fcp" object (out-parameters may be
 * NULL). 1, or 0 with the status set. */
WBEMULDARI_API int getFCTargetPortInfo(Filer *filer, uint64_t *ops, uint64_t *readData,
                                       uint64_t *writeData, uint64_t *partnerReadOps,
                                       uint64_t *partnerWriteOps, ULDARStatus *status);

/* SNMP reads. A value handed out is a new text, freed with wsifree. */

/* 1 when "value" came back for oid (a copy goes to *value when value is not
 * NULL), else 0. */
WBEMULDARI_API int getObjectID(ServerInfo *server, const char *oid, char **value);
/* As getObjectID for base "." index, and for base "." first "." second. */
WBEMULDARI_API int getObjectID1(ServerInfo *server, const char *base, unsigned int index,
                                char **value);
WBEMULDARI_API int getObjectID2(ServerInfo *server, const char *base, int first, int second,
                                char **value);
/* 1 with the value read as an unsigned 64-bit decimal (0 when it is not a
 * number), else 0 with *value untouched. */
WBEMULDARI_API int getUINT64ByOID(ServerInfo *server, const char *oid, uint64_t *value);
WBEMULDARI_API int getUINT64ByOID1(ServerInfo *server, const char *base, unsigned int index,
                                   uint64_t *value);
/* Walks the table below base with get-next and appends every value text to
 * out (the texts belong to the list's owner, freed with wsifree). A failed
 * step, or an answer that does not follow the identifier asked for in the
 * agent's order (a walk that turns back or cycles), stops the walk with the
 * status set; the values read so far stay. */
WBEMULDARI_API void getNextObjectIDValues(ULDARStatus *status, ServerInfo *server,
                                          const char *base, WSIList *out);
/* 1 when the storage system names its node, else 0. */
WBEMULDARI_API int getNumNodes(ServerInfo *server);
/* The number of iSCSI portals: consecutive indexes from 1 that have a value. */
WBEMULDARI_API int getNumPortals(ServerInfo *server);

WBEMULDARI_END_DECLS

#endif
