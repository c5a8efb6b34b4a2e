// The element tree of the API client: elements, their attribute tables and the
// text form that goes on the wire and into debug logs.
#include "apiclient/kestro_elem.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <new>

#include <wbemuldari/status.h>

#include "apiclient/text_buffer.h"

namespace kestro {

namespace {

bool appendEscaping(TextBuffer &out, const char *text, bool carriageReturns) {
    const char *run = text;
    for (const char *p = text; *p; ++p) {
        const char *entity = nullptr;
        switch (*p) {
            case '"': entity = "&quot;"; break;
            case '&': entity = "&amp;"; break;
            case '\'': entity = "&apos;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '\r':
                if (!carriageReturns) continue;
                entity = "&#13;";
                break;
            default: continue;
        }
        out.append(run, static_cast<size_t>(p - run));
        out.append(entity);
        run = p + 1;
    }
    return out.append(run);
}

}  // namespace

bool appendEscaped(TextBuffer &out, const char *text) { return appendEscaping(out, text, false); }

// A reader turns a CR written as it stands into LF, as XML says; as a
// character reference it comes back as the CR it was.
bool appendContentEscaped(TextBuffer &out, const char *text) { return appendEscaping(out, text, true); }

}  // namespace kestro

namespace {

int lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool sameNameIgnoringCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        int ca = lowerAscii(static_cast<unsigned char>(*a));
        if (ca != lowerAscii(static_cast<unsigned char>(*b))) return false;
        if (ca == 0) return true;
    }
}

size_t bucketOf(const char *name) {
    size_t h = 0;
    for (; *name; ++name) h = h * 31 + static_cast<size_t>(lowerAscii(static_cast<unsigned char>(*name)));
    return h % kestro_attr_table::kBuckets;
}

kestro_attr_table *newTable() {
    auto *t = static_cast<kestro_attr_table *>(wsicalloc(1, sizeof(kestro_attr_table)));
    if (!t) return nullptr;
    if (wsi_mutex_create(&t->lock) != 0) {
        wsifree(t);
        return nullptr;
    }
    return t;
}

void freeTable(kestro_attr_table *t) {
    if (!t) return;
    for (kestro_attr *a = t->first; a;) {
        kestro_attr *next = a->order_next;
        wsifree(a->name);
        wsifree(a->value);
        wsifree(a);
        a = next;
    }
    wsi_mutex_close(t->lock);
    wsifree(t);
}

kestro_attr *findAttr(const kestro_attr_table *t, const char *name) {
    for (kestro_attr *a = t->buckets[bucketOf(name)]; a; a = a->bucket_next)
        if (sameNameIgnoringCase(a->name, name)) return a;
    return nullptr;
}

// A new child named name with a copy of value as content, or null.
kestro_elem *newLeaf(const char *name, const char *value) {
    kestro_elem *child = kestro_elem_new(name);
    if (!child) return nullptr;
    if (!kestro_elem_set_content(child, value)) {
        kestro_elem_free(child);
        return nullptr;
    }
    return child;
}

constexpr char kCdataStart[] = "<![CDATA[";
constexpr char kCdataEnd[] = "]]>";

// Content that is one whole CDATA section goes out as it stands. Anything
// else is escaped, so that text which merely starts like a section cannot
// close it early and carry markup into a request.
bool isOneCdataSection(const char *text) {
    const size_t startLen = sizeof kCdataStart - 1;
    if (strncmp(text, kCdataStart, startLen) != 0) return false;
    const char *end = strstr(text + startLen, kCdataEnd);
    return end && end[sizeof kCdataEnd - 1] == '\0';
}

constexpr char kMasked[] = "********";

void writeContent(kestro::TextBuffer &out, const kestro_elem *e, const kestro::TextForm &form) {
    if (form.maskSecrets && kestro::isSecretName(e->name))
        out.append(kMasked);
    else if (form.escape && !isOneCdataSection(e->content))
        kestro::appendContentEscaped(out, e->content);
    else
        out.append(e->content);
}

// The elements whose children are being written, innermost last. It lives on
// the heap so that the depth of a tree costs memory, not stack.
class OpenElements {
public:
    struct Frame {
        const kestro_elem *elem;
        const kestro_elem *nextChild;
        size_t indent;
        bool childrenOnOwnLines;
        bool tagless;  // the root of an inner-only form: no end tag
    };
    OpenElements() = default;
    OpenElements(const OpenElements &) = delete;
    OpenElements &operator=(const OpenElements &) = delete;
    ~OpenElements() { wsifree(frames_); }

