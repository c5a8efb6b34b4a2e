// The exported Element interface over the client's element operations.
#include "wbemuldari/element.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <wbemuldari/status.h>

#include "apiclient/kestro_elem.h"

// Exposes the element tree as a C interface, with most functions handing their arguments straight
// to the kestro_elem operations. The typed getters first find a child by name and then convert its
// text, each with its own rule for text that is not a clean value. Children are walked through a
// heap-allocated iterator that holds just a pointer to the next sibling, so that sibling must stay
// valid between steps and the iterator needs its own release.
struct ElementIterator {
    kestro_elem *next;
};

extern "C" {

// The two unnamed parameters are accepted and ignored, as they are in _createIterator and
// _getElementAsString.
WBEMULDARI_API Element *_createElement(const char *name, const char *, unsigned int) {
    return kestro_elem_new(name);
}

WBEMULDARI_API void freeElement(Element *element) { kestro_elem_free(element); }

WBEMULDARI_API int setElementContent(Element *element, const char *text) {
    return kestro_elem_set_content(element, text);
}

WBEMULDARI_API const char *getElementContent(const Element *element) {
    return kestro_elem_get_content(element);
}

WBEMULDARI_API Element *addChildElement(Element *parent, Element *child) {
    return kestro_child_add(parent, child);
}

WBEMULDARI_API Element *addStringElement(Element *parent, const char *name, const char *value) {
    return kestro_child_add_string(parent, name, value);
}

WBEMULDARI_API Element *addIntElement(Element *parent, const char *name, int32_t value) {
    return kestro_child_add_int(parent, name, value);
}

WBEMULDARI_API Element *addBoolElement(Element *parent, const char *name, int flag) {
    return kestro_child_add_string(parent, name, flag ? "true" : "false");
}

WBEMULDARI_API Element *getChildElement(Element *parent, const char *name) {
    return kestro_child_get(parent, name);
}

WBEMULDARI_API const char *getStringElement(const Element *parent, const char *name) {
    return kestro_elem_get_content(kestro_child_get(parent, name));
}

WBEMULDARI_API int32_t getIntElement(const Element *parent, const char *name,
                                     int32_t defaultValue) {
    const kestro_elem *child = kestro_child_get(parent, name);
    // The default stands in for a missing child only. Once the child exists, its text goes to
    // parseInt32 and defaultValue plays no part, unlike in getInt64Element.
    return child ? kestro::parseInt32(kestro_elem_get_content(child)) : defaultValue;
}

WBEMULDARI_API uint64_t getInt64Element(const Element *parent, const char *name,
                                        uint64_t defaultValue) {
    const kestro_elem *child = kestro_child_get(parent, name);
    if (!child) return defaultValue;
    // Sizes and counts: a minus sign or a number beyond 64 bits reads as no
    // number at all, never as a wrapped or capped huge value.
    const char *p = kestro_elem_get_content(child);
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+') ++p;
    // One plus sign may precede the number, but a digit must follow, so "-5" and "+-5" both give
    // the default.
    if (!isdigit(static_cast<unsigned char>(*p))) return defaultValue;
    uint64_t value = 0;
    // Stops at the first character that is not a digit and keeps what was read, so "12 MB" gives
    // 12.
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        // Tests before multiplying, since an unsigned overflow would wrap silently. With value
        // 1844674407370955161 a digit 5 still passes and gives UINT64_MAX, while a digit 6 lowers
        // the limit to 1844674407370955160 and returns the default.
        if (value > (UINT64_MAX - digit) / 10) return defaultValue;
        value = value * 10 + digit;
    }
    return value;
}

WBEMULDARI_API int getBoolElement(const Element *parent, const char *name, int defaultValue) {
    const kestro_elem *child = kestro_child_get(parent, name);
    if (!child) return defaultValue;
    const char *text = kestro_elem_get_content(child);
    // Just these four words, in either case, mean false; other text such as "2" or "n" counts as
    // true.
    for (const char *no : {"0", "no", "off", "false"})
        if (strcasecmp(text, no) == 0) return 0;
    return 1;
}

WBEMULDARI_API int elementHasChildren(const Element *element) {
    return element && element->first_child ? 1 : 0;
}

WBEMULDARI_API ElementIterator *_createIterator(Element *element, const char *, unsigned int) {
    auto *it = static_cast<ElementIterator *>(wsicalloc(1, sizeof(ElementIterator)));
    // A null element still yields an iterator; its next pointer is not set here and relies on the
    // block arriving zeroed.
    if (it && element) it->next = element->first_child;
    return it;
}

WBEMULDARI_API Element *getNextElement(ElementIterator *iterator) {
    if (!iterator || !iterator->next) return nullptr;
    kestro_elem *e = iterator->next;
    // Advances before returning, so the iterator no longer refers to the element handed out.
    iterator->next = e->next;
    return e;
}

WBEMULDARI_API void releaseIterator(ElementIterator *iterator) { wsifree(iterator); }

WBEMULDARI_API char *_getElementAsString(const Element *element, const char *, unsigned int) {
    return kestro_elem_to_text(element, 0, 1);
}

WBEMULDARI_API void freeMemory(void *text) { wsifree(text); }

WBEMULDARI_API Element *getElemFromRawXMLInput(const char *xml) {
    return kestro_elem_from_xml(xml);
}

}  // extern "C"
