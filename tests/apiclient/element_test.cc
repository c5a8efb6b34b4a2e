// The element tree: building, reading, the text form, and memory failure.
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wbemuldari/element.h>
#include <wbemuldari/status.h>

#include "apiclient/kestro_elem.h"
#include "foundation/platform.h"

namespace {

using Tree = std::unique_ptr<kestro_elem, kestro::ElemDeleter>;

// Copies the rendered text into a std::string and frees the C buffer, so tests compare by value
// and own nothing. A null result becomes "(null)", since building a std::string from null is
// undefined. The defaults ask for the indented, escaped form; an indent of -1 gives the compact
// one.
std::string text(const kestro_elem *e, int indent = 0, int escape = 1) {
    char *t = kestro_elem_to_text(e, indent, escape);
    std::string s = t ? t : "(null)";
    wsifree(t);
    return s;
}

// Walks the children with the exported cursor rather than the next pointers, so each order check
// also exercises createIterator and getNextElement. The names are copied and stay valid after the
// tree changes.
std::vector<std::string> childNames(kestro_elem *parent) {
    std::vector<std::string> names;
    ElementIterator *it = createIterator(parent);
    while (Element *c = getNextElement(it)) names.push_back(c->name);
    releaseIterator(it);
    return names;
}

// Each row puts one child "v" under a new root and reads it through four getters. The defaults 77,
// 99 and -1 differ from the parsed results, so a row shows whether a value was read or defaulted.
TEST(ElementGetters, ConvertContentAsDocumented) {
    struct Case {
        const char *content;  // null: an element without content
        const char *asString;
        // A child that exists but holds no number reads as 0, not 77; values out of range are
        // capped, so "-2147483649" gives INT32_MIN.
        int32_t asInt;        // default 77
        // Unlike the 32-bit getter, this one answers content without digits with the default:
        // "abc" gives 0 there and 99 here.
        uint64_t asInt64;     // default 99
        // The rows that read as false are "0", "No", "OFF" and "False", whatever their case. The
        // whole word must match, so "falsey" is true, and so is empty or absent content.
        int asBool;           // default -1
    } cases[] = {
        {nullptr, "", 0, 99, 1},
        {"", "", 0, 99, 1},
        {"12abc", "12abc", 12, 12, 1},
        {"  +7", "  +7", 7, 7, 1},
        {"+5", "+5", 5, 5, 1},
        {"\t\n 123", "\t\n 123", 123, 123, 1},
        // A minus sign, after blanks too, and a number beyond 64 bits read
        // as no number: the default, never a wrapped or capped size.
        {" -42", " -42", -42, 99, 1},
        {"-1", "-1", -1, 99, 1},
        {"-0", "-0", 0, 99, 1},
        {"+", "+", 0, 99, 1},
        {"abc", "abc", 0, 99, 1},
        {"18446744073709551615", "18446744073709551615", INT32_MAX, UINT64_MAX, 1},
        {"18446744073709551616", "18446744073709551616", INT32_MAX, 99, 1},
        {"99999999999999999999999", "99999999999999999999999", INT32_MAX, 99, 1},
        {"-2147483649", "-2147483649", INT32_MIN, 99, 1},
        {"TRUE", "TRUE", 0, 99, 1},
        {"yes", "yes", 0, 99, 1},
        {"1", "1", 1, 1, 1},
        {"0", "0", 0, 0, 0},
        {"No", "No", 0, 99, 0},
        {"OFF", "OFF", 0, 99, 0},
        {"False", "False", 0, 99, 0},
        {"falsey", "falsey", 0, 99, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no content)");
        Tree root(createElement("r"));
        // The add returns the child it was given, which the root now owns, so v needs no free of
        // its own.
        kestro_elem *v = kestro_child_add(root.get(), kestro_elem_new("v"));
        // Setting null content is refused with 0, so the null row skips the call and leaves the
        // element as it was created.
        if (c.content) {
            ASSERT_EQ(setElementContent(v, c.content), 1);
        }
        // A child without content reads as "", while a missing child reads as null; callers can
        // tell the two apart.
        EXPECT_STREQ(getStringElement(root.get(), "v"), c.asString);
        EXPECT_EQ(getIntElement(root.get(), "v", 77), c.asInt);
        EXPECT_EQ(getInt64Element(root.get(), "v", 99), c.asInt64);
        EXPECT_EQ(getBoolElement(root.get(), "v", -1), c.asBool);
        // A missing child (names are case-sensitive) and a null parent give the defaults.
        for (const kestro_elem *parent : {(const kestro_elem *)root.get(), (const kestro_elem *)nullptr}) {
            EXPECT_EQ(getStringElement(parent, "V"), nullptr);
            EXPECT_EQ(getIntElement(parent, "V", 77), 77);
            EXPECT_EQ(getInt64Element(parent, "V", 99), 99u);
            EXPECT_EQ(getBoolElement(parent, "V", -1), -1);
        }
    }
}

// Values go in through the typed helpers and are read back as strings, which pins the stored text.
// INT32_MIN is the edge case, as its magnitude does not fit in an int32_t.
TEST(ElementBuild, AddHelpersWriteTheirValues) {
    Tree root(createElement("r"));
    EXPECT_NE(addIntElement(root.get(), "neg", INT32_MIN), nullptr);
    EXPECT_NE(addBoolElement(root.get(), "t", 5), nullptr);
    EXPECT_NE(addBoolElement(root.get(), "f", 0), nullptr);
    EXPECT_NE(addStringElement(root.get(), "s", ""), nullptr);
    // A null value adds no child, while the empty string above does: the name list below has "s"
    // but not "none".
    EXPECT_EQ(addStringElement(root.get(), "none", nullptr), nullptr);
    EXPECT_STREQ(getStringElement(root.get(), "neg"), "-2147483648");
    EXPECT_STREQ(getStringElement(root.get(), "t"), "true");
    EXPECT_STREQ(getStringElement(root.get(), "f"), "false");
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"neg", "t", "f", "s"}));
    EXPECT_EQ(elementHasChildren(root.get()), 1);
    EXPECT_EQ(elementHasChildren(getChildElement(root.get(), "s")), 0);
    EXPECT_EQ(elementHasChildren(nullptr), 0);
    // A failed set keeps the old content.
    EXPECT_EQ(setElementContent(root.get(), nullptr), 0);
    // The root never had content, and reads as "" rather than null; null is the answer for a null
    // element.
    EXPECT_STREQ(getElementContent(root.get()), "");
    EXPECT_EQ(getElementContent(nullptr), nullptr);
    EXPECT_EQ(createElement(nullptr), nullptr);
    EXPECT_EQ(addChildElement(root.get(), nullptr), nullptr);
    // A cursor on nothing yields nothing.
    ElementIterator *it = createIterator(nullptr);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(getNextElement(it), nullptr);
    releaseIterator(it);
    // Both release functions must accept null; returning from them is the whole check.
    freeElement(nullptr);
    freeMemory(nullptr);
}

