// Fuzz entry point for XML handed in whole: any bytes either parse into a tree
// or fail, and what parses has a compact text form that parses again into the
// same text form.
#include <stdint.h>
#include <string.h>

#include <string>

#include <wbemuldari/element.h>

#include "apiclient/kestro_elem.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Text {
    char *p;
    explicit Text(char *t) : p(t) {}
    ~Text() { wsifree(p); }
};

struct Tree {
    Element *p;
    explicit Tree(Element *e) : p(e) {}
    ~Tree() { freeElement(p); }
};

// Content that is one whole CDATA section is written as it stands, on
// purpose (a caller's raw text); parsed again it loses its markers.
bool isOneSection(const char *text) {
    size_t n = strlen(text);
    return n >= 12 && strncmp(text, "<![CDATA[", 9) == 0 && strstr(text + 9, "]]>") == text + n - 3;
}

// Walks every child list the way callers do, reading every accessor; true
// when some content is one whole CDATA section.
bool walk(Element *e, int depth) {
    if (depth > 64) fuzz::violated("tree deeper than the parser allows");
    bool section = isOneSection(getElementContent(e));
    (void)getIntElement(e, "a", 0);
    (void)getInt64Element(e, "a", 0);
    (void)getBoolElement(e, "a", 0);
    ElementIterator *it = createIterator(e);
    for (Element *c = getNextElement(it); c; c = getNextElement(it)) section = walk(c, depth + 1) || section;
    releaseIterator(it);
    return section;
}

// Strict UTF-8: libxml2 lets some malformed sequences through inside CDATA
// sections, and the text form of such content is refused when parsed again.
bool isUtf8(const unsigned char *p) {
    while (*p) {
        unsigned c = *p;
        int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (n < 0) return false;
        uint32_t v = n == 0 ? c : c & (0x3F >> n);
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            v = (v << 6) | (p[i] & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (v < kLeast[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        p += n + 1;
    }
    return true;
}

// Line ends as XML reads them, and every white space character as a space.
std::string normalised(const char *text) {
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (p[0] == '\r' && p[1] == '\n') continue;
        out += (*p == '\r' || *p == '\n' || *p == '\t') ? ' ' : *p;
    }
    return out;
}

}  // namespace

// With an allocation failing somewhere: a tree or none, never a crash or leak.
void parseWithoutMemory(const std::string &xml, long nth) {
    fuzz::FailingAllocation failing(nth);
    Tree root(getElemFromRawXMLInput(xml.c_str()));
    if (!root.p) return;
    walk(root.p, 0);
    Text shown(getElementAsString(root.p));
    Text compact(kestro_elem_to_text(root.p, -1, 1));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string xml(reinterpret_cast<const char *>(data), size);
    parseWithoutMemory(xml, fuzz::failurePoint(data, size));
    Tree root(getElemFromRawXMLInput(xml.c_str()));
    if (!root.p) return 0;
    const bool section = walk(root.p, 0);
    Text shown(getElementAsString(root.p));
    if (!shown.p) fuzz::violated("no text form for a parsed tree");

    Text compact(kestro_elem_to_text(root.p, -1, 1));
    if (!compact.p) fuzz::violated("no compact text form for a parsed tree");
    if (!isUtf8(reinterpret_cast<const unsigned char *>(compact.p))) return 0;
    Tree again(getElemFromRawXMLInput(compact.p));
    if (!again.p) fuzz::violated("the compact text form of a parsed tree does not parse");
    Text second(kestro_elem_to_text(again.p, -1, 1));
    if (!second.p) fuzz::violated("no compact text form for a parsed tree");
    // Line ends and white space written as they stand come back the way XML
    // normalises them; nothing else may change, and a second pass nothing.
    if (!section && normalised(second.p) != normalised(compact.p)) {
        fprintf(stderr, "first: %s\nagain: %s\n", compact.p, second.p);
        fuzz::violated("the compact text form changes when parsed again");
    }
    Tree third(getElemFromRawXMLInput(second.p));
    Text last(third.p ? kestro_elem_to_text(third.p, -1, 1) : nullptr);
    if (!last.p || strcmp(last.p, second.p) != 0) fuzz::violated("the text form is not stable");
    return 0;
}
