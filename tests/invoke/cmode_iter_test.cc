// Cluster-mode paging against the simulator, and the get-iter builders.
#include <string.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "invoke/sim_fixture.h"
#include "wbemuldari/cmode_iter.h"

using testing_support::SimFixture;
using testing_support::TreeGuard;

namespace {

// A scripted get-iter: page i has records[i] records and, unless it is the
// last, a next-tag "tag-<i+1>". A negative count leaves out "attributes-list".
struct Pages {
    std::vector<int> records;
};

// The handler holds the shared Pages and reads it on each call, so the script may be filled in
// after the table is built. A tag past the last page is refused with error 13001 instead of being
// answered with an empty page.
vrexsim::HandlerTable pagedTable(std::shared_ptr<Pages> pages) {
    vrexsim::HandlerTable t;
    t["thing-get-iter"] = [pages](vrexsim::Call &c) {
        std::string tag = vrexsim::paramOr(c.api, "tag", "");
        // A request without a tag asks for page 0. Otherwise the four characters "tag-" are cut
        // off and the rest is the index, so "tag-2" gives page 2.
        size_t page = tag.empty() ? 0 : std::stoul(tag.substr(4));
        if (page >= pages->records.size()) throw vrexsim::ApiError{13001, "bad tag"};
        int n = pages->records[page];
        if (n >= 0) {
            auto list = c.results.append_child("attributes-list");
            // Ids stay distinct across pages as long as a page has at most 10000 records: record 1
            // of page 1 gets 1 * 10000 + 1 = 10001.
            for (int i = 0; i < n; ++i)
                vrexsim::addInt(list.append_child("thing-info"), "id", (long long)page * 10000 + i);
        }
        // Only a missing next-tag marks the end. With {1000, 2}, page 0 answers "tag-1" and page 1
        // answers none.
        if (page + 1 < pages->records.size())
            vrexsim::addText(c.results, "next-tag", "tag-" + std::to_string(page + 1));
        vrexsim::addInt(c.results, "num-records", n < 0 ? 0 : n);
    };
    return t;
}

class CModeIterTest : public SimFixture {
protected:
    // Has to come before walk(), as it sets the page script and starts the simulator that answers
    // the requests.
    void run(std::vector<int> pages) {
        pages_->records = std::move(pages);
        startSim(pagedTable(pages_));
    }
    // Walks the whole iteration; returns the record count, -1 on a failed page.
    int walk(int pageSize, ULDARStatus *st) {
        Element *req = createElement("thing-get-iter");
        CModeVREXIter *it = newCModeVREXIter(server_, req, pageSize, st);
        int n = 0;
        for (Element *x; (x = getNextCModeVREXIter(it, st));) {
            // A failed page also comes back as a non-null element, namely the reply itself, so the
            // loop condition cannot tell it from a record. Without this check it would be counted
            // as one.
            if (checkResultStatus(it->reply) != 1) {
                n = -1;
                break;
            }
            ++n;
        }
        // The iterator does not take over the request: both are freed here, the iterator first.
        freeCModeVREXIter(it);
        freeElement(req);
        return n;
    }
    // Shared with the handler, so the script lives as long as either of them needs it.
    std::shared_ptr<Pages> pages_ = std::make_shared<Pages>();
};

// A single page without a next-tag must end the walk after one request, with no further call to
// find out that nothing is left.
TEST_F(CModeIterTest, OnePageWithoutNextTag) {
    run({3});
    ULDARStatus st = {1, nullptr};
    EXPECT_EQ(walk(1000, &st), 3);
    EXPECT_EQ(sim_->countRequests("thing-get-iter"), 1u);
    EXPECT_EQ(st.ok, 1);
}

// The records add up over both pages, 1000 + 2 = 1002. The first request must have no tag
// parameter at all, not an empty one, and max-records must go out with every request.
TEST_F(CModeIterTest, PagesFollowTheNextTag) {
    run({1000, 2});
    ULDARStatus st = {1, nullptr};
    EXPECT_EQ(walk(1000, &st), 1002);
    auto recs = sim_->requests();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].param("tag"), std::nullopt);
    EXPECT_EQ(recs[0].param("max-records").value_or(""), "1000");
    EXPECT_EQ(recs[1].param("tag").value_or(""), "tag-1");
    EXPECT_EQ(recs[1].param("max-records").value_or(""), "1000");
}