// Removal detaches an element without freeing it and hands it back to the caller. That is why the
// test can add c again later and must free a, b and d itself.
TEST(ElementChildren, FirstMatchAndRemoval) {
    Tree root(createElement("r"));
    kestro_elem *a = kestro_child_add_string(root.get(), "x", "1");
    kestro_elem *b = kestro_child_add_string(root.get(), "x", "2");
    kestro_elem *c = kestro_child_add_string(root.get(), "y", "3");
    EXPECT_EQ(kestro_child_get(root.get(), "x"), a);

    // Removing the last child makes the previous one last: appending goes after it.
    EXPECT_EQ(kestro_child_remove(root.get(), c), c);
    // The link to the old siblings is cleared, so a removed element can be added elsewhere without
    // dragging them along.
    EXPECT_EQ(c->next, nullptr);
    kestro_elem *d = kestro_child_add_string(root.get(), "z", "4");
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"x", "x", "z"}));
    // Shows that removing c moved last_child back to b. Had it still pointed at c, d would hang
    // behind a detached element and be missing from the list.
    EXPECT_EQ(b->next, d);
    // Removing the first child and a middle one; a non-child is refused.
    EXPECT_EQ(kestro_child_remove(root.get(), a), a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(kestro_child_get(root.get(), "x"), b);
    // The child is matched by pointer, not by name: b is still there and is also called "x", yet
    // removing a again fails.
    EXPECT_EQ(kestro_child_remove(root.get(), a), nullptr);
    EXPECT_EQ(kestro_child_remove(root.get(), nullptr), nullptr);
    EXPECT_EQ(kestro_child_remove(root.get(), b), b);
    // Removing the only child leaves no children at all.
    EXPECT_EQ(kestro_child_remove(root.get(), d), d);
    // Both ends must be cleared. A stale last_child would make the next add link onto an element
    // that has left the tree.
    EXPECT_EQ(root->first_child, nullptr);
    EXPECT_EQ(root->last_child, nullptr);
    EXPECT_EQ(elementHasChildren(root.get()), 0);
    kestro_child_add(root.get(), c);
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"y"}));
    // c is left out because the root owns it again and frees it.
    for (kestro_elem *e : {a, b, d}) kestro_elem_free(e);
}

