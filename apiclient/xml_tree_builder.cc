// The SAX tree builder over libxml2's push parser, and parsing of XML handed in
// whole.
#include "apiclient/xml_tree_builder.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "apiclient/reason_text.h"

namespace kestro {

namespace {

constexpr char kTooDeep[] = "XML is too deeply nested!";
constexpr char kNoElementMemory[] = "Unable to allocate memory for elements!";
constexpr char kNoTextMemory[] = "Unable to allocate memory for characters!";
constexpr char kPopEmpty[] = "Error in popping elements from stack!";

// Pieces of XML handed in whole.
constexpr size_t kWholeTextPiece = 2048;

// The encodings libxml2 converts with its own code. Any other name goes to the
// system's converter, whose answer for a name it half knows ("UTF08") depends
// on how much input the parser holds when it switches: so a reply read in
// pieces could be refused where the same reply read whole was not.
constexpr const char *kKnownEncodings[] = {"UTF-8",      "UTF8",       "UTF-16",   "UTF-16LE", "UTF-16BE",
                                           "ISO-8859-1", "ISO-LATIN-1", "US-ASCII", "ASCII"};
// A declaration longer than this is left to the parser, which refuses it.
constexpr size_t kLongestDeclaration = 512;
constexpr char kDeclarationStart[] = "<?xml";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool isKnownEncoding(const char *name, size_t len) {
    for (const char *known : kKnownEncodings)
        if (strlen(known) == len && strncasecmp(known, name, len) == 0) return true;
    return false;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The declared encoding's name in the declaration [p, end): *name and *len, or
// false when it declares none (or not in a form the parser would take).
bool declaredEncoding(const char *p, const char *end, const char **name, size_t *len) {
    static const char kKey[] = "encoding";
    const char *key = static_cast<const char *>(memmem(p, size_t(end - p), kKey, sizeof kKey - 1));
    if (!key) return false;
    const char *q = key + sizeof kKey - 1;
    while (q < end && isXmlSpace(*q)) ++q;
    if (q == end || *q++ != '=') return false;
    while (q < end && isXmlSpace(*q)) ++q;
    if (q == end || (*q != '"' && *q != '\'')) return false;
    const char *close = static_cast<const char *>(memchr(q + 1, *q, size_t(end - q - 1)));
    if (!close) return false;
    *name = q + 1;
    *len = size_t(close - q - 1);
    return true;
}

void initParserLibrary() {
    // libxml2 wants one initialisation before parsers run on several threads.
    static const bool done = (xmlInitParser(), true);
    (void)done;
}

// A copy of value with every "&#38;" turned back into "&"; null without memory.
char *decodeAmpersands(const char *value) {
    size_t n = strlen(value);
    char *out = static_cast<char *>(wsicalloc(n + 1, 1));
    if (!out) return nullptr;
    char *w = out;
    for (const char *r = value; *r;) {
        if (strncmp(r, "&#38;", 5) == 0) {
            *w++ = '&';
            r += 5;
        } else {
            *w++ = *r++;
        }
    }
    return out;
}

}  // namespace

// The parser calls these with the builder as its user data.
struct XmlTreeCallbacks {
    static XmlTreeBuilder &self(void *ctx) { return *static_cast<XmlTreeBuilder *>(ctx); }

    static void startElement(void *ctx, const xmlChar *name, const xmlChar **atts) {
        XmlTreeBuilder &b = self(ctx);
        if (b.stopped_) return;
        if (b.depth_ >= XmlTreeBuilder::kMaxDepth) return b.stopWith(kTooDeep);
        if (b.depth_ == 0 && b.root_) return b.stopWith("Extra content at the end of the document");
        kestro_elem *e = b.carver_.newElem(reinterpret_cast<const char *>(name));
        for (int i = 0; e && atts && atts[i]; i += 2) {
            const char *value = atts[i + 1] ? reinterpret_cast<const char *>(atts[i + 1]) : "";
            // With entity substitution off, the parser hands an ampersand in an
            // attribute value back as the character reference "&#38;".
            char *decoded = nullptr;
            if (strstr(value, "&#38;")) value = decoded = decodeAmpersands(value);
            // Stored entity-encoded, as every value that may hold markup
            // characters is: the text form writes values as stored, and a
            // decoded quote or less-than sign would break it (or, in a
            // request, forge an attribute).
            char *stored = value ? kestro::entityEncoded(value) : nullptr;
            wsifree(decoded);
            bool ok = stored && kestro_elem_set_attr(e, reinterpret_cast<const char *>(atts[i]), stored);
            wsifree(stored);
            if (!ok) {
                kestro_elem_free(e);
                e = nullptr;
            }
        }
        // A results element's reason is decoded as it is read in, so that the
        // tree is never written again once readers may share it.
        if (e && e->name[0] == 'r' && strcmp(e->name, "results") == 0 && !kestro_elem_settle_reason(e)) {
            kestro_elem_free(e);
            e = nullptr;
        }
        if (!e) return b.stopWith(kNoElementMemory);
        if (b.depth_ == 0)
            b.root_ = e;
        else
            kestro_child_add(b.frames_[b.depth_ - 1].elem, e);
        XmlTreeBuilder::Frame &f = b.frames_[b.depth_++];
        f.elem = e;
        f.textStart = b.text_.size();
    }

