// Parsing XML into element trees: structure, depth limit, failures, chunking
// and hostile input.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wbemuldari/element.h>
#include <wbemuldari/status.h>

#include "apiclient/kestro_elem.h"
#include "apiclient/kestro_server.h"
#include "apiclient/xml_tree_builder.h"
#include "foundation/platform.h"

namespace {

using Tree = std::unique_ptr<kestro_elem, kestro::ElemDeleter>;

struct Parsed {
    Tree tree;
    std::string err;  // what went to stderr
};

Parsed parse(const std::string &xml) {
    testing::internal::CaptureStderr();
    Tree t(getElemFromRawXMLInput(xml.c_str()));
    return {std::move(t), testing::internal::GetCapturedStderr()};
}

std::string compact(const kestro_elem *e) {
    char *t = kestro_elem_to_text(e, -1, 1);
    std::string s = t ? t : "(null)";
    wsifree(t);
    return s;
}

std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e" + std::to_string(i) + ">";
    s += "x";
    for (int i = depth - 1; i >= 0; --i) s += "</e" + std::to_string(i) + ">";
    return s;
}

// A temporary file that holds text and is removed afterwards.
struct TempFile {
    explicit TempFile(const std::string &content) {
        char name[] = "/tmp/xml_parse_testXXXXXX";
        int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
            close(fd);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

const char kReply[] =
    "<?xml version='1.0' encoding='UTF-8' ?>\n"
    "<!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>\n"
    "<kestro version='1.3' xmlns='urn:example:vrex'>\n"
    "<results status=\"passed\" Errno='0'>"
    "<name>a &amp; b &lt;&#x41;&gt;</name>"
    "<raw><![CDATA[<not> & parsed]]></raw>"
    "<empty/>"
    "<mixed>before<inner>i</inner>after</mixed>"
    "</results></kestro>";

TEST(XmlParse, ReplyBecomesTree) {
    Parsed p = parse(kReply);
    ASSERT_NE(p.tree, nullptr) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_STREQ(p.tree->name, "kestro");
    EXPECT_STREQ(kestro_elem_get_attr(p.tree.get(), "xmlns"), "urn:example:vrex");
    kestro_elem *results = getChildElement(p.tree.get(), "results");
    ASSERT_NE(results, nullptr);
    EXPECT_STREQ(kestro_elem_get_attr(results, "status"), "passed");
    EXPECT_EQ(kestro_elem_get_attr_int(results, "errno", -1), 0);
    EXPECT_STREQ(getStringElement(results, "name"), "a & b <A>");
    EXPECT_STREQ(getStringElement(results, "raw"), "<not> & parsed");
    EXPECT_STREQ(getStringElement(results, "empty"), "");
    EXPECT_EQ(getChildElement(results, "empty")->content, nullptr);
    // Text around a child is joined into the parent's content, white space kept.
    EXPECT_STREQ(getStringElement(results, "mixed"), "beforeafter");
    EXPECT_STREQ(getElementContent(p.tree.get()), "\n");
    EXPECT_STREQ(getStringElement(getChildElement(results, "mixed"), "inner"), "i");
}

TEST(XmlParse, CompactTextReadsBackToTheSameValues) {
    const char *values[] = {"a&b <\"x\"> 'y'", "caf\xc3\xa9", "<![CDATA[<raw> & ]]>", "<![CDATA[x]]><evil/>"};
    const char *expected[] = {"a&b <\"x\"> 'y'", "caf\xc3\xa9", "<raw> & ", "<![CDATA[x]]><evil/>"};
    Tree root(kestro_elem_new("req"));
    kestro_elem_set_attr(root.get(), "version", "1.3");
    for (const char *v : values) kestro_child_add_string(root.get(), "v", v);
    char *wire = kestro_elem_to_text(root.get(), -1, 1);
    ASSERT_NE(wire, nullptr);
    Parsed p = parse(wire);
    wsifree(wire);
    ASSERT_NE(p.tree, nullptr) << p.err;
    EXPECT_STREQ(kestro_elem_get_attr(p.tree.get(), "version"), "1.3");
    size_t i = 0;
    for (const kestro_elem *c = p.tree->first_child; c; c = c->next, ++i) {
        ASSERT_LT(i, std::size(expected));
        EXPECT_STREQ(kestro_elem_get_content(c), expected[i]);
    }
    EXPECT_EQ(i, std::size(expected));
}

TEST(XmlParse, DepthLimit) {
    Parsed ok = parse(nested(20));
    ASSERT_NE(ok.tree, nullptr) << ok.err;
    const kestro_elem *e = ok.tree.get();
    while (e->first_child) e = e->first_child;
    EXPECT_STREQ(e->name, "e19");
    EXPECT_STREQ(e->content, "x");

    Parsed deep = parse(nested(21));
    EXPECT_EQ(deep.tree, nullptr);
    EXPECT_EQ(deep.err, "Parse error: XML is too deeply nested!\n");

    // The stop is final: the builder wants no more input.
    kestro::XmlTreeBuilder b(kestro::XmlTreeBuilder::kAppendMessages);
    const std::string text = nested(30);
    EXPECT_FALSE(b.feed(text.data(), text.size() / 2, false));
    EXPECT_TRUE(b.stopped());
    EXPECT_FALSE(b.feed(text.data() + text.size() / 2, text.size() - text.size() / 2, true));
    EXPECT_STREQ(b.error(), "XML is too deeply nested!");
}

TEST(XmlParse, MalformedTextFails) {
    const char *cases[] = {
        "", "   ", "not xml", "<a>", "<a></b>", "<a/><b/>", "<a x='1' x='2'/>", "<a>&bogus;</a>",
        "<a>\xff\xfe</a>", "<a><b></a></b>", "<?xml version='1.0'?>",
    };
    for (const char *xml : cases) {
        SCOPED_TRACE(xml);
        Parsed p = parse(xml);
        EXPECT_EQ(p.tree, nullptr);
        EXPECT_EQ(p.err.rfind("Parse error: ", 0), 0u) << p.err;
    }
    EXPECT_EQ(getElemFromRawXMLInput(nullptr), nullptr);
}

TEST(XmlParse, PiecesAnywhereGiveTheSameTree) {
    // Content longer than one 2048-byte piece, with a multi-byte character and
    // an entity reference standing across piece boundaries.
    std::string xml = "<r a='1'><big>";
    while (xml.size() < 2046) xml += 'x';
    xml += "\xc3\xa9&amp;";
    xml += std::string(5000, 'y');
    xml += "</big><l>1</l><l>2</l></r>";
    Parsed whole = parse(xml);
    ASSERT_NE(whole.tree, nullptr) << whole.err;
    const std::string expected = compact(whole.tree.get());
    EXPECT_EQ(strlen(getStringElement(whole.tree.get(), "big")), 2046 - 14 + 3 + 5000);

    for (size_t piece : {1, 3, 7, 8192}) {
        SCOPED_TRACE(piece);
        kestro::XmlTreeBuilder b;
        for (size_t off = 0; off < xml.size(); off += piece) {
            size_t n = std::min(piece, xml.size() - off);
            ASSERT_TRUE(b.feed(xml.data() + off, n, off + n == xml.size()));
        }
        EXPECT_EQ(b.error(), nullptr);
        Tree t(b.takeRoot());
        EXPECT_EQ(compact(t.get()), expected);
    }
    // An empty last piece ends the input as well.
    kestro::XmlTreeBuilder b;
    b.feed(xml.data(), xml.size(), false);
    b.feed(nullptr, 0, true);
    Tree t(b.takeRoot());
    EXPECT_EQ(compact(t.get()), expected);
}

// The outcome of xml fed in pieces of `piece` bytes (0: whole): the compact
// text form, or the error text after "error: ".
std::string inPieces(const std::string &xml, size_t piece) {
    kestro::XmlTreeBuilder b;
    if (piece == 0) piece = xml.size();
    for (size_t off = 0; off < xml.size(); off += piece) {
        size_t n = std::min(piece, xml.size() - off);
        if (!b.feed(xml.data() + off, n, off + n == xml.size())) break;
    }
    if (b.error()) return std::string("error: ") + b.error();
    Tree t(b.takeRoot());
    return compact(t.get());
}

TEST(XmlParse, LineEndsInCdataReadAsXmlSaysAndCarriageReturnsRoundTrip) {
    // CR LF and a lone CR inside CDATA read as LF, as they do in plain text;
    // a CR given as a character reference stays a CR.
    const std::string xml = "<r><t><![CDATA[a\r\nb\rc\n\r\r\n<x>]]></t><u>x&#13;y\r\nz</u></r>";
    for (size_t piece : {0, 1, 2, 3, 11}) {
        SCOPED_TRACE(piece);
        kestro::XmlTreeBuilder b;
        const size_t step = piece ? piece : xml.size();
        for (size_t off = 0; off < xml.size(); off += step) {
            size_t n = std::min(step, xml.size() - off);
            ASSERT_TRUE(b.feed(xml.data() + off, n, off + n == xml.size()));
        }
        ASSERT_EQ(b.error(), nullptr);
        Tree t(b.takeRoot());
        EXPECT_STREQ(getStringElement(t.get(), "t"), "a\nb\nc\n\n\n<x>");
        EXPECT_STREQ(getStringElement(t.get(), "u"), "x\ry\nz");
    }
    // Content holding a CR is written so that it reads back as it was.
    Tree root(kestro_elem_new("r"));
    kestro_child_add_string(root.get(), "v", "one\rtwo\r\nthree");
    const std::string text = compact(root.get());
    EXPECT_EQ(text, "<r><v>one&#13;two&#13;\nthree</v></r>");
    Parsed again = parse(text);
    ASSERT_NE(again.tree, nullptr) << again.err;
    EXPECT_STREQ(getStringElement(again.tree.get(), "v"), "one\rtwo\r\nthree");
}

TEST(XmlParse, AnEncodingOnlyTheSystemConverterKnowsIsRefusedWholeOrInPieces) {
    const std::string body = "<kestro version='1.3'><results status=\"passed\"><n>caf\xc3\xa9</n></results></kestro>";
    struct Case {
        const char *declaration;
        const char *outcome;
    };
    const Case cases[] = {
        {"<?xml version='1.0' encoding='UTF08' ?>", "error: Unsupported encoding UTF08"},
        {"<?xml version='1.0' encoding=\"WINDOWS-1252\"?>", "error: Unsupported encoding WINDOWS-1252"},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding = 'UTF-7'?>", "error: Unsupported encoding UTF-7"},
        {"<?xml version='1.0' encoding='utf-8' ?>", nullptr},
        {"<?xml version='1.0'?>", nullptr},
        {"", nullptr},
    };
    const std::string parsed = inPieces(body, 0);
    ASSERT_EQ(parsed.rfind("<kestro", 0), 0u) << parsed;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.declaration);
        const std::string xml = c.declaration + body;
        for (size_t piece : {0, 1, 4, 17, 40}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(inPieces(xml, piece), c.outcome ? c.outcome : parsed);
        }
    }
}

