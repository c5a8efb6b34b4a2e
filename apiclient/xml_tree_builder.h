// Builds an element tree from XML fed in pieces to libxml2's push parser. Used
// for XML handed in whole (kestro_elem_from_xml) and for replies read from a
// connection chunk by chunk.
//
// The parser is non-validating and never loads anything: no external DTD, no
// external entity, no network. Entities other than the predefined ones and
// character references are never declared to it, so a reference to one is a
// parse error rather than an expansion. A DOCTYPE line naming a DTD is
// accepted and ignored.
//
// Use:
//   kestro::XmlTreeBuilder b;               // or XmlTreeBuilder(kAppendMessages)
//   while (more) if (!b.feed(p, n, last)) break;   // false: stopped, read no more
//   if (b.error()) ... b.error() ...;       // the recorded error text
//   kestro_elem *root = b.takeRoot();       // caller owns; null when none
//
// Rules: at most 20 elements open at once ("XML is too deeply nested!" stops
// the parse); text and CDATA inside an element become its content, white space
// included, with the text before and after a child joined (line ends inside
// CDATA read as XML reads them everywhere: CR LF and a lone CR as LF); the
// parser's warnings and errors are recorded as the error text. A document
// declaring an encoding outside kKnownEncodings is refused ("Unsupported
// encoding ...") before the parser sees it, so that whole or in pieces it gets
// the same answer.
#pragma once

#include <stddef.h>

#include "apiclient/kestro_elem.h"
#include "apiclient/text_buffer.h"

struct _xmlParserCtxt;

namespace kestro {

class XmlTreeBuilder {
public:
    // How later parser messages combine with earlier ones.
    enum MessageMode { kReplaceMessages, kAppendMessages };
    static constexpr int kMaxDepth = 20;

    explicit XmlTreeBuilder(MessageMode mode = kReplaceMessages);
    ~XmlTreeBuilder();
    XmlTreeBuilder(const XmlTreeBuilder &) = delete;
    XmlTreeBuilder &operator=(const XmlTreeBuilder &) = delete;

    // Parses the next piece; isLast tells the parser the input has ended (a
    // last piece may be empty). Returns false once the parse has been stopped
    // (too deep, out of memory): further pieces would be ignored.
    bool feed(const char *data, size_t len, bool isLast);

    // The recorded error text, or null when none was recorded.
    const char *error() const;
    bool stopped() const;

    // Detaches the root (null when no element was parsed); the caller frees it
    // with kestro_elem_free. Call it once, after the last piece and only when
    // error() is null: with an error recorded the tree is incomplete, and the
    // builder frees it itself if it is not taken.
    kestro_elem *takeRoot();

private:
    friend struct XmlTreeCallbacks;
    static constexpr size_t kMessageMax = 2048;

    void recordMessage(const char *text);
    void stopWith(const char *text);
    // Holds input back until the XML declaration is complete (or plainly
    // absent) and checks its encoding; false when the parse was stopped.
    bool screenDeclaration(const char *data, size_t len, bool isLast, bool *held);
    bool parse(const char *data, size_t len, bool isLast);

    struct Frame {
        kestro_elem *elem = nullptr;
        size_t textStart = 0;  // where this element's text begins in text_
    };

    MessageMode mode_;
    _xmlParserCtxt *ctxt_ = nullptr;
    bool stopped_ = false;
    bool hasError_ = false;
    char error_[kMessageMax] = {};
    kestro_elem *root_ = nullptr;
    int depth_ = 0;
    Frame frames_[kMaxDepth];
    // The text gathered for every open element, outermost first: an element's
    // text runs from its frame's start to the next open element's start, and
    // the innermost one's to the end. One buffer serves the whole parse.
    TextBuffer text_;
    ElemCarver carver_;  // the tree's elements come out of its blocks
    bool cdataAfterCR_ = false;  // the last CDATA byte handed on was a CR
    bool declarationScreened_ = false;
    TextBuffer head_;            // input held back until then
};

}  // namespace kestro
