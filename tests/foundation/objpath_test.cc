// Object paths and instance identifiers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/objpath.h"
#include "foundation/platform.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// A null string means the part is absent from the text, and port is 0 when none is given.
struct Parts {
    const char *protocol, *host;
    uint32_t port;
    const char *ns, *cls;
    Keys keys;
};

// EXPECT_STREQ is used only for text that must be there; an absent part must be null, not an empty
// string.
void expectText(const char *got, const char *want) {
    if (!want) {
        EXPECT_EQ(got, nullptr);
    } else {
        EXPECT_STREQ(got, want);
    }
}

// Keeps the order of the keys and any duplicates, which a map would lose.
Keys keysOf(const ParsedURI *uri) {
    Keys keys;
    for (WSIList *p = WSIList_getFirst(uri->keys); p; p = WSIList_getNext(p)) {
        auto *kv = static_cast<URIKeyValue *>(WSIList_getElement(p));
        keys.emplace_back(kv->key, kv->value);
    }
    return keys;
}

TEST(ObjectPath, Parts) {
    // In the first row the comma inside the quotes belongs to the value, so there are two keys,
    // not three. A text with a single leading slash names no host, and the slash stays in the
    // namespace: "/root/x:C" gives "/root/x".
    const std::pair<const char *, Parts> cases[] = {
        {R"(cim://h1:5988/root/cimv2:CIM_Foo.Name="a,b",Id=3)",
         {"cim", "h1", 5988, "root/cimv2", "CIM_Foo", {{"Name", "a,b"}, {"Id", "3"}}}},
        {"//h1/root:C", {nullptr, "h1", 0, "root", "C", {}}},
        {"//h1", {nullptr, "h1", 0, nullptr, nullptr, {}}},
        {"//h1:0/ns", {nullptr, "h1", 0, "ns", nullptr, {}}},
        {"/root/x:C", {nullptr, nullptr, 0, "/root/x", "C", {}}},
        {":C.K=v", {nullptr, nullptr, 0, nullptr, "C", {{"K", "v"}}}},
        {"C.", {nullptr, nullptr, 0, nullptr, "C", {}}},
        // One enclosing pair of quotes goes; an "=" in a value stays.
        {R"(C.A="",B="x=y",C=""q"")",
         {nullptr, nullptr, 0, nullptr, "C", {{"A", ""}, {"B", "x=y"}, {"C", "\"q\""}}}},
        {R"(C.Id="ULDAR:0123:vol1")", {nullptr, nullptr, 0, nullptr, "C", {{"Id", "ULDAR:0123:vol1"}}}},
    };
    for (const auto &[text, want] : cases) {
        SCOPED_TRACE(text);
        ParsedURI *uri = nullptr;
        char message[128] = "untouched";
        ASSERT_EQ(parseURI(text, &uri, message, sizeof message), 1) << message;
        expectText(getURIProtocol(uri), want.protocol);
        expectText(getURIHost(uri), want.host);
        EXPECT_EQ(uri->port, want.port);
        expectText(getURINamespace(uri), want.ns);
        expectText(getURIClass(uri), want.cls);
        EXPECT_EQ(keysOf(uri), want.keys);
        // Comes last because the parts compared above are read through uri.
        freeURI(uri);
    }
}

