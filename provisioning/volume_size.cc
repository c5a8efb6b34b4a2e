// Sizes as the storage system takes them, and the arithmetic of growing a
// volume for its LUN.
#include "provisioning/volume_size.h"

#include <cstdio>
#include <limits>

#include "wbemuldari/provisioning.h"

namespace {

struct Unit {
    unsigned shift;
    const char *letter;
};
// Largest first: the first unit of which the size holds more than 100 wins.
constexpr Unit kUnits[] = {{40, "t"}, {30, "g"}, {20, "m"}, {10, "k"}, {0, ""}};

}  // namespace

uint64_t grownVolumeSize(uint64_t lunSize, uint64_t newLunSize, uint64_t available, uint64_t total) {
    if (newLunSize <= lunSize) return 0;
    long double growth = static_cast<long double>(newLunSize - lunSize) * 1.06L;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t g = growth >= static_cast<long double>(kMax) ? kMax : static_cast<uint64_t>(growth);
    // Need = 2g + 2(g/10), saturating: a wrapped need would shrink the volume.
    uint64_t need = g > kMax / 2 ? kMax : 2 * g;
    uint64_t tenths = 2 * (g / 10);
    need = need > kMax - tenths ? kMax : need + tenths;
    uint64_t usable = getOffsetSize(available, 0, 9, 0);
    if (need <= usable) return 0;
    uint64_t extra = need - usable;
    return total > kMax - extra ? kMax : total + extra;
}

extern "C" {

WBEMULDARI_API char *getFlexibleVolumeSizeString(uint64_t size, ULDARStatus *status) {
    const Unit *unit = kUnits;
    while (unit->shift && (size >> unit->shift) <= 100) ++unit;
    char buffer[512];
    // Exact multiples gain a unit too: the text must never name less than size.
    unsigned long long value = (size >> unit->shift) + 1;
    int n = std::snprintf(buffer, sizeof buffer, "%llu%s", value, unit->letter);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) {
        setULDARStatus(status, 0, "VolumeInfo:: Failed to format size.");
        return nullptr;
    }
    char *text = wsistrdup(buffer);
    if (!text) setULDARStatusMemory(status);
    return text;
}

WBEMULDARI_API uint64_t getOffsetSize(uint64_t value, uint64_t factor, uint64_t tenthsFactor, uint64_t addend) {
    return value * factor + (value / 10) * tenthsFactor + addend;
}

WBEMULDARI_API uint64_t getInverseOffsetSize(uint64_t total, uint64_t factor, uint64_t tenthsFactor,
                                             uint64_t addend) {
    uint64_t divisor = 10 * factor + tenthsFactor;
    // Outside its domain the inverse has no value; 0 instead of a trap.
    if (divisor == 0 || total < addend) return 0;
    return 10 * (total - addend) / divisor;
}

}  // extern "C"
