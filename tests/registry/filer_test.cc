// Filer records: the record text, making and copying records, scrambling.
#include <gtest/gtest.h>

#include <string.h>

#include <optional>
#include <string>

#include "foundation/platform.h"
#include "registry/filer.h"

namespace {

// Follows filer records from colon-separated text or single fields to a record, through copying
// and comparison, and on to release, with FilerPtr freeing what the functions hand out. The record
// tests share the WithStatus fixture, whose status is cleared after each test and again before
// each round of a loop, so that an earlier failure cannot be taken for a new one. Separate tests
// cover copyStringEx with its running flag and the in-place shift that scrambles a record. Memory
// failures are provoked with wsi::failAllocationAt, which is set back to 0 before the results are
// judged or further work allocates.
struct FilerDeleter {
    void operator()(Filer *f) const { freeFiler(f); }
};
using FilerPtr = std::unique_ptr<Filer, FilerDeleter>;

// Values expected after decoding. The host differs from its text form: "fe80--1" in a record
// stands for "fe80::1", because a colon would end the field.
struct Fields {
    const char *systemId, *host, *user, *password;
    int comType, port, deviceType, filerType;
};

struct TextCase {
    const char *text;
    std::optional<Fields> want;  // nullopt: fails with `failure`
    const char *failure;
};

class WithStatus : public ::testing::Test {
protected:
    void TearDown() override { clearULDARStatus(&st); }
    // This starting value counts as no failure: checkStatus gives 0 for it, and 1 once a call has
    // recorded one.
    ULDARStatus st{1, nullptr};
};

using RecordText = WithStatus;

TEST_F(RecordText, FieldsAndFailures) {
    // The fields are read in a fixed order: system ID, host, user, com type, port, device type,
    // password, filer type. The failure names the first one missing, so "A1:h:u" stops at the com
    // type. Text that is not a number gives 0 and is no failure.
    const TextCase cases[] = {
        {"A1:10.0.0.5:root:1:443:0:secret:1", Fields{"A1", "10.0.0.5", "root", "secret", 1, 443, 0, 1}, nullptr},
        {"S2:fe80--1:admin:0:80:3:pw:0", Fields{"S2", "fe80::1", "admin", "pw", 0, 80, 3, 0}, nullptr},
        // The filer type is all the rest; "1:x" is not "1".
        {"S3:h:u:1:443:0:pw:1:x", Fields{"S3", "h", "u", "pw", 1, 443, 0, 0}, nullptr},
        // Leading and doubled separators collapse; numbers are leading integers.
        {"::S4::h:u:x:12ab:-7z:pw:1", Fields{"S4", "h", "u", "pw", 0, 12, -7, 1}, nullptr},
        {"S5:h:u:1:none:none:pw:1", Fields{"S5", "h", "u", "pw", 1, 0, 0, 1}, nullptr},
        {"A1:10.0.0.5:root:1:443:0:secret", std::nullopt, "Unable to decode filer type"},
        // With no password the filer type is taken for it and the filer type is missing.
        {"A1:10.0.0.5:root:1:443:0::1", std::nullopt, "Unable to decode filer type"},
        {"A1:10.0.0.5:root:1:443:0:", std::nullopt, "Unable to decode password"},
        {"A1:h:u:1:443", std::nullopt, "Unable to decode device type"},
        {"A1:h:u:1", std::nullopt, "Unable to decode port"},
        {"A1:h:u", std::nullopt, "Unable to decode com type"},
        {"A1:h", std::nullopt, "Unable to decode user name"},
        {"A1:", std::nullopt, "Unable to decode host name"},
        {":::", std::nullopt, "Unable to decode System ID"},
        {"", std::nullopt, "Unable to decode System ID"},
        {nullptr, std::nullopt, "Unable to duplicate filer string"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        clearULDARStatus(&st);
        FilerPtr f(getStringAsFiler(c.text, &st));
        if (!c.want) {
            EXPECT_EQ(f, nullptr);
            // Ends the test here if no failure was recorded, before the message is compared.
            ASSERT_EQ(checkStatus(&st), 1);
            EXPECT_STREQ(st.message, c.failure);
            continue;
        }
        ASSERT_NE(f, nullptr) << (st.message ? st.message : "");
        EXPECT_EQ(checkStatus(&st), 0);
        EXPECT_STREQ(f->systemId, c.want->systemId);
        EXPECT_STREQ(f->hostName, c.want->host);
        EXPECT_STREQ(f->userName, c.want->user);
        EXPECT_STREQ(f->password, c.want->password);
        EXPECT_EQ(f->comType, c.want->comType);
        EXPECT_EQ(f->port, c.want->port);
        EXPECT_EQ(f->deviceType, c.want->deviceType);
        EXPECT_EQ(f->filerType, c.want->filerType);
    }
}

using Records = WithStatus;

// Null number texts become 0, while a null user or password stays null and does not turn into an
// empty text. Code that reads these fields has to expect null.
TEST_F(Records, CreateLeavesNullTextsNull) {
    FilerPtr f(createFiler(&st, "id", "h", nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->systemId, "id");
    // The server handle is made even without a user, a password or a port.
    EXPECT_NE(f->serverInfo, nullptr);
    EXPECT_EQ(f->userName, nullptr);
    EXPECT_EQ(f->password, nullptr);
    EXPECT_EQ(f->comType, 0);
    EXPECT_EQ(f->port, 0);
    EXPECT_EQ(f->filerType, 0);
}

TEST_F(Records, WithoutAHostNoHandleAndNoRecord) {
    FilerPtr f(createFiler(&st, "id", nullptr, "u", "p", "0", "80", "0", "0"));
    EXPECT_EQ(f, nullptr);
    // A missing host is reported with the same text as a failed allocation, so the message alone
    // does not tell the two apart.
    EXPECT_STREQ(st.message, "Insufficient memory");
}

TEST_F(Records, RunningOutOfMemoryFreesThePartialRecord) {
    // Every allocation in turn fails; each must give null and "Insufficient memory".
    for (long n = 1;; n++) {
        clearULDARStatus(&st);
        wsi::failAllocationAt(n);
        FilerPtr f(createFiler(&st, "id", "h", "u", "p", "1", "2", "1", "1"));
        // Switched off at once, so that the checks and the next round do not run into the provoked
        // failure.
        wsi::failAllocationAt(0);
        // A record means that n lies past the last allocation createFiler makes, so each earlier
        // one has failed once by now.
        if (f) break;
        ASSERT_EQ(checkStatus(&st), 1);
        EXPECT_STREQ(st.message, "Insufficient memory");
        // Ends the loop if a record still does not come.
        ASSERT_LT(n, 20);
    }
}

TEST_F(Records, CopyIsIndependentAndComparesByIdentifier) {
    FilerPtr a(getStringAsFiler("abc:h:u:1:443:2:pw:1", &st));
    ASSERT_NE(a, nullptr);
    FilerPtr b(copyFiler(a.get()));
    ASSERT_NE(b, nullptr);
    // Different addresses show that the texts were duplicated. Sharing them would free the same
    // memory twice when both owners go.
    EXPECT_NE(b->systemId, a->systemId);
    EXPECT_NE(b->password, a->password);
    EXPECT_STREQ(b->password, "pw");
    EXPECT_EQ(b->comType, 1);
    EXPECT_EQ(b->port, 443);
    EXPECT_EQ(b->deviceType, 2);
    EXPECT_EQ(b->filerType, 1);
    // Changing the original after the copy shows that the copy keeps its own bytes. The
    // identifiers now differ in letter case alone, which the comparison ignores.
    a->systemId[0] = 'A';
    a->systemId[2] = 'C';
    EXPECT_STREQ(b->systemId, "abc");
    EXPECT_EQ(areFilersSame(a.get(), b.get()), 1);  // "AbC" and "abc"
    EXPECT_EQ(representsSameFiler(b.get(), "ABC"), 1);
    EXPECT_EQ(representsSameFiler(b.get(), "abd"), 0);
    EXPECT_EQ(representsSameFiler(b.get(), nullptr), 0);

    Filer none{};
    Filer other{};
    EXPECT_EQ(areFilersSame(&none, &other), 1);  // two null identifiers
    EXPECT_EQ(areFilersSame(&none, b.get()), 0);
    EXPECT_EQ(copyFiler(nullptr), nullptr);
    freeFiler(nullptr);
}

// The flag lets a caller chain several copies and test once at the end. A 0 on entry makes the
// call do nothing, and a failure turns the flag to 0. A null source is no failure: it leaves the
// flag at 1 and the out-location as it was.
TEST(CopyStringEx, FollowsTheRunningFlag) {
    struct Case {
        bool haveOut;
        const char *source;
        int flagIn;
        int want;           // result and flag afterwards
        const char *outIs;  // what the out-location then holds
    };
    const Case cases[] = {
        {true, "x", 1, 1, "x"},
        {true, nullptr, 1, 1, "keep"},
        {true, "x", 0, 0, "keep"},
        {false, "x", 1, 0, nullptr},
    };
    for (const Case &c : cases) {
        // An array on the stack marks the out-location as untouched: if out still points to it,
        // nothing was copied and nothing may be freed.
        char keep[] = "keep";
        char *out = keep;
        int flag = c.flagIn;
        EXPECT_EQ(copyStringEx(c.haveOut ? &out : nullptr, c.source, &flag), c.want);
        EXPECT_EQ(flag, c.want);
        if (c.outIs) {
            EXPECT_STREQ(out, c.outIs);
        }
        if (out != keep) wsifree(out);
    }
    char *out = nullptr;
    // Without a flag the call gives 0 and copies nothing.
    EXPECT_EQ(copyStringEx(&out, "x", nullptr), 0);
    EXPECT_EQ(out, nullptr);
    int flag = 1;
    wsi::failAllocationAt(1);
    // A failed allocation clears the flag, so later calls in a chain would be skipped.
    EXPECT_EQ(copyStringEx(&out, "x", &flag), 0);
    wsi::failAllocationAt(0);
    EXPECT_EQ(flag, 0);
}

TEST(Scrambling, ShiftsEveryByteByTheLength) {
    char abc[] = "abc";
    basicEncode(abc);
    // The length is 3, so 'a' becomes 'd', 'b' becomes 'e' and 'c' becomes 'f'.
    EXPECT_STREQ(abc, "def");
    basicDecode(abc);
    EXPECT_STREQ(abc, "abc");

    // Wraps modulo 256: 0xFF plus a length of 2 is 0x01.
    char wrap[] = "\xff\x10";
    basicEncode(wrap);
    EXPECT_EQ(static_cast<unsigned char>(wrap[0]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(wrap[1]), 0x12);
    basicDecode(wrap);
    EXPECT_STREQ(wrap, "\xff\x10");

    // Thirty characters, so each byte moves up by 30: 'A' (65) becomes '_' (95).
    std::string record = "A1:fe80--1:root:1:443:0:p@ss:1";
    std::string scrambled = record;
    basicEncode(scrambled.data());
    EXPECT_NE(scrambled, record);
    basicDecode(scrambled.data());
    EXPECT_EQ(scrambled, record);
    // Both directions accept null and do nothing.
    basicEncode(nullptr);
    basicDecode(nullptr);
}

}  // namespace