TEST(ElementAttributes, NamesFoldCaseAndKeepFirstSpelling) {
    Tree e(kestro_elem_new("results"));
    // A missing attribute reads as "", not null, and the integer getter then returns the caller's
    // default.
    EXPECT_STREQ(kestro_elem_get_attr(e.get(), "status"), "");
    EXPECT_EQ(kestro_elem_get_attr_int(e.get(), "errno", -1), -1);
    ASSERT_EQ(kestro_elem_set_attr(e.get(), "Status", "passed"), 1);
    ASSERT_EQ(kestro_elem_set_attr(e.get(), "errno", "-12x"), 1);
    // Replaces the value stored under "Status" in place; the entry keeps its spelling and its
    // position before errno.
    ASSERT_EQ(kestro_elem_set_attr(e.get(), "status", "failed"), 1);
    ASSERT_EQ(kestro_elem_set_attr(e.get(), "empty", "none"), 1);
    EXPECT_STREQ(kestro_elem_get_attr(e.get(), "STATUS"), "failed");
    EXPECT_EQ(kestro_elem_get_attr_int(e.get(), "ERRNO", -1), -12);
    // The name exists but its value has no digits, so the result is 0; the default -1 is for a
    // missing name.
    EXPECT_EQ(kestro_elem_get_attr_int(e.get(), "empty", -1), 0);
    EXPECT_EQ(kestro_elem_set_attr(e.get(), "x", nullptr), 0);
    // One entry per name, written in the order first set, values as stored.
    EXPECT_EQ(text(e.get()), "<results Status=\"failed\" errno=\"-12x\" empty=\"none\"/>\n");
}

// Each value equals its index, so a lookup that stops at the wrong name shows a wrong number.
// Storing in lower case and reading in upper case requires the folding to hold throughout the
// lookup.
TEST(ElementAttributes, ManyNamesAcrossBuckets) {
    Tree e(kestro_elem_new("a"));
    for (int i = 0; i < 500; ++i) {
        std::string n = "attr" + std::to_string(i);
        // The value is a temporary that dies with this statement, and n dies with the iteration,
        // so the table must keep its own copies of both.
        ASSERT_EQ(kestro_elem_set_attr(e.get(), n.c_str(), std::to_string(i).c_str()), 1);
    }
    for (int i = 0; i < 500; ++i) {
        std::string n = "ATTR" + std::to_string(i);
        ASSERT_EQ(kestro_elem_get_attr_int(e.get(), n.c_str(), -1), i);
    }
}

// The attributes are set before the threads start and are only read afterwards. The readers take
// no lock, so lookup and rendering must not change the table.
TEST(ElementAttributes, ConcurrentReadsOfOneTable) {
    Tree e(kestro_elem_new("a"));
    for (const char *n : {"one", "two", "three"}) kestro_elem_set_attr(e.get(), n, n);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                EXPECT_STREQ(kestro_elem_get_attr(e.get(), "TWO"), "two");
                EXPECT_EQ(text(e.get(), -1), "<a one=\"one\" two=\"two\" three=\"three\"/>");
            }
        });
    // The lambdas hold e by reference, so all readers must end before it goes out of scope.
    for (auto &r : readers) r.join();
}

