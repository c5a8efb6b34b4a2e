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