    static void endElement(void *ctx, const xmlChar *) {
        XmlTreeBuilder &b = self(ctx);
        if (b.stopped_) return;
        if (b.depth_ == 0) return b.recordMessage(kPopEmpty);
        XmlTreeBuilder::Frame &f = b.frames_[--b.depth_];
        // The element's own text ends here; what follows belongs to the
        // enclosing element again, joined to its text before this child.
        size_t len = b.text_.size() - f.textStart;
        if (len > 0) {
            if (!b.carver_.setContent(f.elem, b.text_.data() + f.textStart, len)) return b.stopWith(kNoTextMemory);
            b.text_.truncate(f.textStart);
        }
        f.elem = nullptr;
    }

    static void characters(void *ctx, const xmlChar *text, int len) {
        XmlTreeBuilder &b = self(ctx);
        b.cdataAfterCR_ = false;
        if (b.stopped_ || b.depth_ == 0 || len <= 0) return;
        if (!b.text_.append(reinterpret_cast<const char *>(text), static_cast<size_t>(len)))
            b.stopWith(kNoTextMemory);
    }

    // libxml2's push parser hands CDATA on with its line ends as they came,
    // where everywhere else it reads CR LF and a lone CR as LF, as XML says; a
    // CR kept here would be written out raw and come back as LF. A CR LF may
    // be split between two calls.
    static void cdata(void *ctx, const xmlChar *bytes, int len) {
        XmlTreeBuilder &b = self(ctx);
        if (b.stopped_ || b.depth_ == 0 || len <= 0) return;
        const char *text = reinterpret_cast<const char *>(bytes);
        const char *run = text;
        bool ok = true;
        for (const char *p = text; ok && p < text + len; ++p) {
            if (*p == '\n' && b.cdataAfterCR_) {
                ok = b.text_.append(run, size_t(p - run));
                run = p + 1;
            } else if (*p == '\r') {
                ok = b.text_.append(run, size_t(p - run)) && b.text_.append("\n", 1);
                run = p + 1;
            }
            b.cdataAfterCR_ = *p == '\r';
        }
        if (ok) ok = b.text_.append(run, size_t(text + len - run));
        if (!ok) b.stopWith(kNoTextMemory);
    }

