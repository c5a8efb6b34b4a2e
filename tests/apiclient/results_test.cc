// Results elements: building them, turning them into failures, and reading
// their status, number and entity-decoded reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <strings.h>

#include "apiclient/kestro_server.h"
#include "apiclient/reason_text.h"
#include "foundation/platform.h"
#include <wbemuldari/status.h>

namespace {

using Tree = std::unique_ptr<kestro_elem, kestro::ElemDeleter>;

// Returning a std::string makes the checks compare text instead of pointers. An absent attribute
// reads as empty here, which is why hasAttr exists.
std::string attr(const kestro_elem *e, const char *name) { return kestro_elem_get_attr(e, name); }

// Walks all attributes, since the getter's result cannot tell an absent attribute from an empty
// one. Names are compared without regard to case.
bool hasAttr(const kestro_elem *e, const char *name) {
    bool found = false;
    kestro::forEachAttr(e, [&](const char *n, const char *) { found = found || strcasecmp(n, name) == 0; });
    return found;
}

}  // namespace

TEST(ResultsNew, StoresStatusEncodedReasonAndErrno) {
    // An error number of -1 means "none" and stores no attribute, while 0 is a real value and is
    // stored. Reading gives -1 back when the attribute is absent, so both directions agree. A null
    // reason likewise leaves its attribute out.
    struct {
        const char *status, *reason;
        int errnum;
        bool hasReason;
        const char *storedReason;
        bool hasErrno;
        int readErrno;
    } cases[] = {
        {"failed", "a<b", 13001, true, "a&lt;b", true, 13001},
        {"failed", "\"x\" & 'y' > z", 0, true, "&quot;x&quot; &amp; &apos;y&apos; &gt; z", true, 0},
        {"failed", nullptr, -1, false, "", false, -1},
        {"passed", "", 5, true, "", true, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason ? c.reason : "(null)");
        Tree r(kestro_results_new(c.status, c.reason, c.errnum));
        ASSERT_TRUE(r);
        EXPECT_STREQ(r->name, "results");
        EXPECT_EQ(attr(r.get(), "status"), c.status);
        EXPECT_EQ(hasAttr(r.get(), "reason"), c.hasReason);
        EXPECT_EQ(attr(r.get(), "reason"), c.storedReason);
        EXPECT_EQ(hasAttr(r.get(), "errno"), c.hasErrno);
        EXPECT_EQ(kestro_results_errno(r.get()), c.readErrno);
        EXPECT_EQ(r->first_child, nullptr);
    }
    EXPECT_EQ(kestro_results_new(nullptr, "x", 1), nullptr);
}