TEST(XmlParse, LaterMessagesReplaceOrAppend) {
    // Undeclared entities are errors that do not end the parse, one each.
    const std::string xml = "<!DOCTYPE a SYSTEM 'a.dtd'><a>&one;&two;</a>";
    for (auto mode : {kestro::XmlTreeBuilder::kReplaceMessages, kestro::XmlTreeBuilder::kAppendMessages}) {
        kestro::XmlTreeBuilder b(mode);
        b.feed(xml.data(), xml.size(), true);
        ASSERT_NE(b.error(), nullptr);
        std::string err = b.error();
        EXPECT_NE(err.find("'two'"), std::string::npos) << err;
        EXPECT_EQ(err.find("'one'") != std::string::npos, mode == kestro::XmlTreeBuilder::kAppendMessages)
            << err;
    }
}

TEST(XmlParse, DoctypeIsNeverLoaded) {
    // A DTD that would fail the parse if read, and one whose entity the text uses.
    TempFile broken("<!ELEMENT this is not a declaration");
    TempFile defines("<!ENTITY secret 'from the dtd'>");
    Parsed p = parse("<!DOCTYPE a SYSTEM 'file:" + broken.path + "'><a>ok</a>");
    ASSERT_NE(p.tree, nullptr) << p.err;
    EXPECT_STREQ(getElementContent(p.tree.get()), "ok");

    Parsed q = parse("<!DOCTYPE a SYSTEM '" + defines.path + "'><a>&secret;</a>");
    EXPECT_EQ(q.tree, nullptr);
    EXPECT_EQ(q.err.find("from the dtd"), std::string::npos);
}