    bool push(const Frame &f) {
        if (count_ == cap_) {
            size_t cap = cap_ ? cap_ * 2 : 32;
            void *grown = cap < ((size_t)-1) / sizeof(Frame) ? wsirealloc(frames_, cap * sizeof(Frame)) : nullptr;
            if (!grown) return false;
            frames_ = static_cast<Frame *>(grown);
            cap_ = cap;
        }
        frames_[count_++] = f;
        return true;
    }
    Frame *top() { return count_ ? &frames_[count_ - 1] : nullptr; }
    void pop() { --count_; }

private:
    Frame *frames_ = nullptr;
    size_t count_ = 0;
    size_t cap_ = 0;
};

// Writes the start tag and content of e; true when e stays open, with its
// children and end tag to follow.
bool openElement(kestro::TextBuffer &out, const kestro_elem *e, bool indented, size_t indent,
                 const kestro::TextForm &form) {
    if (indented) out.appendRepeated(' ', indent);
    out.append("<");
    out.append(e->name);
    kestro::forEachAttr(e, [&](const char *name, const char *value) {
        out.append(" ");
        out.append(name);
        out.append("=\"");
        out.append(value);
        out.append("\"");
    });
    if (!e->content && !e->first_child) {
        out.append("/>");
        if (indented) out.append("\n");
        return false;
    }
    out.append(">");
    if (e->content) writeContent(out, e, form);
    if (indented && e->first_child && !e->content) out.append("\n");
    return true;
}

void closeElement(kestro::TextBuffer &out, const OpenElements::Frame &f, bool indented) {
    if (f.childrenOnOwnLines) out.appendRepeated(' ', f.indent);
    out.append("</");
    out.append(f.elem->name);
    out.append(">");
    if (indented) out.append("\n");
}

constexpr size_t kIndentStep = 8;

}  // namespace

// ---------------------------------------------------------------------------
// Shared blocks of parsed trees.
//
// A block counts the elements still alive in it. While a carver is carving
// from it, the count is held far above anything its elements could take away,
// so that elements freed early (detached and freed on another thread) can
// never bring it to zero; the carver settles the count when it moves on.
struct kestro_block {
    std::atomic<size_t> live;
    size_t size;  // usable bytes after the header
    size_t used;
};

namespace {

constexpr size_t kCarverHold = (size_t)1 << (sizeof(size_t) * 8 - 2);
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestBlock = 256 * 1024;
// Texts longer than this get blocks of their own rather than wasting the tail
// of a shared one.
constexpr size_t kLargestCarvedText = 64 * 1024;

char *blockData(kestro_block *b) { return reinterpret_cast<char *>(b + 1); }

kestro_block *blockOf(const kestro_elem *e) {
    return reinterpret_cast<kestro_block *>(const_cast<char *>(reinterpret_cast<const char *>(e)) - e->block_offset);
}

// Takes count elements off the block, freeing it with the last.
void releaseFromBlock(kestro_block *b, size_t count) {
    if (b && count && b->live.fetch_sub(count, std::memory_order_acq_rel) == count) wsifree(b);
}

// Frees what one element owns besides its children, gathering releases of
// carved elements block by block so that freeing a parsed tree costs one
// atomic step per block rather than one per element.
struct ElemReleaser {
    kestro_block *block = nullptr;
    size_t count = 0;

    void release(kestro_elem *e) {
        // Most elements of a reply own nothing apart: no calls for them.
        if (e->attrs) freeTable(e->attrs);
        if (e->decoded_reason) wsifree(e->decoded_reason);
        if (e->content && !(e->carved & KESTRO_ELEM_CONTENT_CARVED)) wsifree(e->content);
        if (!(e->carved & KESTRO_ELEM_NAME_CARVED)) wsifree(e->name);
        if (!e->block_offset) return wsifree(e);
        kestro_block *b = blockOf(e);
        if (b != block) {
            flush();
            block = b;
        }
        ++count;
    }
    void flush() {
        releaseFromBlock(block, count);
        block = nullptr;
        count = 0;
    }
    ~ElemReleaser() { flush(); }
};

}  // namespace

kestro::ElemCarver::~ElemCarver() { leaveBlock(); }

void kestro::ElemCarver::leaveBlock() {
    if (block_) releaseFromBlock(block_, kCarverHold - carvedHere_);
    block_ = nullptr;
    carvedHere_ = 0;
    memset(names_, 0, sizeof names_);
}

bool kestro::ElemCarver::nextBlock(size_t atLeast) {
    size_t size = nextSize_ ? nextSize_ : kFirstBlock;
    while (size < atLeast) size *= 2;
    auto *b = static_cast<kestro_block *>(wsirealloc(nullptr, sizeof(kestro_block) + size));
    if (!b) return false;
    leaveBlock();
    new (&b->live) std::atomic<size_t>(kCarverHold);
    b->size = size;
    b->used = 0;
    block_ = b;
    // Larger replies get larger blocks, up to a size whose unused tail is
    // small beside what was parsed.
    nextSize_ = size < kLargestBlock ? size * 2 : size;
    return true;
}

