// Bulk results: lookup by name, readers and release.
#include <gtest/gtest.h>

#include "dispatch/blast_results.h"
#include "wbemuldari/status.h"

namespace {

int gFreedFs = 0;
// Release callback for a result's localFileSystems entries. The count shows how often it ran, and
// wsifree pairs with the wsistrdup that made the entry.
void freeFs(void *e) {
    gFreedFs++;
    wsifree(e);
}

TEST(BlastResults, FindByNameIgnoresCaseAndReadersReturnFields) {
    WSIList *results = WSIList_new();
    VREXBlastResult *lun = newVREXBlastResult("/VOL/V1/L1");
    VREXBlastResult *vol = newVREXBlastResult("vol1");
    ASSERT_TRUE(lun && vol);
    lun->flagOrPercent = 1;
    // Larger than 32 bits can hold (4294967295), so a size cut to 32 bits on its way through the
    // reader would show.
    lun->occupiedSize = 123456789012ull;
    vol->flagOrPercent = 20;
    vol->reply = createElement("snapshots");
    vol->localFileSystems = WSIList_new();
    WSIList_append(vol->localFileSystems, wsistrdup("/vol/vol1"));
    vol->freeLocalFileSystem = freeFs;
    WSIList_append(results, lun);
    WSIList_append(results, vol);

    EXPECT_EQ(VREXBlast_findResultByName("/vol/v1/l1", results), lun);
    EXPECT_EQ(VREXBlast_findResultByName("VOL1", results), vol);
    EXPECT_EQ(VREXBlast_findResultByName("vol2", results), nullptr);
    EXPECT_EQ(VREXBlast_findResultByName("vol1", nullptr), nullptr);
    WSIList *empty = WSIList_new();
    EXPECT_EQ(VREXBlast_findResultByName("vol1", empty), nullptr);
    VREXBlast_free(empty);

    EXPECT_STREQ(VREXBlast_getLUNSerialNumber(lun), "");  // never set
    EXPECT_EQ(VREXBlast_getLUNOccupiedSize(lun), 123456789012ull);
    // Both readers return the one shared flagOrPercent field, so they must agree for either kind
    // of result: 1 for the LUN, 20 for the volume.
    for (VREXBlastResult *r : {lun, vol})
        EXPECT_EQ(VREXBlast_getReservationInfoEnabled(r), VREXBlast_getVolumePercentReserved(r));
    EXPECT_EQ(VREXBlast_getVolumePercentReserved(vol), 20);
    EXPECT_EQ(VREXBlast_getVolumeSnapshots(vol), vol->reply);
    EXPECT_EQ(VREXBlast_getVolumeSnapshots(lun), nullptr);

    // Freeing the list also frees its results, and vol's single file system entry passes through
    // freeFs exactly once.
    VREXBlast_free(results);
    EXPECT_EQ(gFreedFs, 1);
    VREXBlast_free(nullptr);
}

}  // namespace
