// System information, failover and CIFS server records.
#include <gtest/gtest.h>

#include "foundation/platform.h"
#include "inventory/sysinfo_records.h"
#include "registry/filer.h"

namespace {

TEST(SysInfoRecords, EmptyFormsAndCopies) {
    ULDARStatus st = {1, nullptr};
    Filer *f = createFiler(&st, "F1", "H1", "root", "secret", "443", "0", "0", "0");
    ASSERT_NE(f, nullptr);
    ULDARSysInfo *info = getULDARSysInfoEmpty(f, &st);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->isRunning, 0);
    for (const char *t : {info->systemModel, info->systemRevision, info->systemName,
                          info->serialNumber, info->productType})
        EXPECT_STREQ(t, "unknown");
    EXPECT_STREQ(info->systemId, "F1");
    EXPECT_STREQ(info->hostName, "H1");
    // The port was given to createFiler as the text "443" and is held here as a number.
    EXPECT_EQ(info->port, 443);
    // The addresses must differ because the record and the filer are freed separately.
    EXPECT_NE(info->systemId, f->systemId);

    // A copy is deep, and null texts stay null.
    wsifree(info->productType);
    info->productType = nullptr;
    ULDARSysInfo *copy = copyULDARSysInfo(info);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->systemModel, info->systemModel);
    EXPECT_STREQ(copy->systemModel, "unknown");
    EXPECT_EQ(copy->productType, nullptr);
    EXPECT_EQ(copy->port, 443);
    freeULDARSysInfo(copy);
    freeULDARSysInfo(info);

    CFStatus *cf = getCFStatusEmpty(&st);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(cf->isEnabled, 0);
    // The empty form says "ERROR", whereas newCFStatus given a null state falls back to "Unknown".
    EXPECT_STREQ(cf->state, "ERROR");
    freeCFStatus(cf);
    cf = newCFStatus(1, nullptr);
    EXPECT_STREQ(cf->state, "Unknown");
    freeCFStatus(cf);

    CIFSServerInfo *cifs = newCIFSServerInfo(&st);
    ASSERT_NE(cifs, nullptr);
    EXPECT_EQ(cifs->status, nullptr);
    cifs->status = wsistrdup("up");
    cifs->serverName = wsistrdup("SRV");
    cifs->isSMB3Enabled = 1;
    CIFSServerInfo *c2 = copyCIFSServerInfo(cifs);
    ASSERT_NE(c2, nullptr);
    EXPECT_STREQ(c2->status, "up");
    EXPECT_STREQ(c2->serverName, "SRV");
    EXPECT_EQ(c2->authStyle, nullptr);
    EXPECT_EQ(c2->isSMB3Enabled, 1);
    freeCIFSServerInfo(c2);
    freeCIFSServerInfo(cifs);
    EXPECT_EQ(checkStatus(&st), 0);

    // All three release functions accept null.
    freeULDARSysInfo(nullptr);
    freeCFStatus(nullptr);
    freeCIFSServerInfo(nullptr);
    freeFiler(f);
}

// Every allocation of the empty forms can fail; each then gives null with
// "Insufficient memory" naming its function, and leaves nothing behind.
TEST(SysInfoRecords, LackOfMemory) {
    ULDARStatus st = {1, nullptr};
    Filer *f = createFiler(&st, "F1", "H1", "root", "secret", "443", "0", "0", "0");
    // Pass n makes the nth allocation fail. The branch for a non-null record covers a pass whose n
    // lies beyond the last allocation the function makes.
    for (long n = 1; n <= 8; n++) {
        wsi::failAllocationAt(n);
        ULDARSysInfo *info = getULDARSysInfoEmpty(f, &st);
        // Switched off straight after the call, so that the checks and later setup cannot hit the
        // planned failure.
        wsi::failAllocationAt(0);
        // Null and a failed status must go together: neither may occur without the other.
        EXPECT_EQ(info == nullptr, checkStatus(&st) == 1) << n;
        if (info) {
            EXPECT_STREQ(info->productType, "unknown");
            freeULDARSysInfo(info);
        } else {
            EXPECT_STREQ(st.message, "Insufficient memory");
        }
        // The status is reused, so a message left here would make the next pass look failed.
        clearULDARStatus(&st);
    }
    // Both passes have to fail, so the function makes at least two allocations.
    for (long n = 1; n <= 2; n++) {
        wsi::failAllocationAt(n);
        CFStatus *cf = getCFStatusEmpty(&st);
        wsi::failAllocationAt(0);
        EXPECT_EQ(cf, nullptr);
        EXPECT_STREQ(st.message, "Insufficient memory");
        clearULDARStatus(&st);
    }
    // Here the first allocation is enough to show the failure path.
    wsi::failAllocationAt(1);
    EXPECT_EQ(newCIFSServerInfo(&st), nullptr);
    wsi::failAllocationAt(0);
    EXPECT_STREQ(st.message, "Insufficient memory");
    clearULDARStatus(&st);
    freeFiler(f);
}

}  // namespace