TEST(XmlParse, HostileEntitiesAreNotExpandedOrRead) {
    TempFile secret("TOP-SECRET-CONTENT");
    std::string laughs = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lollollollollollollollollollol'>";
    for (int i = 1; i <= 9; ++i) {
        std::string prev = i == 1 ? "lol" : "lol" + std::to_string(i - 1);
        laughs += "<!ENTITY lol" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) laughs += "&" + prev + ";";
        laughs += "'>";
    }
    laughs += "]><lolz>&lol9;</lolz>";
    const std::string cases[] = {
        laughs,
        "<!DOCTYPE a [<!ENTITY x SYSTEM 'file://" + secret.path + "'>]><a>&x;</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM 'file://" + secret.path + "'> %p;]><a>t</a>",
        "<!DOCTYPE a [<!ENTITY x SYSTEM 'http://127.0.0.1:9/x'>]><a>&x;</a>",
        "<!DOCTYPE a [<!ENTITY x 'inner'>]><a b='&x;'/>",
    };
    for (const std::string &xml : cases) {
        SCOPED_TRACE(xml.substr(0, 80));
        Parsed p = parse(xml);
        // Nothing declared inside the text is ever expanded: each one fails.
        EXPECT_EQ(p.tree, nullptr) << compact(p.tree.get());
        EXPECT_EQ(p.err.rfind("Parse error: ", 0), 0u) << p.err;
        EXPECT_EQ(p.err.find("TOP-SECRET"), std::string::npos);
        EXPECT_LT(p.err.size(), 4096u);
    }
}

