// The API client's element: one node of a request or reply tree, with its
// attribute table, and the client-level operations on it. The exported
// Element interface (element.h) wraps these; the rest of the API client uses
// them directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "foundation/platform.h"

// Attribute table: a fixed number of buckets that never grows. Entries are
// also chained in insertion order, which is the order the text form writes.
struct kestro_attr;
struct kestro_attr_table;
struct kestro_block;

// Where an element's memory lives. An element made by kestro_elem_new has its
// own heap blocks. An element of a parsed tree is carved, with its name and
// content, out of a large block shared with its neighbours (kestro::ElemCarver):
// a reply of 10,000 records then costs a few allocations instead of three per
// element, and half the memory. Either kind is freed, detached or changed
// through the same operations.
enum : uint8_t {
    KESTRO_ELEM_NAME_CARVED = 1,    // name lies in the element's block: not freed alone
    KESTRO_ELEM_CONTENT_CARVED = 2, // content lies in the element's block
};

struct kestro_elem {
    char *name;                      // owned, never null; compared exactly
    struct kestro_attr_table *attrs; // null until the first attribute is set
    char *content;                   // owned, or null for no content
    struct kestro_elem *first_child;
    struct kestro_elem *last_child;  // kept so that appending is constant-time
    struct kestro_elem *next;        // next sibling in the parent's child list
    // The decoded "reason" of a results element, owned; set when the element
    // is made or read in, so that readers on several threads only read it.
    char *decoded_reason;
    // 0 for an element of its own; else how far back from the element the
    // header of the block it was carved from starts.
    uint32_t block_offset;
    uint8_t carved;                  // KESTRO_ELEM_*_CARVED bits
    // 1 on the failed results element made when a reply arrived but could not
    // be read whole: the system may have acted on the request all the same.
    uint8_t reply_unread;
};

extern "C" {

// Every operation returns null or 0 on a null argument and on exhausted memory,
// and leaves the tree as it was when it fails.

kestro_elem *kestro_elem_new(const char *name);
// Frees the element and its whole subtree. It is not unlinked from a parent:
// free only roots and elements already removed.
void kestro_elem_free(kestro_elem *elem);

// Appends child as the last child and returns it. The child must not belong to
// a child list already (not checked).
kestro_elem *kestro_child_add(kestro_elem *parent, kestro_elem *child);
// Creates a child holding a copy of value as content and appends it. A null
// value adds nothing.
kestro_elem *kestro_child_add_string(kestro_elem *parent, const char *name, const char *value);
kestro_elem *kestro_child_add_int(kestro_elem *parent, const char *name, int32_t value);
// The first child named exactly name.
kestro_elem *kestro_child_get(const kestro_elem *parent, const char *name);
// Unlinks child from parent's list and returns it (not freed); null when it
// is not a child of parent.
kestro_elem *kestro_child_remove(kestro_elem *parent, kestro_elem *child);

// The content, "" when there is none, null for a null element.
const char *kestro_elem_get_content(const kestro_elem *elem);
// Replaces the content with a copy of text; 1 on success, else 0 with the old
// content kept.
int kestro_elem_set_content(kestro_elem *elem, const char *text);

// Sets an attribute (names match without regard to ASCII case; an existing
// entry keeps its first spelling and takes the new value). The value is
// stored exactly: whoever sets it entity-encodes it when it needs that.
int kestro_elem_set_attr(kestro_elem *elem, const char *name, const char *value);
// The value, or "" when absent. Reads of one table may run on several threads.
const char *kestro_elem_get_attr(const kestro_elem *elem, const char *name);
// The value read as a decimal integer (0 without digits), or def when absent.
int kestro_elem_get_attr_int(const kestro_elem *elem, const char *name, int def);

// The text form: indent 0 (or more) gives the indented form, -1 the compact
// form; with escape set the content is entity-encoded unless it is a CDATA
// section. The text comes from wsicalloc; free it with wsifree.
char *kestro_elem_to_text(const kestro_elem *elem, int indent, int escape);

// A tree parsed from an XML text; null after writing the reason to stderr.
kestro_elem *kestro_elem_from_xml(const char *text);

}  // extern "C"