    static void message(void *ctx, const char *format, ...) {
        XmlTreeBuilder &b = self(ctx);
        if (b.stopped_) return;
        char text[XmlTreeBuilder::kMessageMax];
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        b.recordMessage(text);
    }
};

XmlTreeBuilder::XmlTreeBuilder(MessageMode mode) : mode_(mode) { initParserLibrary(); }

XmlTreeBuilder::~XmlTreeBuilder() {
    if (ctxt_) {
        // Declarations in an internal subset are kept by libxml2 in a stand-in
        // document of its own; our handler never looks them up.
        if (ctxt_->myDoc) xmlFreeDoc(ctxt_->myDoc);
        xmlFreeParserCtxt(ctxt_);
    }
    kestro_elem_free(root_);
}

void XmlTreeBuilder::recordMessage(const char *text) {
    size_t used = (mode_ == kAppendMessages && hasError_) ? strlen(error_) : 0;
    snprintf(error_ + used, sizeof error_ - used, "%s", text);
    hasError_ = true;
}

void XmlTreeBuilder::stopWith(const char *text) {
    // The error that stops the parse is the one reported, even in append mode.
    snprintf(error_, sizeof error_, "%s", text);
    hasError_ = true;
    stopped_ = true;
    if (ctxt_) xmlStopParser(ctxt_);
}

bool XmlTreeBuilder::screenDeclaration(const char *data, size_t len, bool isLast, bool *held) {
    *held = true;
    if (len > 0 && !head_.append(data, len)) {
        stopWith(kNoTextMemory);
        return false;
    }
    const char *h = head_.data() ? head_.data() : "";
    const size_t n = head_.size();
    // A prefix of what is being looked for: more input decides, unless there is none.
    auto undecided = [&](const char *want, size_t at, size_t wantLen) {
        size_t have = n - at < wantLen ? n - at : wantLen;
        return memcmp(h + at, want, have) == 0 && have < wantLen;
    };
    const size_t bomLen = sizeof kByteOrderMark - 1;
    if (undecided(kByteOrderMark, 0, bomLen)) return isLast ? (*held = false, true) : true;
    size_t at = n >= bomLen && memcmp(h, kByteOrderMark, bomLen) == 0 ? bomLen : 0;
    const size_t startLen = sizeof kDeclarationStart - 1;
    if (undecided(kDeclarationStart, at, startLen)) return isLast ? (*held = false, true) : true;
    *held = false;
    if (memcmp(h + at, kDeclarationStart, startLen) != 0) return true;  // no declaration
    const char *end = static_cast<const char *>(memmem(h + at, n - at, "?>", 2));
    if (!end) {
        *held = !isLast && n < kLongestDeclaration;
        return true;
    }
    const char *name = nullptr;
    size_t nameLen = 0;
    if (declaredEncoding(h + at + startLen, end, &name, &nameLen) && !isKnownEncoding(name, nameLen)) {
        char text[128];
        snprintf(text, sizeof text, "Unsupported encoding %.*s", int(nameLen > 64 ? 64 : nameLen), name);
        stopWith(text);
        return false;
    }
    return true;
}

bool XmlTreeBuilder::feed(const char *data, size_t len, bool isLast) {
    if (stopped_) return false;
    if (!data) len = 0;
    if (declarationScreened_) return parse(data, len, isLast);
    // Until the declaration has been read, input is held back and then handed
    // to the parser in one piece, declaration and all.
    bool held = true;
    if (!screenDeclaration(data, len, isLast, &held)) return false;
    if (held) return true;
    declarationScreened_ = true;
    TextBuffer head;
    head.swap(head_);
    return parse(head.data(), head.size(), isLast);
}

bool XmlTreeBuilder::parse(const char *data, size_t len, bool isLast) {
    if (!data) len = 0;
    if (!ctxt_) {
        xmlSAXHandler sax;
        memset(&sax, 0, sizeof sax);
        // A plain (non-namespace) handler: names and attributes arrive as
        // written, xmlns declarations included. No entity, DTD or resolver
        // callbacks, so nothing outside the text is ever read.
        sax.startElement = XmlTreeCallbacks::startElement;
        sax.endElement = XmlTreeCallbacks::endElement;
        sax.characters = XmlTreeCallbacks::characters;
        sax.ignorableWhitespace = XmlTreeCallbacks::characters;
        sax.cdataBlock = XmlTreeCallbacks::cdata;
        sax.warning = XmlTreeCallbacks::message;
        sax.error = XmlTreeCallbacks::message;
        sax.fatalError = XmlTreeCallbacks::message;
        ctxt_ = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
        if (!ctxt_) {
            stopWith(kNoElementMemory);
            return false;
        }
        // Non-validating, entities left unexpanded, nothing loaded, libxml2's
        // size limits kept.
        xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET);
    }
    // libxml2 takes an int length: hand over large input in int-sized parts.
    do {
        size_t n = len > (size_t)INT32_MAX ? (size_t)INT32_MAX : len;
        bool last = isLast && n == len;
        int failed = xmlParseChunk(ctxt_, data, static_cast<int>(n), last ? 1 : 0);
        // Some failures (a converter that gives up on the input) stop the
        // parser without a word to our handler: the parse must still fail.
        if (failed && !hasError_) {
            const xmlError *e = xmlCtxtGetLastError(ctxt_);
            recordMessage(e && e->message ? e->message : "Malformed XML");
        }
        data += n;
        len -= n;
    } while (len > 0 && !stopped_);
    return !stopped_;
}

const char *XmlTreeBuilder::error() const { return hasError_ ? error_ : nullptr; }

bool XmlTreeBuilder::stopped() const { return stopped_; }

kestro_elem *XmlTreeBuilder::takeRoot() {
    kestro_elem *r = root_;
    root_ = nullptr;
    depth_ = 0;
    for (Frame &f : frames_) f = Frame{};
    text_.clear();
    return r;
}

}  // namespace kestro

extern "C" kestro_elem *kestro_elem_from_xml(const char *text) {
    if (!text) return nullptr;
    kestro::XmlTreeBuilder builder;
    const size_t len = strlen(text);
    size_t offset = 0;
    do {
        size_t n = len - offset < kestro::kWholeTextPiece ? len - offset : kestro::kWholeTextPiece;
        if (!builder.feed(text + offset, n, offset + n == len)) break;
        offset += n;
    } while (offset < len);
    if (const char *err = builder.error()) {
        fprintf(stderr, "Parse error: %s\n", err);
        return nullptr;  // the builder frees what was built
    }
    kestro_elem *root = builder.takeRoot();
    if (!root) fprintf(stderr, "No elements in API request\n");
    return root;
}