TEST(ObjectPath, Failures) {
    struct Case {
        const char *text;
        int code;
        const char *message;
    };
    // The bracketed text is the piece the parser stopped on. In "C.A=1,,B=2" that piece is the
    // empty one between the two commas, hence "[]".
    const Case cases[] = {
        {"cim//h1/root", objpath::kExpectedColon, "Expected ':' in Substring [cim//]"},
        {"//h1:abc/root", objpath::kInvalidPort, "Invalid port in Substring [abc]"},
        {"//h1:/root", objpath::kInvalidPort, "Invalid port in Substring []"},
        {"//h1:99999999999", objpath::kInvalidPort, "Invalid port in Substring [99999999999]"},
        {"C.A=1,", objpath::kBadKeys, "Extra ',' in Substring [A=1,]"},
        {R"(C.A=1,B="x)", objpath::kBadKeys, R"(Expected closing '"' in Substring [A=1,B="x])"},
        {"C.A,B=2", objpath::kBadKeys, "Expected '=' in Substring [A]"},
        {"C.A=1,,B=2", objpath::kBadKeys, "Expected '=' in Substring []"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as a non-null pointer that is never followed, so the null check below proves that
        // a failed parse clears it.
        ParsedURI *uri = reinterpret_cast<ParsedURI *>(&uri);
        char message[128] = {};
        EXPECT_EQ(objpath::parse(c.text, &uri, message, sizeof message), c.code);
        EXPECT_STREQ(message, c.message);
        EXPECT_EQ(uri, nullptr);
        // parseURI turns the different failure codes into a plain 0.
        EXPECT_EQ(parseURI(c.text, &uri, message, sizeof message), 0);
    }

    // The text is cut to the buffer, always terminated.
    char small[16];
    ParsedURI *uri = nullptr;
    EXPECT_EQ(parseURI("//h1:abcdef", &uri, small, sizeof small), 0);
    // Sixteen bytes hold fifteen characters and the terminator: "Invalid port in" is exactly
    // fifteen long.
    EXPECT_STREQ(small, "Invalid port in");
    EXPECT_EQ(parseURI(nullptr, &uri, small, sizeof small), 0);
    EXPECT_EQ(parseURI("C", nullptr, nullptr, 0), 0);
}

TEST(ObjectPath, RunningOutOfMemoryFailsCleanly) {
    const char *text = R"(cim://h1:5988/root/cimv2:CIM_Foo.Name="a,b",Id=3)";
    // Moves the failing allocation one further each round until the parse succeeds. Until then the
    // result must be the out-of-memory code, not a syntax error caused by a missing piece.
    for (long n = 1;; n++) {
        ParsedURI *uri = nullptr;
        char message[64] = {};
        wsi::failAllocationAt(n);
        int code = objpath::parse(text, &uri, message, sizeof message);
        wsi::failAllocationAt(0);
        if (code == objpath::kParsed) {
            freeURI(uri);
            break;
        }
        EXPECT_EQ(code, objpath::kNoMemory);
        EXPECT_STREQ(message, "Insufficient memory");
        // Stops the loop if the parse never gets through.
        ASSERT_LT(n, 40);
    }
}

TEST(ObjectPath, KeyLookupIgnoresCase) {
    ParsedURI *uri = nullptr;
    char message[64];
    ASSERT_EQ(parseURI("C.Name=a,name=b,Id=3", &uri, message, sizeof message), 1);
    // "Name" and "name" both match, and the first in the text wins.
    EXPECT_STREQ(getURIKeyValue(uri, "NAME"), "a");
    EXPECT_STREQ(getURIKeyValue(uri, "id"), "3");
    EXPECT_EQ(getURIKeyValue(uri, "Other"), nullptr);
    EXPECT_EQ(getURIKeyValue(nullptr, "Id"), nullptr);
    freeURI(uri);
    freeURI(nullptr);
}

TEST(InstanceID, EncodeAndDecode) {
    char systemId[] = "0123";
    Filer filer{};
    filer.systemId = systemId;
    // Starts with the failure code, so a zero from checkStatus shows that decoding wrote the
    // status.
    ULDARStatus st{1, nullptr};
    // The second name contains colons itself. Once prefix and ID are split off, the rest is the
    // name, with no further splitting.
    const std::pair<const char *, const char *> names[] = {{"vol1", "ULDAR:0123:vol1"},
                                                           {"/vol/v:snap:1", "ULDAR:0123:/vol/v:snap:1"}};
    for (const auto &[name, id] : names) {
        char *text = encodeInstanceID(&filer, name);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, id);
        EXPECT_EQ(strlen(text), strlen(id));
        char *gotId = nullptr, *gotName = nullptr;
        decodeInstanceID(&st, text, &gotId, &gotName);
        EXPECT_EQ(checkStatus(&st), 0);
        EXPECT_STREQ(gotId, "0123");
        EXPECT_STREQ(gotName, name);
        // Released after the comparisons. The ID and name that decoding returned are not freed
        // separately.
        wsifree(text);
    }
    EXPECT_EQ(encodeInstanceID(nullptr, "v"), nullptr);
    EXPECT_EQ(encodeInstanceID(&filer, nullptr), nullptr);
    // A filer without a system ID cannot form an identifier, so the result is null.
    Filer noId{};
    EXPECT_EQ(encodeInstanceID(&noId, "v"), nullptr);
    wsi::failAllocationAt(1);
    EXPECT_EQ(encodeInstanceID(&filer, "v"), nullptr);
    wsi::failAllocationAt(0);
}

TEST(InstanceID, DecodeFailures) {
    // Empty pieces do not count before the name: ":::" has no prefix, and "ULDAR::" has a prefix
    // but no ID.
    const std::pair<const char *, const char *> cases[] = {
        {"", "Failed to indentify prefix from key"},
        {":::", "Failed to indentify prefix from key"},
        {"ULDAR", "Failed to identify filer ID from key"},
        {"ULDAR::", "Failed to identify filer ID from key"},
        {"ULDAR:0123", "Failed to get name from key"},
        {"ULDAR:0123:", "Failed to get name from key"},
    };
    for (const auto &[text, failure] : cases) {
        SCOPED_TRACE(text);
        // A private copy, because decodeInstanceID takes a writable buffer and the table holds
        // literals.
        std::string id = text;
        char *gotId = nullptr, *gotName = nullptr;
        ULDARStatus st{1, nullptr};
        decodeInstanceID(&st, id.data(), &gotId, &gotName);
        ASSERT_EQ(checkStatus(&st), 1);
        EXPECT_STREQ(st.message, failure);
        EXPECT_EQ(gotId, nullptr);
        EXPECT_EQ(gotName, nullptr);
        // A later success resets the record.
        char good[] = "::ULDAR::s:n";
        // Leading and doubled colons are passed over, so this splits into ULDAR, s and n. The
        // outputs may be null when only the status matters.
        decodeInstanceID(&st, good, nullptr, nullptr);
        EXPECT_EQ(checkStatus(&st), 0);
        EXPECT_EQ(st.message, nullptr);
    }
    decodeInstanceID(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