TEST(ElementText, IndentedAndCompactForms) {
    Tree root(kestro_elem_new("kestro"));
    kestro_elem_set_attr(root.get(), "version", "1.3");
    kestro_elem *list = kestro_child_add(root.get(), kestro_elem_new("volume-list"));
    kestro_elem *vol = kestro_child_add(list, kestro_elem_new("volume-info"));
    kestro_child_add_string(vol, "name", "vol0");
    kestro_child_add_string(vol, "comment", "a&b <\"x\"> 'y'");
    // Content that is one complete CDATA section is written as it stands, with its ampersand
    // unescaped.
    kestro_child_add_string(vol, "raw", "<![CDATA[a&b]]>");
    // Starts and ends like a CDATA section but closes in between. It is escaped as a whole, so
    // <evil/> stays text and does not become an element.
    kestro_child_add_string(vol, "smuggled", "<![CDATA[x]]><evil/><![CDATA[y]]>");
    kestro_child_add_string(vol, "open", "<![CDATA[never closed");
    kestro_child_add(vol, kestro_elem_new("empty"));
    kestro_elem *mixed = kestro_child_add_string(root.get(), "mixed", "t");
    kestro_child_add_int(mixed, "n", -5);

    // Each level indents by eight spaces: name, three levels below the root, starts after 24.
    EXPECT_EQ(text(root.get()),
              "<kestro version=\"1.3\">\n"
              "        <volume-list>\n"
              "                <volume-info>\n"
              "                        <name>vol0</name>\n"
              "                        <comment>a&amp;b &lt;&quot;x&quot;&gt; &apos;y&apos;</comment>\n"
              "                        <raw><![CDATA[a&b]]></raw>\n"
              "                        <smuggled>&lt;![CDATA[x]]&gt;&lt;evil/&gt;&lt;![CDATA[y]]&gt;</smuggled>\n"
              "                        <open>&lt;![CDATA[never closed</open>\n"
              "                        <empty/>\n"
              "                </volume-info>\n"
              "        </volume-list>\n"
              // content and children: the children keep their own indent and
              // line break, the parent adds none around them
              "        <mixed>t                <n>-5</n>\n"
              "</mixed>\n"
              "</kestro>\n");
    EXPECT_EQ(text(root.get(), -1),
              "<kestro version=\"1.3\"><volume-list><volume-info><name>vol0</name>"
              "<comment>a&amp;b &lt;&quot;x&quot;&gt; &apos;y&apos;</comment>"
              "<raw><![CDATA[a&b]]></raw>"
              "<smuggled>&lt;![CDATA[x]]&gt;&lt;evil/&gt;&lt;![CDATA[y]]&gt;</smuggled>"
              "<open>&lt;![CDATA[never closed</open><empty/></volume-info></volume-list>"
              "<mixed>t<n>-5</n></mixed></kestro>");
    // Goes from volume-list to volume-info, then name, then its sibling comment. An escape of 0
    // writes the content raw, and the siblings after the chosen element are not rendered.
    EXPECT_EQ(text(getChildElement(root.get(), "volume-list")->first_child->first_child->next, -1, 0),
              "<comment>a&b <\"x\"> 'y'</comment>");
    // The exported form is the indented, escaped one.
    char *exported = getElementAsString(root.get());
    // The std::string on the right makes this a comparison of bytes, not of pointers.
    EXPECT_EQ(exported, text(root.get()));
    freeMemory(exported);
    EXPECT_EQ(getElementAsString(nullptr), nullptr);
}

