// The size text a storage system is sent, the offset arithmetic, and the
// growth rule for a volume that holds a growing LUN.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "provisioning/volume_size.h"
#include "wbemuldari/provisioning.h"

namespace {

constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;

std::string sizeText(uint64_t size) {
    ULDARStatus st{1, nullptr};
    char *t = getFlexibleVolumeSizeString(size, &st);
    EXPECT_EQ(checkStatus(&st), 0);
    std::string out = t ? t : "(null)";
    wsifree(t);
    return out;
}

TEST(VolumeSizeText, LargestUnitHeldMoreThanAHundredTimesPlusOne) {
    const struct {
        uint64_t size;
        const char *text;
    } cases[] = {
        {0, "1"},
        {50, "51"},
        {100 * KiB, "102401"},           // exactly 100 KiB is not above 100 KiB
        {100 * KiB + 1023, "103424"},    // still (S>>10) = 100
        {101 * KiB, "102k"},
        {100 * MiB, "102401k"},
        {101 * MiB - 1, "103424k"},
        {101 * MiB, "102m"},
        {100 * GiB, "102401m"},
        {101 * GiB, "102g"},
        {200 * GiB, "201g"},
        {100 * TiB, "102401g"},
        {101 * TiB, "102t"},
        {128 * TiB, "129t"},
        {UINT64_MAX, "16777216t"},
    };
    for (const auto &c : cases) EXPECT_EQ(sizeText(c.size), c.text) << c.size;
}

TEST(VolumeSizeText, NeverNamesLessThanTheSize) {
    for (uint64_t s : {uint64_t{1}, 99 * KiB + 7, 150 * MiB + 3, 7 * TiB + 5, 300 * TiB}) {
        std::string t = sizeText(s);
        uint64_t unit = 1;
        switch (t.back()) {
        case 't': unit = TiB; break;
        case 'g': unit = GiB; break;
        case 'm': unit = MiB; break;
        case 'k': unit = KiB; break;
        }
        EXPECT_GT(std::stoull(t) * unit, s) << t;
    }
}

TEST(OffsetSize, ForwardAndInverse) {
    EXPECT_EQ(getOffsetSize(25, 1, 1, 0), 27u);
    EXPECT_EQ(getInverseOffsetSize(27, 1, 1, 0), 24u);
    EXPECT_EQ(getOffsetSize(1000, 0, 9, 5), 905u);
    EXPECT_EQ(getInverseOffsetSize(905, 0, 9, 5), 1000u);
    EXPECT_EQ(getOffsetSize(UINT64_MAX, 2, 0, 3), 1u);  // wraps
    // Outside the inverse's domain: 0, not a trap.
    EXPECT_EQ(getInverseOffsetSize(10, 0, 0, 0), 0u);
    EXPECT_EQ(getInverseOffsetSize(10, 1, 1, 11), 0u);
}

TEST(GrowthRule, NeedAgainstNineTenthsOfTheFreeSpace) {
    auto expected = [](uint64_t lun, uint64_t grown, uint64_t avail, uint64_t total) {
        uint64_t g = static_cast<uint64_t>(static_cast<double>(grown - lun) * 1.06);
        uint64_t need = 2 * g + 2 * (g / 10), usable = 9 * (avail / 10);
        return need <= usable ? 0 : total + need - usable;
    };
    // The 10 GiB LUN grown to 20 GiB in a 50 GiB volume with 5 GiB free.
    uint64_t grown = grownVolumeSize(10 * GiB, 20 * GiB, 5 * GiB, 50 * GiB);
    EXPECT_EQ(grown, expected(10 * GiB, 20 * GiB, 5 * GiB, 50 * GiB));
    EXPECT_NEAR(static_cast<double>(grown) / GiB, 68.8, 0.05);
    EXPECT_EQ(sizeText(grown).back(), 'm');

    EXPECT_EQ(grownVolumeSize(10 * GiB, 10 * GiB, 0, 50 * GiB), 0u);  // not larger
    EXPECT_EQ(grownVolumeSize(10 * GiB, 5 * GiB, 0, 50 * GiB), 0u);   // smaller
    EXPECT_EQ(grownVolumeSize(10 * GiB, 11 * GiB, 100 * GiB, 200 * GiB), 0u);  // free space covers it
    // Just covered and just not: need = 2g + 2(g/10) with g = 1.06 * growth.
    uint64_t g = 1060, need = 2 * g + 2 * (g / 10);
    uint64_t availCovering = (need + 8) / 9 * 10;
    EXPECT_EQ(grownVolumeSize(0, 1000, availCovering, 5000), 0u);
    EXPECT_EQ(grownVolumeSize(0, 1000, availCovering - 10, 5000), 5000 + need - 9 * (availCovering / 10 - 1));
    // Sizes beyond 64 bits saturate instead of wrapping to a small volume.
    EXPECT_EQ(grownVolumeSize(0, UINT64_MAX, 0, 10), UINT64_MAX);
}

}  // namespace
