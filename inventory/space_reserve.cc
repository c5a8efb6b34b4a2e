// Raw space-reservation counters of volumes and aggregates and the space
// figures the providers report from them.
#include "inventory/space_reserve.h"

#include <string.h>


#include <wbemuldari/strutil.h>

#include "inventory/perf.h"

namespace {

// Each raw-reserve counter, the field it fills and its scale. Block counts
// come in units of 8 of the stored value; the two percentages are kept as read.
struct ReserveCounter {
    // Compared exactly with the names in the reply, and also used to build the request, so one
    // spelling serves both directions.
    const char *name;
    // A pointer to member lets one loop fill whichever field the matching row names; a new counter
    // needs only a new row.
    uint64_t RawVolumeReserveInfo::*field;
    uint64_t scale;
};
// In the order the request names them.
constexpr ReserveCounter kReserveCounters[] = {
    {"wv_fsinfo_blks_total", &RawVolumeReserveInfo::blocksTotal, 8},
    {"wv_fsinfo_blks_reserve", &RawVolumeReserveInfo::blocksReserve, 8},
    {"wv_fsinfo_blks_used", &RawVolumeReserveInfo::blocksUsed, 8},
    {"wv_fsinfo_blks_used_by_plane0", &RawVolumeReserveInfo::blocksUsedByPlane0, 8},
    {"wv_fsinfo_blks_blks_rsrv_holes", &RawVolumeReserveInfo::blocksReservedHoles, 8},
    {"wv_fsinfo_blks_blks_rsrv_overwrite", &RawVolumeReserveInfo::blocksReservedOverwrite, 8},
    {"wv_fsinfo_blks_overwrite_slider_pct", &RawVolumeReserveInfo::overwriteSliderPercent, 1},
    {"wvblk_snap_reserve", &RawVolumeReserveInfo::blocksSnapReserve, 8},
    {"wv_fsinfo_blks_snap_reserve_pct", &RawVolumeReserveInfo::snapReservePercent, 1},
};
// Must stay spelled like its row in the table: GetVolumeReserveInfo compares with it to tell a
// percentage that was read as 0 from one that never came.
constexpr const char *kSnapReservePct = "wv_fsinfo_blks_snap_reserve_pct";

// Stores one counter into its field; false when the name is none of them.
bool storeCounter(RawVolumeReserveInfo *r, const char *name, const char *value) {
    for (const ReserveCounter &c : kReserveCounters) {
        if (strcmp(name, c.name) == 0) {
            // Assigned and not added, so a counter that appears twice keeps its last value.
            r->*c.field = counterValue(value, c.scale);
            return true;
        }
    }
    // Both callers ignore this result, so a counter the table does not know is passed over without
    // an error.
    return false;
}

// The nine out-parameters, each written only when given.
void writeFigures(const RawVolumeReserveInfo &r, const SpaceFigures &f, uint64_t *out1,
                  uint64_t *out2, uint64_t *out3, uint64_t *out4, uint64_t *out5,
                  uint64_t *out7, uint64_t *out8) {
    // The two arrays pair up by position, so a new figure needs the same place in both. out6 and
    // out9 are not here because the two callers work them out by different rules.
    uint64_t *outs[] = {out1, out2, out3, out4, out5, out7, out8};
    // out1 and out3 receive a constant 0 when they are given.
    const uint64_t values[] = {0, f.overwriteHeld, 0, r.blocksSnapReserve, f.snapshotUsed,
                               f.available, r.blocksTotal};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++)
        if (outs[i]) *outs[i] = values[i];
}

}  // namespace