// Fails the first allocation of an operation, then the second, and so on until the operation gets
// through. After each failure the tree must render exactly as before.
TEST(ElementMemory, FailedAllocationLeavesTreeUnchanged) {
    struct Op {
        const char *name;
        // Tells whether the operation succeeded. The lambdas capture nothing, which lets them
        // convert to this plain function pointer.
        bool (*run)(kestro_elem *root);
    } ops[] = {
        {"addStringElement", [](kestro_elem *r) { return addStringElement(r, "s", "v") != nullptr; }},
        {"addIntElement", [](kestro_elem *r) { return addIntElement(r, "i", 42) != nullptr; }},
        {"addBoolElement", [](kestro_elem *r) { return addBoolElement(r, "b", 1) != nullptr; }},
        {"setElementContent", [](kestro_elem *r) { return setElementContent(r, "new") == 1; }},
        {"set_attr new table", [](kestro_elem *r) {
             // The child "c" has no attributes yet, so this case has to create the table; the
             // root, used by the next two, already has one.
             return kestro_elem_set_attr(r->first_child, "k", "v") == 1; }},
        {"set_attr new name", [](kestro_elem *r) { return kestro_elem_set_attr(r, "other", "v") == 1; }},
        {"set_attr replace", [](kestro_elem *r) { return kestro_elem_set_attr(r, "KEY", "v2") == 1; }},
        {"createElement", [](kestro_elem *r) {
             kestro_elem *e = createElement("n");
             return e && addChildElement(r, e) == e; }},
        {"to_text", [](kestro_elem *r) {
             char *t = getElementAsString(r);
             freeMemory(t);
             return t != nullptr; }},
        {"createIterator", [](kestro_elem *r) {
             ElementIterator *it = createIterator(r);
             releaseIterator(it);
             return it != nullptr; }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        bool succeeded = false;
        // An operation with three allocations fails for nth 1 to 3 and succeeds at 4. The limit of
        // 100 ends the loop for one that never succeeds.
        for (long nth = 1; !succeeded && nth < 100; ++nth) {
            Tree root(kestro_elem_new("r"));
            kestro_elem_set_content(root.get(), "old");
            kestro_elem_set_attr(root.get(), "key", "v1");
            kestro_child_add_string(root.get(), "c", "x");
            // Rendered before the failure is armed, because rendering allocates too.
            const std::string before = text(root.get());
            wsi::failAllocationAt(nth);
            succeeded = op.run(root.get());
            // Disarmed before the tree is rendered again; a failure still pending would otherwise
            // strike that rendering.
            wsi::failAllocationAt(0);
            if (!succeeded) {
                EXPECT_EQ(text(root.get()), before) << "failing allocation " << nth;
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

// Runs fn on a thread with a small stack, as hosts often give their threads.
void onSmallStack(size_t stackBytes, void (*fn)(void *), void *arg) {
    // A thread's start routine takes a single pointer, so the function and its argument travel
    // together. The struct lives in this stack frame, which the join below keeps alive.
    struct Call {
        void (*fn)(void *);
        void *arg;
    } call{fn, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr,
                             [](void *p) -> void * {
                                 auto *c = static_cast<Call *>(p);
                                 c->fn(c->arg);
                                 return nullptr;
                             },
                             &call),
              0);
    pthread_attr_destroy(&attr);
    pthread_join(t, nullptr);
}

// A chain of elements named "d", depth levels deep.
kestro_elem *chain(int depth) {
    // The caller owns the returned root. The root counts as the first level, so chain(3000) adds
    // 2999 elements, each below the one before.
    kestro_elem *root = kestro_elem_new("d");
    kestro_elem *e = root;
    for (int i = 1; i < depth; ++i) e = kestro_child_add(e, kestro_elem_new("d"));
    return root;
}

// Rendering and freeing must keep their place in the tree without a stack frame for each level.
TEST(ElementTree, DeepTreesRenderAndFreeWithoutRecursion) {
    // The compact form of a very deep tree, then its free.
    const size_t deep = 200000;
    kestro_elem *root = chain((int)deep);
    std::string compact;
    // A depth of 3 gives <d><d><d/></d></d>: the deepest element has no children and closes
    // itself.
    for (size_t d = 1; d < deep; ++d) compact += "<d>";
    compact += "<d/>";
    for (size_t d = 1; d < deep; ++d) compact += "</d>";
    // A plain truth check, so a mismatch does not print two strings of about 1.4 MB.
    EXPECT_TRUE(text(root, -1) == compact);
    kestro_elem_free(root);

    // The indented form, whose size grows with the square of the depth, in
    // full on a thread with a 128 KB stack.
    struct Job {
        kestro_elem *root;
        std::string out;
    } job{chain(3000), {}};
    // 128 KB shared among 3000 levels leaves under 44 bytes for each, too little for a call per
    // level. The lambda captures nothing, so the job reaches it through the pointer.
    onSmallStack(128 * 1024, [](void *p) {
        auto *j = static_cast<Job *>(p);
        char *t = getElementAsString(j->root);
        j->out = t ? t : "(null)";
        freeMemory(t);
    }, &job);
    std::string expected;
    for (size_t d = 0; d < 2999; ++d) expected.append(8 * d, ' ').append("<d>\n");
    expected.append(8 * 2999, ' ').append("<d/>\n");
    // The test d-- > 0 counts down from 2998 to 0 without letting the unsigned counter wrap inside
    // the body.
    for (size_t d = 2999; d-- > 0;) expected.append(8 * d, ' ').append("</d>\n");
    // Reports the sizes alone, as each string is about 72 MB.
    EXPECT_TRUE(job.out == expected) << "got " << job.out.size() << " bytes, not " << expected.size();
    kestro_elem_free(job.root);
}

}  // namespace