char *kestro::ElemCarver::carve(size_t n, size_t align) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (block_) {
            size_t at = (block_->used + align - 1) & ~(align - 1);
            if (at <= block_->size && n <= block_->size - at) {
                block_->used = at + n;
                return blockData(block_) + at;
            }
        }
        if (attempt == 0 && !nextBlock(n + align)) return nullptr;
    }
    return nullptr;
}

kestro_elem *kestro::ElemCarver::newElem(const char *name) {
    if (!name) return nullptr;
    auto *e = reinterpret_cast<kestro_elem *>(carve(sizeof(kestro_elem), alignof(kestro_elem)));
    if (!e) return nullptr;
    memset(e, 0, sizeof *e);
    e->block_offset = static_cast<uint32_t>(reinterpret_cast<char *>(e) - reinterpret_cast<char *>(block_));
    ++carvedHere_;
    kestro_block *home = block_;
    NameSlot &slot = names_[(reinterpret_cast<uintptr_t>(name) >> 3) % kNameSlots];
    if (slot.from == name && strcmp(slot.copy, name) == 0) {
        e->name = slot.copy;
    } else {
        size_t len = strlen(name);
        char *copy = len < kLargestCarvedText ? carve(len + 1, 1) : nullptr;
        if (copy && block_ == home) {
            memcpy(copy, name, len + 1);
            slot = {name, copy};
        } else {
            // A name in another block would outlive its own block's elements
            // only by chance: it gets a heap copy of its own.
            copy = wsistrdup(name);
            if (!copy) {
                releaseFromBlock(home, 1);  // the element, never handed out
                return nullptr;
            }
            e->name = copy;
            return e;
        }
        e->name = copy;
    }
    e->carved = KESTRO_ELEM_NAME_CARVED;
    return e;
}

bool kestro::ElemCarver::setContent(kestro_elem *elem, const char *text, size_t len) {
    char *copy = nullptr;
    bool carved = len < kLargestCarvedText && elem->block_offset && blockOf(elem) == block_;
    if (carved) copy = carve(len + 1, 1);
    // The block filled up: a copy in the next block would not be kept alive
    // by this element, so it gets a heap copy instead.
    if (copy && blockOf(elem) != block_) carved = false;
    if (!carved) {
        copy = static_cast<char *>(wsirealloc(nullptr, len + 1));
        if (!copy) return false;
    }
    memcpy(copy, text, len);
    copy[len] = '\0';
    elem->content = copy;
    if (carved) elem->carved |= KESTRO_ELEM_CONTENT_CARVED;
    return true;
}

bool kestro::isSecretName(const char *name) {
    return strcasestr(name, "password") || strcasestr(name, "passwd") || strcasestr(name, "passphrase");
}

bool kestro::appendText(TextBuffer &out, const kestro_elem *elem, const TextForm &form) {
    if (!elem) return false;
    const bool indented = form.indent >= 0;
    const size_t base = indented ? (size_t)form.indent : 0;
    // Iterative, like the free: a tree of any depth is written without
    // recursion.
    OpenElements open;
    if (form.innerOnly) {
        if (elem->content) writeContent(out, elem, form);
        if (!open.push({elem, elem->first_child, base, false, true})) return false;
    } else if (openElement(out, elem, indented, base, form)) {
        if (!open.push({elem, elem->first_child, base, indented && elem->first_child && !elem->content, false}))
            return false;
    }
    while (OpenElements::Frame *f = open.top()) {
        if (out.failed()) return false;
        if (const kestro_elem *c = f->nextChild) {
            f->nextChild = c->next;
            const size_t indent = f->tagless ? f->indent : f->indent + kIndentStep;
            if (openElement(out, c, indented, indent, form) &&
                !open.push({c, c->first_child, indent, indented && c->first_child && !c->content, false}))
                return false;
        } else {
            if (!f->tagless) closeElement(out, *f, indented);
            open.pop();
        }
    }
    return !out.failed();
}

