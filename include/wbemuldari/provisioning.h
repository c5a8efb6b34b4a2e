/* Volume provisioning: creating and resizing flexible volumes, growing the
 * volume of a LUN that is about to grow, and the size arithmetic behind them.
 * After a change the storage system accepted, the device cache is brought in
 * step; a failure there never fails the change (the next refresh catches up). */
#ifndef WBEMULDARI_PROVISIONING_H
#define WBEMULDARI_PROVISIONING_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/status.h>
#include <wbemuldari/volumes.h>

WBEMULDARI_BEGIN_DECLS

/* Results of growLUNFlexibleVolume. */
#define GROW_LUN_DONE 4
#define GROW_LUN_NOT_CACHED 5
/* Growth kind of growLUNFlexibleVolume that doubles the LUN's current size. */
#define GROW_LUN_DOUBLE 2

/* Creates flexible volume `name` of at least `size` bytes in aggregate
 * `aggregate` with space-reserve kind `spaceReserve` (sent unchanged, e.g.
 * "none" or "volume"), over a connection of its own that is closed again;
 * then adds it to the cache and switches its automatic growth on (failures of
 * those two steps are only logged as warnings). Failures set `status`. No
 * argument may be NULL except that a NULL filer or text fails. Safe from
 * several threads. */
WBEMULDARI_API void createFlexibleVolume(Filer *filer, const char *name, uint64_t size,
                                         const char *aggregate, const char *spaceReserve,
                                         ULDARStatus *status);

/* Resizes the flexible volume named by volume->name to at least `size` bytes
 * on the filer's own connection, then refreshes that volume in the cache.
 * `ignored` has no meaning. Failures set `status`; a NULL volume, name or
 * filer fails. Safe from several threads. */
WBEMULDARI_API void changeFlexibleVolumeSize(int ignored, VolumeInfo *volume, Filer *filer,
                                             uint64_t size, ULDARStatus *status);

/* Makes the volume of the cached LUN at `lunPath` large enough for the LUN to
 * grow to `newSize` bytes (to twice its current size when growthKind is
 * GROW_LUN_DOUBLE), resizing it only when nine tenths of its free space does
 * not cover the growth. Returns GROW_LUN_NOT_CACHED (5) when the LUN is not in
 * the cache, else GROW_LUN_DONE (4), success or not: `status` tells.
 * `ignored` is passed on to changeFlexibleVolumeSize. Safe from several
 * threads. */
WBEMULDARI_API int growLUNFlexibleVolume(int ignored, Filer *filer, const char *lunPath,
                                         int growthKind, uint64_t newSize, ULDARStatus *status);

/* The text a storage system takes for a size of `size` bytes: one more than
 * the size in the largest of t, g, m, k (1024-based) of which it holds more
 * than 100, so it never names less than `size`. A new text the caller frees
 * with wsifree, or NULL with `status` set. Safe from several threads. */
WBEMULDARI_API char *getFlexibleVolumeSizeString(uint64_t size, ULDARStatus *status);

/* value*factor + (value/10)*tenthsFactor + addend in wrapping 64-bit
 * arithmetic (value/10 truncated). */
WBEMULDARI_API uint64_t getOffsetSize(uint64_t value, uint64_t factor, uint64_t tenthsFactor,
                                      uint64_t addend);
/* (10*(total - addend)) / (10*factor + tenthsFactor), truncated: the value
 * getOffsetSize would have had to be given (up to the truncated tenth).
 * 0 when the divisor is 0 or total < addend. */
WBEMULDARI_API uint64_t getInverseOffsetSize(uint64_t total, uint64_t factor,
                                             uint64_t tenthsFactor, uint64_t addend);

WBEMULDARI_END_DECLS

#endif