// Example: total 1000, reserve 100, snapshot reserve 200, used 650, of which plane0 400, holes 30,
// overwrite reserve 50 and slider 20. Usable is 900 and data space 700. Snapshots use 250 and
// spill 50 past their reserve, and 50 * 80 / 100 = 40 is held for overwrites. Held is 50 + 40 + 30
// + 400 = 520, so 520 is consumed and 180 available.
SpaceFigures deriveSpaceFigures(const RawVolumeReserveInfo &r) {
    SpaceFigures f{};
    f.usable = r.blocksTotal - r.blocksReserve;
    f.dataSpace = f.usable - r.blocksSnapReserve;
    f.snapshotUsed = r.blocksUsed - r.blocksUsedByPlane0;
    // Snapshots take data space only beyond their own reserve. The comparison also keeps the
    // unsigned difference from wrapping when they fit inside it.
    f.snapshotSpill = f.snapshotUsed > r.blocksSnapReserve ? f.snapshotUsed - r.blocksSnapReserve : 0;
    // Multiplied before it is divided: with a slider of 20, dividing 80 by 100 first would
    // truncate to 0 and lose the whole figure.
    f.overwriteHeld = r.blocksReservedOverwrite * (100 - r.overwriteSliderPercent) / 100;
    uint64_t held = f.snapshotSpill + f.overwriteHeld + r.blocksReservedHoles + r.blocksUsedByPlane0;
    // The cap keeps the next subtraction from wrapping. With 750 held in a data space of 700,
    // consumed is 700 and available 0.
    f.consumed = held < f.dataSpace ? held : f.dataSpace;
    f.available = f.dataSpace - f.consumed;
    return f;
}