// A page without records ends nothing while it has a next-tag: 2 + 0 + 0 + 1 = 3 records from four
// requests. Each later request must carry exactly one tag, since a tag added beside the earlier
// one instead of replacing it would be counted twice here.
TEST_F(CModeIterTest, LaterPagesReuseTheTagAndSkipEmptyPages) {
    // The middle page has a next-tag but no attributes-list.
    run({2, -1, 0, 1});
    ULDARStatus st = {1, nullptr};
    EXPECT_EQ(walk(2, &st), 3);
    auto recs = sim_->requests();
    ASSERT_EQ(recs.size(), 4u);
    for (size_t i = 1; i < recs.size(); ++i) {
        int tags = 0;
        for (auto &p : recs[i].params) tags += p.first == "tag";
        EXPECT_EQ(tags, 1) << "request " << i;
        EXPECT_EQ(recs[i].param("tag").value_or(""), "tag-" + std::to_string(i));
    }
}

// Comparing only with the last tag sent would miss the longer cycles. In the last case the
// requests carry no tag, A, B and C, and the answers are A, B, C and B; B was already sent, so the
// walk fails after 4 requests.
TEST_F(CModeIterTest, ANextTagThatRepeatsAnyTagSentFailsTheWalk) {
    // A stuck system answers page after page with next-tags from a fixed
    // sequence, over and over: a repeat of the tag just sent, or a cycle.
    struct Case {
        const char *name;
        std::vector<std::string> nextTags;
        const char *callerTag;  // the first request already carries it, when set
        size_t calls;           // requests sent before the walk fails
    };
    const Case cases[] = {
        {"the tag just sent", {"again"}, nullptr, 2},
        {"the tag given by the caller", {"again"}, "again", 1},
        {"a cycle of two", {"A", "B"}, nullptr, 3},
        {"back to the caller's tag", {"A", "B", "X"}, "X", 3},
        {"a cycle that starts later", {"A", "B", "C", "B"}, nullptr, 4},
    };
    for (const Case &c : cases) {
        for (int records : {1, -1}) {  // one record per page, or pages without records
            SCOPED_TRACE(std::string(c.name) + (records > 0 ? ", one record per page" : ", no records"));
            vrexsim::HandlerTable t;
            auto served = std::make_shared<size_t>(0);
            std::vector<std::string> tags = c.nextTags;
            t["thing-get-iter"] = [records, served, tags](vrexsim::Call &call) {
                // Refusing after a few pages ends a walk that does not stop itself.
                if (++*served > 8) throw vrexsim::ApiError{13005, "stop"};
                if (records >= 0)
                    vrexsim::addInt(call.results.append_child("attributes-list").append_child("thing-info"), "id", 1);
                // The counter has already been raised for this call, hence the minus one. With {A,
                // B} the first three calls answer A, B and A.
                vrexsim::addText(call.results, "next-tag", tags[(*served - 1) % tags.size()]);
            };
            startSim(std::move(t));
            ULDARStatus st = {1, nullptr};
            Element *req = createElement("thing-get-iter");
            // The tag must be in the request before the iterator sends anything, so that it counts
            // as sent. When the first answer is the same tag, the walk fails after one request.
            if (c.callerTag) addStringElement(req, "tag", c.callerTag);
            CModeVREXIter *it = newCModeVREXIter(server_, req, 1000, &st);
            size_t read = 0;
            for (Element *x; (x = getNextCModeVREXIter(it, &st)) && checkResultStatus(it->reply) == 1;) ++read;
            // Every page but the one whose next-tag repeats is read.
            EXPECT_EQ(read, records > 0 ? c.calls - 1 : 0);
            // Unlike a page the storage system refuses, a repeated tag is reported through the
            // status, with no element returned.
            EXPECT_EQ(st.ok, 0);
            EXPECT_STREQ(st.message, "Storage system returned the same next-tag again");
            EXPECT_EQ(sim_->countRequests("thing-get-iter"), c.calls);
            clearULDARStatus(&st);
            freeCModeVREXIter(it);
            freeElement(req);
            // GoogleTest calls TearDown once more after the test body, so it has to cope with a
            // fixture that is already torn down.
            TearDown();  // the next case starts a simulator of its own
        }
    }
}