int32_t kestro::parseInt32(const char *text) {
    if (!text) return 0;
    char *end = nullptr;
    int saved = errno;
    long long v = strtoll(text, &end, 10);
    errno = saved;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

char *kestro::entityEncoded(const char *text) {
    if (!text) return nullptr;
    kestro::TextBuffer out;
    appendEscaped(out, text);
    if (!out.failed() && !out.data()) return wsistrdup("");
    return out.take();
}

extern "C" {

kestro_elem *kestro_elem_new(const char *name) {
    if (!name) return nullptr;
    auto *e = static_cast<kestro_elem *>(wsicalloc(1, sizeof(kestro_elem)));
    if (!e) return nullptr;
    e->name = wsistrdup(name);
    if (!e->name) {
        wsifree(e);
        return nullptr;
    }
    return e;
}

void kestro_elem_free(kestro_elem *elem) {
    // Iterative, so that a deep tree cannot exhaust the stack: the children of
    // the element being freed are spliced in front of its following siblings.
    kestro_elem *pending = elem;
    if (elem) elem->next = nullptr;  // a root's siblings are not its to free
    ElemReleaser releaser;
    while (pending) {
        kestro_elem *e = pending;
        pending = e->next;
        if (e->first_child) {
            e->last_child->next = pending;
            pending = e->first_child;
        }
        releaser.release(e);
    }
}

kestro_elem *kestro_child_add(kestro_elem *parent, kestro_elem *child) {
    if (!parent || !child) return nullptr;
    if (parent->last_child)
        parent->last_child->next = child;
    else
        parent->first_child = child;
    parent->last_child = child;
    return child;
}

kestro_elem *kestro_child_add_string(kestro_elem *parent, const char *name, const char *value) {
    if (!parent || !name || !value) return nullptr;
    return kestro_child_add(parent, newLeaf(name, value));
}

kestro_elem *kestro_child_add_int(kestro_elem *parent, const char *name, int32_t value) {
    char digits[16];
    snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    return kestro_child_add_string(parent, name, digits);
}

kestro_elem *kestro_child_get(const kestro_elem *parent, const char *name) {
    if (!parent || !name) return nullptr;
    for (kestro_elem *c = parent->first_child; c; c = c->next)
        if (strcmp(c->name, name) == 0) return c;
    return nullptr;
}

kestro_elem *kestro_child_remove(kestro_elem *parent, kestro_elem *child) {
    if (!parent || !child) return nullptr;
    kestro_elem *prev = nullptr;
    for (kestro_elem *c = parent->first_child; c; prev = c, c = c->next) {
        if (c != child) continue;
        if (prev)
            prev->next = c->next;
        else
            parent->first_child = c->next;
        if (parent->last_child == c) parent->last_child = prev;
        c->next = nullptr;
        return c;
    }
    return nullptr;
}

const char *kestro_elem_get_content(const kestro_elem *elem) {
    if (!elem) return nullptr;
    return elem->content ? elem->content : "";
}

int kestro_elem_set_content(kestro_elem *elem, const char *text) {
    if (!elem || !text) return 0;
    char *copy = wsistrdup(text);
    if (!copy) return 0;
    if (!(elem->carved & KESTRO_ELEM_CONTENT_CARVED)) wsifree(elem->content);
    elem->carved &= static_cast<uint8_t>(~KESTRO_ELEM_CONTENT_CARVED);
    elem->content = copy;
    return 1;
}

int kestro_elem_set_attr(kestro_elem *elem, const char *name, const char *value) {
    if (!elem || !name || !value) return 0;
    bool madeTable = false;
    if (!elem->attrs) {
        elem->attrs = newTable();
        if (!elem->attrs) return 0;
        madeTable = true;
    }
    kestro_attr_table *t = elem->attrs;
    char *copy = wsistrdup(value);
    if (copy) {
        wsi::MutexLock guard(t->lock);
        if (kestro_attr *a = findAttr(t, name)) {
            wsifree(a->value);
            a->value = copy;
            return 1;
        }
        auto *a = static_cast<kestro_attr *>(wsicalloc(1, sizeof(kestro_attr)));
        char *nameCopy = a ? wsistrdup(name) : nullptr;
        if (nameCopy) {
            a->name = nameCopy;
            a->value = copy;
            size_t b = bucketOf(name);
            a->bucket_next = t->buckets[b];
            t->buckets[b] = a;
            if (t->last)
                t->last->order_next = a;
            else
                t->first = a;
            t->last = a;
            return 1;
        }
        wsifree(a);
        wsifree(copy);
    }
    // Leave the element as it was: no table when it had none.
    if (madeTable) {
        freeTable(t);
        elem->attrs = nullptr;
    }
    return 0;
}

const char *kestro_elem_get_attr(const kestro_elem *elem, const char *name) {
    if (!elem || !name || !elem->attrs) return "";
    wsi::MutexLock guard(elem->attrs->lock);
    const kestro_attr *a = findAttr(elem->attrs, name);
    return a ? a->value : "";
}

int kestro_elem_get_attr_int(const kestro_elem *elem, const char *name, int def) {
    if (!elem || !name || !elem->attrs) return def;
    wsi::MutexLock guard(elem->attrs->lock);
    const kestro_attr *a = findAttr(elem->attrs, name);
    return a ? kestro::parseInt32(a->value) : def;
}

char *kestro_elem_to_text(const kestro_elem *elem, int indent, int escape) {
    if (!elem) return nullptr;
    kestro::TextBuffer out;
    kestro::TextForm form;
    form.indent = indent < 0 ? -1 : indent;
    form.escape = escape != 0;
    if (!kestro::appendText(out, elem, form)) return nullptr;
    return out.take();
}

}  // extern "C"