extern "C" {

WBEMULDARI_API RawVolumeReserveInfo *zeroRawVolumeReserveInfo(RawVolumeReserveInfo *info) {
    if (info) *info = RawVolumeReserveInfo{};
    return info;
}

WBEMULDARI_API Element *prepareRAWVolumeReserveInfoAPI(Filer *filer, const char *volume,
                                                       ULDARStatus *status) {
    // One slot more than the table has rows, all starting as null, so the list stays
    // null-terminated when rows are added.
    const char *names[sizeof kReserveCounters / sizeof kReserveCounters[0] + 1] = {};
    size_t i = 0;
    for (const ReserveCounter &c : kReserveCounters) names[i++] = c.name;
    return preparePerfObjectGetInstances("volume", status, volume, names);
}

// Writes only the counters found in the reply; the other fields keep what info held before, so a
// caller that wants 0 for them clears it first, as zeroRawVolumeReserveInfo does. A reply without
// the volume changes neither info nor status.
WBEMULDARI_API void setRAWVolumeReserveInfoVREX(Element *reply, const char *volume,
                                                RawVolumeReserveInfo *info,
                                                ULDARStatus *status) {
    if (!volume || !info) return;
    Element *instances = getChildElement(reply, "instances");
    if (!instances) {
        setULDARStatus(status, 0, "Failed to performance instances");
        return;
    }
    IteratorPtr it(createIterator(instances));
    if (!it) {
        setULDARStatus(status, 0, "Insufficient memory");
        return;
    }
    while (Element *data = getNextElement(it.get())) {
        // An instance without a name ends the reading with an error, even if the wanted volume
        // would come later. A counter without a name, further down, is merely skipped.
        const char *name = getStringElement(data, "name");
        if (!name) {
            setULDARStatus(status, 0, "Failed to identify volume counters");
            return;
        }
        if (strCompare(name, volume) != 0) continue;
        Element *counters = getChildElement(data, "counters");
        if (!counters) {
            setULDARStatus(status, 0, "Failed to identify resuting counters");
            return;
        }
        IteratorPtr ci(createIterator(counters));
        if (!ci) {
            setULDARStatus(status, 0, "Insufficient memory");
            return;
        }
        while (Element *c = getNextElement(ci.get())) {
            const char *n = getStringElement(c, "name");
            if (n) storeCounter(info, n, getStringElement(c, "value"));
        }
    }
}

// Returns 0 only when there is no reply, and then no output is written. Once there is one the
// result is 1, even if the walk over the counters stopped early and left an error in status.
WBEMULDARI_API int GetVolumeReserveInfo(Filer *filer, const char *object, const char *instance,
                                        uint64_t *out1, uint64_t *out2, uint64_t *out3,
                                        uint64_t *out4, uint64_t *out5, uint64_t *out6,
                                        uint64_t *out7, uint64_t *out8, uint64_t *out9,
                                        ULDARStatus *status) {
    const char *names[sizeof kReserveCounters / sizeof kReserveCounters[0] + 1] = {};
    size_t i = 0;
    for (const ReserveCounter &c : kReserveCounters) names[i++] = c.name;
    ElementIterator *raw = nullptr;
    ElementPtr reply(
        perfGetObjectInstanceHelper(filer, object, names, instance, nullptr, &raw, status));
    // Takes ownership before the reply is tested, so the iterator is released on the early return
    // too. Being declared after reply, it is also destroyed before it.
    IteratorPtr it(raw);
    if (!reply) return 0;
    // Starts at zero, so a counter the system did not send enters the figures as 0.
    RawVolumeReserveInfo r{};
    bool sawPercent = false;
    const char *name = nullptr, *value = nullptr;
    // A malformed counter ends the walk; what was read before it still counts.
    while (getNextCounterInfo(it.get(), status, &name, &value)) {
        storeCounter(&r, name, value);
        sawPercent |= strcmp(name, kSnapReservePct) == 0;
    }
    SpaceFigures f = deriveSpaceFigures(r);
    writeFigures(r, f, out1, out2, out3, out4, out5, out7, out8);
    if (out6) *out6 = f.usable;
    // Left untouched when the percentage was not in the reply, so the caller's own starting value
    // shows that it is missing.
    if (out9 && sawPercent) *out9 = r.snapReservePercent;
    return 1;
}

// Works on counters that were read earlier and sends no request. Nothing here records whether the
// percentage was read, so out9 is written whenever it is given.
WBEMULDARI_API void GetTensivolumeReserveInfo(const RawVolumeReserveInfo *info, int guarantee,
                                              const char *spaceReserveKind, uint64_t *out1,
                                              uint64_t *out2, uint64_t *out3, uint64_t *out4,
                                              uint64_t *out5, uint64_t *out6, uint64_t *out7,
                                              uint64_t *out8, uint64_t *out9) {
    if (!info) return;
    const RawVolumeReserveInfo &r = *info;
    SpaceFigures f = deriveSpaceFigures(r);
    writeFigures(r, f, out1, out2, out3, out4, out5, out7, out8);
    if (out9) *out9 = r.snapReservePercent;
    // With the example figures of deriveSpaceFigures this is 520 - 30 + 250 = 740. A "volume"
    // reservation would give the usable 900 instead, and "file" 520 + 250 = 770.
    const uint64_t withoutHoles = f.consumed - r.blocksReservedHoles + f.snapshotUsed;
    const char *kind = spaceReserveKind ? spaceReserveKind : "";
    bool known = true;
    uint64_t footprint = 0;
    // Without a guarantee the kind does not matter: the footprint is the same as for "none".
    if (!guarantee || strcmp(kind, "none") == 0)
        footprint = withoutHoles;
    else if (strcmp(kind, "volume") == 0)
        footprint = f.usable;
    else if (strcmp(kind, "file") == 0)
        footprint = f.consumed + f.snapshotUsed;
    else
        known = false;
    // A guarantee with an unknown or null kind leaves out6 as it was, while the other outputs are
    // still written.
    if (known && out6) *out6 = footprint;
}

WBEMULDARI_API int getEntitySpaceData(Filer *filer, const char *instance, const char *entity,
                                      uint64_t *value, ULDARStatus *status) {
    // A match anywhere in the text counts, in lower case only; a null entity is treated as a
    // volume.
    const char *object = entity && strstr(entity, "aggr") ? "aggregate" : "volume";
    // value sits in the sixth output position, so it receives the usable space: the total less the
    // reserve.
    return GetVolumeReserveInfo(filer, object, instance, nullptr, nullptr, nullptr, nullptr,
                                nullptr, value, nullptr, nullptr, nullptr, status);
}

}  // extern "C"