// A parsed tree shares its memory among its elements, yet every element stays
// the caller's to detach, change, keep and free in any order, also when the
// reply spans many blocks and holds texts too long to share.
TEST(XmlParse, ParsedElementsCanBeDetachedChangedAndFreedInAnyOrder) {
    const std::string longText(200 * 1000, 'L');
    std::string xml = "<r><big>" + longText + "</big>";
    for (int i = 0; i < 20000; ++i) xml += "<item><name>n" + std::to_string(i) + "</name><v>" + std::to_string(i) + "</v></item>";
    xml += "tail</r>";
    Parsed p = parse(xml);
    ASSERT_NE(p.tree, nullptr) << p.err;

    // Detach the first, a middle and the last record, and the long text.
    std::vector<Tree> kept;
    std::vector<std::string> names;
    kestro_elem *first = kestro_child_get(p.tree.get(), "item");
    kestro_elem *middle = first;
    for (int i = 0; i < 10000; ++i) middle = middle->next;
    for (kestro_elem *e : {first, middle, p.tree->last_child, kestro_child_get(p.tree.get(), "big")}) {
        ASSERT_EQ(kestro_child_remove(p.tree.get(), e), e);
        kept.emplace_back(e);
    }
    EXPECT_STREQ(kestro_elem_get_content(p.tree.get()), "tail");
    p.tree.reset();  // the rest of the tree goes first

    EXPECT_EQ(compact(kept[0].get()), "<item><name>n0</name><v>0</v></item>");
    EXPECT_EQ(compact(kept[1].get()), "<item><name>n10000</name><v>10000</v></item>");
    EXPECT_EQ(compact(kept[2].get()), "<item><name>n19999</name><v>19999</v></item>");
    EXPECT_EQ(kestro_elem_get_content(kept[3].get()), longText);

    // Changed in place: new content, an attribute, a new child, a child freed alone.
    kestro_elem *name = kestro_child_get(kept[1].get(), "name");
    ASSERT_EQ(kestro_elem_set_content(name, "renamed"), 1);
    ASSERT_EQ(kestro_elem_set_attr(kept[1].get(), "k", "v"), 1);
    ASSERT_NE(kestro_child_add_string(kept[1].get(), "extra", "x"), nullptr);
    kestro_elem_free(kestro_child_remove(kept[1].get(), kestro_child_get(kept[1].get(), "v")));
    EXPECT_EQ(compact(kept[1].get()), "<item k=\"v\"><name>renamed</name><extra>x</extra></item>");

    // Freed on another thread while this one frees its neighbours.
    std::thread other([e = kept[0].release()] { kestro_elem_free(e); });
    kept.clear();
    other.join();
}

