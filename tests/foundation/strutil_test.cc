// Text helpers: null rules, filters, bounded copies, new texts, the decimal reader.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "support/sink_capture.h"
#include "wbemuldari/strutil.h"

namespace {

// Texts made by the library come from its own allocation wrappers, so they must go back through
// wsifree and not through delete.
struct Freed {
    void operator()(void *p) const { wsifree(p); }
};
using Text = std::unique_ptr<char, Freed>;

// Turns a null text into the visible "<null>", so that the tables can expect null as a plain
// string and still tell it from an empty one. The result is a copy and outlives the temporary
// owner passed in.
std::string str(const Text &t) { return t ? std::string(t.get()) : std::string("<null>"); }

// Results are exactly -1, 0 or 1, with case ignored. A null against a text gives 1 whichever side
// it is on, so with nulls the result tells equal from different but gives no order to sort by.
TEST(StrCompare, NullRulesAndCase) {
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {
        {"Vol0", "vol0", 0}, {nullptr, nullptr, 0}, {nullptr, "", 1}, {"", nullptr, 1},
        {"a", "B", -1},      {"b", "A", 1},         {"abc", "ab", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(strCompare(c.a, c.b), c.want) << (c.a ? c.a : "<null>") << " vs "
                                                 << (c.b ? c.b : "<null>");
}

// A null filter lets everything through, even a null value, whereas a filter that is set rejects a
// null value. The pair "E0A" and "e0a" is the row where the two functions part ways.
TEST(Filters, WithAndWithoutCase) {
    struct Case {
        const char *filter, *value;
        int noCase, withCase;
    } cases[] = {
        {nullptr, "anything", 1, 1}, {nullptr, nullptr, 1, 1}, {"E0A", "e0a", 1, 0},
        {"e0a", "e0a", 1, 1},        {"e0a", "e0b", 0, 0},     {"e0a", nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(passesStringFilter(c.filter, c.value), c.noCase) << c.filter;
        EXPECT_EQ(passesStringFilterWithCase(c.filter, c.value), c.withCase) << c.filter;
    }
}

TEST(Filters, PropertyList) {
    const char *props[] = {"Name", "SizeTotal", nullptr};
    const char *none[] = {nullptr};
    // No list at all means no restriction, and this is decided before the name is looked at: a
    // null name passes as well.
    EXPECT_EQ(isPropertyPresent("anything", nullptr), 1);
    EXPECT_EQ(isPropertyPresent(nullptr, nullptr), 1);
    EXPECT_EQ(isPropertyPresent("sizetotal", props), 1);
    // Names are compared whole, so "Size" does not match the listed "SizeTotal".
    EXPECT_EQ(isPropertyPresent("Size", props), 0);
    EXPECT_EQ(isPropertyPresent(nullptr, props), 0);
    // A list holding only its terminator admits nothing, the opposite of a null list.
    EXPECT_EQ(isPropertyPresent("Name", none), 0);
}

// The return value is the length of the source, not of what was stored, so a result of at least
// the size means the text was cut: "abcdef" into 4 bytes stores "abc" and returns 6.
TEST(BoundedCopy, CopyCutsAndReportsFullLength) {
    struct Case {
        const char *src;
        int size;
        const char *stored;
        size_t ret;
    } cases[] = {
        {"abcdef", 4, "abc", 6}, {"abc", 4, "abc", 3}, {"abc", 1, "", 3}, {"", 4, "", 0},
    };
    for (const Case &c : cases) {
        char buf[8];
        memset(buf, 'X', sizeof buf);
        EXPECT_EQ(strlcpy_safe(buf, c.src, c.size), c.ret) << c.src << "/" << c.size;
        EXPECT_STREQ(buf, c.stored);
        // The byte at index size is the first one outside the stated room. The real buffer is
        // larger than any size in the table, so an overrun lands here and not in foreign memory.
        EXPECT_EQ(buf[c.size], 'X') << "wrote past the buffer";
    }
}

// The size is that of the whole buffer, not of the room left. Appending "def" to "abc" with size 5
// leaves room for one character, giving "abcd", and returns 6, the length that the full text would
// have had.
TEST(BoundedCopy, AppendCutsAndReportsFullLength) {
    struct Case {
        const char *start, *src;
        int size;
        const char *stored;
        size_t ret;
    } cases[] = {
        {"abc", "def", 5, "abcd", 6}, {"abc", "def", 7, "abcdef", 6}, {"abc", "def", 4, "abc", 6},
        {"", "def", 3, "de", 3},      {"abc", "", 4, "abc", 3},
    };
    for (const Case &c : cases) {
        char buf[10];
        memset(buf, 'X', sizeof buf);
        strcpy(buf, c.start);
        EXPECT_EQ(strlcat_safe(buf, c.src, c.size), c.ret) << c.start << "+" << c.src;
        EXPECT_STREQ(buf, c.stored);
    }
}

TEST(BoundedCopy, NullArgumentsAndSizesBelowOneDoNothing) {
    using Fn = size_t (*)(char *, const char *, int);
    for (Fn f : {strlcpy_safe, strlcat_safe}) {
        char buf[4] = "zz";
        EXPECT_EQ(f(buf, "abc", 0), 0u);
        // A negative size must be caught while it is still signed: converted to size_t it would be
        // huge, and this source is longer than the buffer.
        EXPECT_EQ(f(buf, "abcdefghijklmnop", -1), 0u);
        EXPECT_EQ(f(nullptr, "abc", 4), 0u);
        EXPECT_EQ(f(buf, nullptr, 4), 0u);
        EXPECT_STREQ(buf, "zz");
    }
}

TEST(BoundedCopy, AppendToUnterminatedBufferWritesNothing) {
    char buf[4] = {'a', 'b', 'c', 'd'};
    // With no terminator in the four bytes, the search for the end must stop at the size. The
    // result is then at least the size, which callers already read as a cut.
    EXPECT_GE(strlcat_safe(buf, "e", (int)sizeof buf), sizeof buf);
    EXPECT_EQ(memcmp(buf, "abcd", 4), 0);
}

TEST(NewTexts, ConcatenationTreatsNullAsEmpty) {
    EXPECT_EQ(str(Text(newDelimitedStringCat("ULDAR", ":", "sys1"))), "ULDAR:sys1");
    // Three nulls still give an allocated empty text, because a null result is kept for running
    // out of memory.
    EXPECT_EQ(str(Text(newDelimitedStringCat(nullptr, nullptr, nullptr))), "");
    EXPECT_EQ(str(Text(newDelimitedStringCat("a", nullptr, "c"))), "ac");
    EXPECT_EQ(str(Text(prependText("pre", "fix"))), "prefix");
    EXPECT_EQ(str(Text(prependText(nullptr, "x"))), "x");
}

// A slash is added only if the path lacks one, and further slashes are left as they are, so "//x"
// stays double. Without a path the result is the volume's own root; without a volume there is
// none.
TEST(NewTexts, PathsUnderVol) {
    struct Case {
        const char *vol, *path, *want;
    } cases[] = {
        {"vol1", "/qt1", "/vol/vol1/qt1"}, {"vol1", "qt1", "/vol/vol1/qt1"},
        {"vol1", nullptr, "/vol/vol1"},    {"vol1", "//x", "/vol/vol1//x"},
        {nullptr, "qt1", "<null>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str(Text(makeAbsolutePath(c.vol, c.path))), c.want) << (c.path ? c.path : "");
}

// Matching is by exact case, from the left, and goes on behind each replacement, so "aaa" with "a"
// made "aa" ends at six letters and does not grow forever. In "abab" the match "aba" uses up the
// second "a", which leaves "b". An empty or null pattern changes nothing, and a null replacement
// deletes.
TEST(NewTexts, SearchAndReplace) {
    struct Case {
        const char *text, *pattern, *repl, *want;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"kestro: kestro failed", "kestro", "ULDAR", "ULDAR: ULDAR failed"},
        {"abc", "", "x", "abc"},
        {"abc", nullptr, "x", "abc"},
        {"abcabc", "bc", nullptr, "aa"},
        {"abab", "aba", "X", "Xb"},
        {"Kestro", "kestro", "X", "Kestro"},
        {"xx", "xx", "", ""},
        {nullptr, "a", "b", "<null>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str(Text(searchAndReplace(c.text, c.pattern, c.repl))), c.want)
            << (c.text ? c.text : "<null>");
}

TEST(NewTexts, NullWhenMemoryRunsOut) {
    wsi::failAllocationAt(1);
    EXPECT_EQ(newDelimitedStringCat("a", "b", "c"), nullptr);
    // Each armed failure is spent by one allocation, so it is set again before every call.
    wsi::failAllocationAt(1);
    EXPECT_EQ(searchAndReplace("aaa", "a", "b"), nullptr);
    wsi::failAllocationAt(1);
    EXPECT_EQ(makeAbsolutePath("v", "p"), nullptr);
    // Disarms the counter in case the last call never allocated, so that nothing carries over into
    // later tests.
    wsi::failAllocationAt(0);
}

TEST(Trim, InPlace) {
    struct Case {
        const char *in, *want;
    } cases[] = {
        {"  x y  ", "x y"}, {"   ", ""}, {"", ""}, {"\t\nx\r\n", "x"}, {"x", "x"},
        {"\xe9 ", "\xe9"},  // a byte above 127 is not white space and must not trip the classifier
    };
    for (const Case &c : cases) {
        // Trimming writes into the text, so each case works on a copy and not on the literal.
        std::string buf(c.in);
        char *p = trimWhitespace(buf.data());
        EXPECT_STREQ(p, c.want) << '"' << c.in << '"';
        // The result points into the caller's buffer, perhaps past its start, so an owner must
        // free the original pointer and not this one. For a blank text it may be as far as the
        // terminator, which the upper bound allows.
        EXPECT_GE(p, buf.data());
        EXPECT_LE(p, buf.data() + buf.size());
    }
    EXPECT_EQ(trimWhitespace(nullptr), nullptr);
}

// Leading digits are enough, so "12kb" reads as 12, and the multiplier applies afterwards: "10"
// times 1024 gives 10240. Both a negative number and a failure return 0; only the status tells
// them apart.
TEST(StrToUINT64, ValuesAndFailures) {
    const char *kFailed = " Failed to format string to UINT64";
    struct Case {
        const char *text;
        uint64_t multiplier, want;
        bool fails;
    } cases[] = {
        {"10", 1024, 10240, false},
        {"-5", 1024, 0, false},
        {"  -5", 1, 0, false},  // padded negatives are "none" as well, not a huge number
        {"abc", 1, 0, true},
        {nullptr, 1, 0, true},
        {"", 1, 0, true},
        {"  42", 1, 42, false},
        {"+7", 2, 14, false},
        {"12kb", 1, 12, false},
        {"18446744073709551615", 1, UINT64_MAX, false},
        {"18446744073709551616", 1, 0, true},
        {"18446744073709551615", 2, UINT64_MAX - 1, false},  // the product wraps
    };
    for (const Case &c : cases) {
        testing_support::SinkCapture sinks;
        ULDARStatus st = {1, nullptr};
        EXPECT_EQ(strToUINT64Safe(c.text, c.multiplier, &st), c.want) << (c.text ? c.text : "<null>");
        if (c.fails) {
            EXPECT_EQ(st.ok, 0);
            EXPECT_STREQ(st.message, kFailed);
            auto lines = sinks.warningLines();
            ASSERT_EQ(lines.size(), 1u);
            // The two spaces are intended: one ends the prefix of the line and the other begins
            // the message itself.
            EXPECT_NE(lines[0].message.find("in strToUINT64Safe():  Failed"), std::string::npos)
                << lines[0].message;
        } else {
            EXPECT_EQ(st.ok, 1);
            EXPECT_EQ(st.message, nullptr);
        }
        clearULDARStatus(&st);
    }
    EXPECT_EQ(strToUINT64Safe("x", 1, nullptr), 0u);
}

}  // namespace