// A refused page leaves the status at ok = 1 and hands back the reply, so a caller must check the
// result status of the element as well. The element is the iterator's own reply, which is why the
// test does not free it separately.
TEST_F(CModeIterTest, FailedPageIsHandedBack) {
    run({1});
    vrexsim::Fault f;
    f.api = "thing-get-iter";
    f.errnum = 13005;
    sim_->addFault(f);
    ULDARStatus st = {1, nullptr};
    Element *req = createElement("thing-get-iter");
    CModeVREXIter *it = newCModeVREXIter(server_, req, 1000, &st);
    Element *x = getNextCModeVREXIter(it, &st);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x, it->reply);
    EXPECT_EQ(checkResultStatus(it->reply), 0);
    EXPECT_EQ(getResultErrorNum(x), 13005);
    EXPECT_EQ(st.ok, 1);
    freeCModeVREXIter(it);
    freeElement(req);
}

TEST_F(CModeIterTest, FailureOnALaterPageEndsTheWalk) {
    run({2, 2});
    vrexsim::Fault f;
    f.api = "thing-get-iter";
    f.errnum = 13040;
    sim_->addFault(f);
    // Let the first page through: the fault only hits from the second call on.
    sim_->clearFaults();
    ULDARStatus st = {1, nullptr};
    Element *req = createElement("thing-get-iter");
    CModeVREXIter *it = newCModeVREXIter(server_, req, 2, &st);
    EXPECT_NE(getNextCModeVREXIter(it, &st), nullptr);
    EXPECT_NE(getNextCModeVREXIter(it, &st), nullptr);
    // Pages are fetched only when needed: the two calls above used up the first page, so the fault
    // set now hits the request for the second.
    sim_->addFault(f);
    Element *x = getNextCModeVREXIter(it, &st);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(checkResultStatus(x), 0);
    EXPECT_STREQ(it->nextTag, "tag-1");  // kept from the last passing page
    freeCModeVREXIter(it);
    freeElement(req);
}

// The first call is refused for its page size of 0 and the second for its missing request; a null
// server alone is accepted, as the next test shows. Refusal leaves both the status and the request
// untouched, so no max-records is added.
TEST(CModeIter, RefusesBadArgumentsQuietly) {
    ULDARStatus st = {1, nullptr};
    Element *req = createElement("thing-get-iter");
    EXPECT_EQ(newCModeVREXIter(nullptr, req, 0, &st), nullptr);
    EXPECT_EQ(newCModeVREXIter(nullptr, nullptr, 10, &st), nullptr);
    EXPECT_EQ(st.ok, 1);
    EXPECT_EQ(getChildElement(req, "max-records"), nullptr);
    EXPECT_EQ(getNextCModeVREXIter(nullptr, &st), nullptr);
    freeCModeVREXIter(nullptr);
    freeElement(req);
}

// A null element alone does not mean that the walk is complete. With no server there is no reply
// to hand back, so only the status tells this failure from a normal end.
TEST(CModeIter, APageWithoutAnyReplyIsAFailureNotTheEnd) {
    ULDARStatus st = {1, nullptr};
    Element *req = createElement("thing-get-iter");
    CModeVREXIter *it = newCModeVREXIter(nullptr, req, 10, &st);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(getNextCModeVREXIter(it, &st), nullptr);
    EXPECT_EQ(st.ok, 0);
    // Searching backwards from position 0 can match only at the start, so 0 means the message
    // begins with this prefix. The fallback keeps std::string from being built from a null
    // pointer.
    EXPECT_EQ(std::string(st.message ? st.message : "").rfind("Filer return: ", 0), 0u);
    clearULDARStatus(&st);
    freeCModeVREXIter(it);
    freeElement(req);
}