TEST(XmlParse, OutOfMemoryFailsCleanly) {
    const std::string xml = "<r s='1'><a>text</a><b>more text</b></r>";
    bool succeeded = false;
    for (long nth = 1; !succeeded && nth < 100; ++nth) {
        SCOPED_TRACE(nth);
        testing::internal::CaptureStderr();
        wsi::failAllocationAt(nth);
        Tree t(kestro_elem_from_xml(xml.c_str()));
        wsi::failAllocationAt(0);
        std::string err = testing::internal::GetCapturedStderr();
        succeeded = t != nullptr;
        if (succeeded) {
            EXPECT_EQ(compact(t.get()), "<r s=\"1\"><a>text</a><b>more text</b></r>");
        } else {
            EXPECT_TRUE(err == "Parse error: Unable to allocate memory for elements!\n" ||
                        err == "Parse error: Unable to allocate memory for characters!\n")
                << err;
        }
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace

TEST(XmlParseAttributes, ValuesAreStoredEncodedAndTheReasonDecodesOnce) {
    Element *e = getElemFromRawXMLInput(
        "<results status=\"failed\" reason=\"a &amp; b &lt; c &#38; d &quot;q&quot; &amp;lt;\"/>");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(kestro_elem_get_attr(e, "reason"), "a &amp; b &lt; c &amp; d &quot;q&quot; &amp;lt;");
    // The literal "&lt;" in the text survives: it is decoded exactly once.
    EXPECT_STREQ(kestro_results_reason(e), "a & b < c & d \"q\" &lt;");
    freeElement(e);
}

TEST(XmlParseAttributes, TextFormOfAParsedTreeParsesBackUnchanged) {
    // A decoded quote or less-than sign written back as it stands would end
    // the value early and could forge an attribute in a request.
    const char *cases[] = {
        "<a v='x&quot; injected=&quot;1'/>",
        "<a v=\"&lt;b&gt;\" w='it&apos;s'/>",
        "<results status='failed' reason='Volume &quot;v&quot; &amp; &#60;x&#62;'/>",
        "<a v='&amp;amp;' w='&#38;#38;'/>",
    };
    for (const char *xml : cases) {
        SCOPED_TRACE(xml);
        Parsed first = parse(xml);
        ASSERT_TRUE(first.tree);
        std::string text = compact(first.tree.get());
        Parsed again = parse(text);
        ASSERT_TRUE(again.tree) << text << " " << again.err;
        EXPECT_EQ(compact(again.tree.get()), text);
        EXPECT_EQ(kestro_elem_get_attr(again.tree.get(), "injected"), std::string());
    }
}