namespace kestro {

class TextBuffer;

// Calls fn(name, value) for every attribute in table order (the order of
// first setting), under the table's lock.
template <typename Fn>
void forEachAttr(const kestro_elem *elem, Fn &&fn);

// Numeric readings shared by the attribute and element getters.
// Signed decimal: leading white space and a sign allowed, stops at the first
// non-digit, no digits gives 0, out of range saturates.
int32_t parseInt32(const char *text);

// Appends text with the five XML special characters written as entities;
// false when the buffer could not grow.
bool appendEscaped(TextBuffer &out, const char *text);
// The same, and a CR as "&#13;": element content, which must read back as it was.
bool appendContentEscaped(TextBuffer &out, const char *text);

// A copy of text with the five XML special characters written as entities,
// the form in which attribute values that may hold them are stored; null when
// memory runs out. Freed with wsifree.
char *entityEncoded(const char *text);

// Makes the elements of one parsed tree out of shared blocks. Each element
// keeps its block alive, so any element may still be detached, kept and freed
// on its own, on any thread, after the carver and the rest of the tree are
// gone; a block is freed with the last of its elements. Used by one thread.
class ElemCarver {
public:
    ElemCarver() = default;
    ~ElemCarver();
    ElemCarver(const ElemCarver &) = delete;
    ElemCarver &operator=(const ElemCarver &) = delete;

    // A new element with a copy of name (whose text is expected to stay the
    // same at the same address, as a parser's interned names do; that only
    // makes it faster); null when memory runs out.
    kestro_elem *newElem(const char *name);
    // Sets the content of an element that has none to a copy of len bytes of
    // text; false when memory runs out (the element keeps no content).
    bool setContent(kestro_elem *elem, const char *text, size_t len);

private:
    char *carve(size_t n, size_t align);
    bool nextBlock(size_t atLeast);
    void leaveBlock();

    ::kestro_block *block_ = nullptr;
    size_t carvedHere_ = 0;   // elements carved from block_
    size_t nextSize_ = 0;     // size of the next block to make
    // Names already copied into block_, by the address of the caller's text.
    static constexpr size_t kNameSlots = 64;
    struct NameSlot {
        const char *from;
        char *copy;
    } names_[kNameSlots] = {};
};


// How a text form is written.
struct TextForm {
    int indent = -1;           // 0 or more: the indented form from that column; -1: compact
    bool escape = true;        // entity-encode content that is not one CDATA section
    bool maskSecrets = false;  // write the content of secret-named elements as asterisks
    bool innerOnly = false;    // the element's content and children, without its own tags
};

// Appends the text form of elem and its subtree (never its siblings) to out.
// Reads the tree only. False when the buffer could not grow.
bool appendText(TextBuffer &out, const kestro_elem *elem, const TextForm &form);

// Whether an element of this name holds a secret (a password), whose content
// never goes into a trace or a debug message.
bool isSecretName(const char *name);

// Owner of a tree for C++ callers.
struct ElemDeleter {
    void operator()(kestro_elem *e) const { kestro_elem_free(e); }
};

}  // namespace kestro

// ---------------------------------------------------------------------------
// Table layout, visible so that forEachAttr can be a template.
struct kestro_attr {
    char *name;
    char *value;
    struct kestro_attr *bucket_next;
    struct kestro_attr *order_next;
};

struct kestro_attr_table {
    static constexpr size_t kBuckets = 101;
    wsi_mutex_t lock;
    kestro_attr *buckets[kBuckets];
    kestro_attr *first; // insertion order
    kestro_attr *last;
};

template <typename Fn>
void kestro::forEachAttr(const kestro_elem *elem, Fn &&fn) {
    if (!elem || !elem->attrs) return;
    wsi::MutexLock guard(elem->attrs->lock);
    for (const kestro_attr *a = elem->attrs->first; a; a = a->order_next) fn(a->name, a->value);
}