// The tag is passed by address because the builder takes it over and sets the caller's pointer to
// null, so the test must not free it. A null tag and a count of 0 each leave their element out.
TEST(CModeIter, GetIterElementConsumesTheTag) {
    ULDARStatus st = {1, nullptr};
    char *tag = wsistrdup("abc");
    Element *e = createCModeGetIterElement("volume-get-iter", &tag, 1000, &st);
    EXPECT_EQ(tag, nullptr);
    ASSERT_NE(e, nullptr);
    char *text = getElementAsString(e);
    EXPECT_STREQ(text, "<volume-get-iter>\n        <tag>abc</tag>\n        <max-records>1000</max-records>\n</volume-get-iter>\n");
    freeMemory(text);
    freeElement(e);
    char *none = nullptr;
    e = createCModeGetIterElement("x", &none, 0, &st);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(elementHasChildren(e), 0);
    freeElement(e);
    EXPECT_EQ(createCModeGetIterElement(nullptr, nullptr, 5, &st), nullptr);
}

TEST(CModeIter, BuildersShapeTheRequest) {
    ULDARStatus st = {1, nullptr};
    Element *req = createElement("net-interface-get-iter");
    // The list ends with a null pointer. "_hasChild" is not a sibling of the names around it: it
    // goes inside the name before it, and "role" is then back on the outer level.
    const char *names[] = {"address", "data-protocols", "_hasChild", "role", nullptr};
    addDesiredAttributes(req, "net-interface-info", names, &st);
    // Returns the inner element, not the query around it, so a condition added to it lands inside
    // net-interface-info.
    Element *body = addAndReturnQueryBody(req, "net-interface-info", &st);
    ASSERT_NE(body, nullptr);
    addStringElement(body, "vserver", "vs1");
    const char *groups[] = {"volume-id-attributes", "volume-space-attributes", nullptr};
    EXPECT_EQ(addVolumeAttributes(req, "volume-attributes", groups, &st), req);
    ASSERT_EQ(st.ok, 1);
    char *text = getElementAsString(req);
    const char *want =
        "<net-interface-get-iter>\n"
        "        <desired-attributes>\n"
        "                <net-interface-info>\n"
        "                        <address/>\n"
        "                        <data-protocols>\n"
        "                                <_hasChild/>\n"
        "                        </data-protocols>\n"
        "                        <role/>\n"
        "                </net-interface-info>\n"
        "        </desired-attributes>\n"
        "        <query>\n"
        "                <net-interface-info>\n"
        "                        <vserver>vs1</vserver>\n"
        "                </net-interface-info>\n"
        "        </query>\n"
        "        <volume-attributes>\n"
        "                <volume-id-attributes/>\n"
        "                <volume-space-attributes/>\n"
        "        </volume-attributes>\n"
        "</net-interface-get-iter>\n";
    EXPECT_STREQ(text, want);
    freeMemory(text);
    freeElement(req);
}

// The builder must attach its subtree only when it is complete: after a failure at the first block
// or at a later one, the request still has no children.
TEST(CModeIter, BuilderFailuresLeaveTheRequestWhole) {
    struct Case {
        long nth;
        const char *text;
    } cases[] = {
        {1, "Unable to create desired-attributes parameter"},
        {5, "Unable to append to 'desired-attributes'"},  // an element takes two blocks
    };
    const char *names[] = {"a", "b", nullptr};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nth);
        Element *req = createElement("x-get-iter");
        ULDARStatus st = {1, nullptr};
        // Armed after the request is created, so that its blocks are not counted, and switched off
        // with 0 right after the call, so that the checks below cannot hit it.
        wsi::failAllocationAt(c.nth);
        addDesiredAttributes(req, "x-info", names, &st);
        wsi::failAllocationAt(0);
        EXPECT_STREQ(st.message, c.text);
        EXPECT_EQ(elementHasChildren(req), 0);
        clearULDARStatus(&st);
        freeElement(req);
    }
}

}  // namespace