TEST(ResultsNew, ExportedBuilderKeepsTheTextFormWellFormed) {
    Tree r(createResults("failed", "<'&'>", 7));
    ASSERT_TRUE(r);
    char *text = kestro_elem_to_text(r.get(), -1, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "<results status=\"failed\" reason=\"&lt;&apos;&amp;&apos;&gt;\" errno=\"7\"/>");
    // Parsing the text back shows that the encoded reason did not break the markup. The text is
    // freed before the new tree is read, so that tree must hold its own copies.
    Tree back(kestro_elem_from_xml(text));
    wsifree(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(kestro_results_errno(back.get()), 7);
    EXPECT_STREQ(kestro_results_reason(r.get()), "<'&'>");
}

TEST(ResultsReason, DecodesEntitiesWithoutRegardToCase) {
    // Only the five complete entity names with their semicolon are decoded, in any mix of cases.
    // Something close to one, such as "&ltx;", passes through unchanged. The status is compared
    // exactly, so "Passed" still counts as a failure and has a reason.
    struct {
        const char *status, *stored, *decoded;
    } cases[] = {
        {"failed", "a&lt;b", "a<b"},
        {"failed", "&APOS;&Lt;&gT;&QUOT;&aMp;", "'<>\"&"},
        {"failed", "&lt;&lt;x&gt;&gt;", "<<x>>"},
        {"failed", "&amp;lt;", "&lt;"}, // one level of encoding is removed, not two
        {"failed", "no entities & here;", "no entities & here;"},
        {"failed", "&ltx; &am p;", "&ltx; &am p;"},
        {"failed", "", "Unknown"},
        {"", "odd", "odd"}, // anything but "passed" is a failure
        {"Passed", "x", "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        Tree r(kestro_elem_new("results"));
        kestro_elem_set_attr(r.get(), "status", c.status);
        kestro_elem_set_attr(r.get(), "reason", c.stored);
        // This step does the decoding and keeps the result, so that kestro_results_reason only has
        // to return it.
        ASSERT_TRUE(kestro_elem_settle_reason(r.get()));
        const char *got = kestro_results_reason(r.get());
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.decoded);
        // Reading leaves the element alone: the attribute stays encoded, so
        // the text form stays well-formed, and a second reading (the failure
        // text is made more than once) decodes nothing more.
        EXPECT_STREQ(kestro_elem_get_attr(r.get(), "reason"), c.stored);
        EXPECT_STREQ(kestro_results_reason(r.get()), c.decoded);
    }
}

// A passed element has no reason even if one was stored. An element without attributes counts as
// failed: its status is empty, its number -1 and its reason the fallback text. Null is accepted by
// all three readers.
TEST(ResultsReason, PassedAbsentAndNull) {
    Tree passed(kestro_results_new("passed", "ignored", 0));
    EXPECT_EQ(kestro_results_reason(passed.get()), nullptr);
    Tree bare(kestro_elem_new("results"));
    EXPECT_STREQ(kestro_results_status(bare.get()), "");
    EXPECT_EQ(kestro_results_errno(bare.get()), -1);
    EXPECT_STREQ(kestro_results_reason(bare.get()), "Unknown");
    EXPECT_EQ(kestro_results_reason(nullptr), nullptr);
    EXPECT_STREQ(kestro_results_status(nullptr), "");
    EXPECT_EQ(kestro_results_errno(nullptr), -1);
}

TEST(ResultsReason, OutOfMemoryStoresTheFixedText) {
    Tree r(kestro_elem_new("results"));
    kestro_elem_set_attr(r.get(), "status", "failed");
    kestro_elem_set_attr(r.get(), "reason", "a&lt;b");
    // Makes the next allocation fail, and 0 switches that off again. It is armed only after the
    // attributes are set, so the failure hits the decoding and not the preparation.
    wsi::failAllocationAt(1);
    EXPECT_FALSE(kestro_elem_settle_reason(r.get()));
    wsi::failAllocationAt(0);
    EXPECT_STREQ(kestro_results_reason(r.get()), "Can't decode error message.");
    // The fixed text replaces the attribute as well, so the encoded original is gone after this
    // failure.
    EXPECT_EQ(attr(r.get(), "reason"), "Can't decode error message.");
}

TEST(ResultsNew, OutOfMemoryAnywhereGivesNullWithoutLeaks) {
    // ASan reports a leak if a failed build keeps anything.
    for (long nth = 1; nth < 40; ++nth) {
        wsi::failAllocationAt(nth);
        Tree r(kestro_results_new("failed", "x<y", 3));
        wsi::failAllocationAt(0);
        // Each round lets one more allocation succeed. Once nth lies beyond the last one the build
        // needs, the element is complete and the test ends; a null result simply moves on to the
        // next round. If 39 rounds are not enough, the test fails.
        if (r) {
            EXPECT_EQ(attr(r.get(), "reason"), "x&lt;y");
            EXPECT_EQ(kestro_results_errno(r.get()), 3);
            return;
        }
    }
    FAIL() << "never built";
}

TEST(ResultsSetFailed, DropsChildrenAndSetsTheFailure) {
    // Nested children and an old reason give the call something to remove and something to
    // overwrite. Both ends of the child list must be reset, or a later append would link to a
    // freed element.
    Tree r(kestro_elem_from_xml("<results status='passed' reason='old'><a>1</a><b><c/></b></results>"));
    ASSERT_TRUE(r);
    setResultsFailed(r.get(), 13011, "x>y");
    EXPECT_EQ(r->first_child, nullptr);
    EXPECT_EQ(r->last_child, nullptr);
    EXPECT_EQ(attr(r.get(), "status"), "failed");
    EXPECT_EQ(attr(r.get(), "reason"), "x&gt;y");
    EXPECT_EQ(kestro_results_errno(r.get()), 13011);
    kestro_child_add_string(r.get(), "again", "1"); // the child list is usable afterwards
    EXPECT_STREQ(kestro_elem_get_content(kestro_child_get(r.get(), "again")), "1");

    setResultsFailed(r.get(), 5, nullptr); // no reason given: the old one stays
    EXPECT_EQ(attr(r.get(), "reason"), "x&gt;y");
    EXPECT_EQ(kestro_results_errno(r.get()), 5);
    // A null element is accepted and ignored.
    setResultsFailed(nullptr, 1, "ignored");
}
