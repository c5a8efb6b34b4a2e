// The 7-Mode reply bundle record.
#include <gtest/gtest.h>

#include "dispatch/blast_results.h"
#include "foundation/platform.h"
#include "invoke/vrexinfo.h"

namespace {

// Follows a reply bundle through its life: a new one holds its arguments and empty results, a
// taken name passes to the caller, and the free call releases what is still inside. The callback
// serves to check that the pointer is stored.
int keepGoing(ULDARStatus *) { return 1; }

TEST(FilerVREXInfoRecord, CreateTakeAndFree) {
    ULDARStatus st = {1, nullptr};
    Filer filer{};
    FilerVREXInfo *info = newFilerVREXInfo(&filer, nullptr, 20, keepGoing, &st);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->filer, &filer);
    EXPECT_EQ(info->threadCount, 20);
    EXPECT_EQ(info->continueCheck, keepGoing);
    EXPECT_EQ(info->disks.reply, nullptr);
    EXPECT_EQ(info->volumeBulk, nullptr);

    info->rootVolumeName = wsistrdup("vol0");
    char *root = takeRootVolumeName(info);
    EXPECT_STREQ(root, "vol0");
    // The first take emptied the field, so the caller alone frees the string.
    EXPECT_EQ(takeRootVolumeName(info), nullptr);
    wsifree(root);

    // What the bundle was given is freed with it.
    info->rootVolumeName = wsistrdup("vol0");
    info->volumes.reply = createElement("results");
    // Both fields point at one tree, which the free call must release only once.
    info->volumes.array = info->volumes.reply;
    info->lunBulk = WSIList_new();
    WSIList_append(info->lunBulk, newVREXBlastResult("/vol/vol0/l1"));
    freeFilerVREXInfo(info);
    freeFilerVREXInfo(nullptr);

    // A bundle never filled frees nothing but itself.
    freeFilerVREXInfo(newFilerVREXInfo(&filer, nullptr, 1, nullptr, &st));
    EXPECT_EQ(checkStatus(&st), 0);

    // The next allocation fails; zero switches this off again.
    wsi::failAllocationAt(1);
    EXPECT_EQ(newFilerVREXInfo(&filer, nullptr, 1, nullptr, &st), nullptr);
    wsi::failAllocationAt(0);
    EXPECT_STREQ(st.message, "VREX Device Processor: Insufficient memory");
    clearULDARStatus(&st);
}

}  // namespace
