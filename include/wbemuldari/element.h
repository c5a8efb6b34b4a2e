/* Element trees: building API requests and reading API replies.
 *
 * A tree is used by one thread at a time while it is built; a finished tree
 * (a reply) may be read by several threads at once, since reading never
 * writes into it. Texts the getters return are borrowed from the tree and
 * live as long as it does. None of these functions blocks. */
#ifndef WBEMULDARI_ELEMENT_H
#define WBEMULDARI_ELEMENT_H

#include <stdint.h>

#include <wbemuldari/export.h>

WBEMULDARI_BEGIN_DECLS

/* A named node with attributes, optional content and an ordered child list.
 * A tree owns its descendants; free only roots and removed elements. */
typedef struct kestro_elem Element;

/* A cursor over one element's children; owns nothing but itself. The child
 * list must not change while a cursor is in use. */
typedef struct ElementIterator ElementIterator;

/* Building. A new element named name, freed with freeElement (or by the tree
 * it is added to); NULL for a NULL name or when memory runs out. Use the
 * createElement macro. */
WBEMULDARI_API Element *_createElement(const char *name, const char *file, unsigned int line);
/* Frees the element and everything below it; NULL is ignored. Never free an
 * element that is still a child of another. */
WBEMULDARI_API void freeElement(Element *element);
/* Replaces the content with a copy of text: 1, or 0 with the old content kept
 * (NULL argument or no memory). */
WBEMULDARI_API int setElementContent(Element *element, const char *text);
/* The adding functions return the child, now owned by parent, or NULL on a
 * NULL argument or exhausted memory (nothing is added then; a child handed to
 * addChildElement stays the caller's). addStringElement with a NULL value adds
 * nothing; addBoolElement writes "true" or "false". */
WBEMULDARI_API Element *addChildElement(Element *parent, Element *child);
WBEMULDARI_API Element *addStringElement(Element *parent, const char *name, const char *value);
WBEMULDARI_API Element *addIntElement(Element *parent, const char *name, int32_t value);
WBEMULDARI_API Element *addBoolElement(Element *parent, const char *name, int flag);

/* Reading. The content, "" when there is none; NULL for a NULL element. */
WBEMULDARI_API const char *getElementContent(const Element *element);
/* The first child named exactly name (case matters), or NULL. */
WBEMULDARI_API Element *getChildElement(Element *parent, const char *name);
/* The content of the first child named name: "" for an empty child, NULL when
 * there is no such child or an argument is NULL. */
WBEMULDARI_API const char *getStringElement(const Element *parent, const char *name);
/* The child's content as a signed decimal (reading stops at the first
 * non-digit; no digits give 0; values beyond 32 bits are clamped);
 * defaultValue when there is no such child. */
WBEMULDARI_API int32_t getIntElement(const Element *parent, const char *name, int32_t defaultValue);
/* The child's content as an unsigned decimal (leading white space and "+"
 * allowed); defaultValue when the child is missing, has no digits, carries a
 * minus sign or does not fit 64 bits. */
WBEMULDARI_API uint64_t getInt64Element(const Element *parent, const char *name,
                                        uint64_t defaultValue);
/* 0 for the contents "0", "no", "off" and "false" in any letter case, 1 for
 * any other (the empty content included); defaultValue when there is no such
 * child. */
WBEMULDARI_API int getBoolElement(const Element *parent, const char *name, int defaultValue);
/* 1 when the element has a child, else 0 (also for NULL). */
WBEMULDARI_API int elementHasChildren(const Element *element);

/* Walking the children: a new cursor on the first child (a NULL element gives
 * a cursor that yields nothing), freed with releaseIterator; NULL only when
 * memory runs out. getNextElement gives each child in order, then NULL. Use
 * the createIterator macro. */
WBEMULDARI_API ElementIterator *_createIterator(Element *element, const char *file,
                                                unsigned int line);
WBEMULDARI_API Element *getNextElement(ElementIterator *iterator);
/* Frees the cursor, not the elements; NULL is ignored. */
WBEMULDARI_API void releaseIterator(ElementIterator *iterator);

/* The indented text form (content escaped; password contents are not
 * masked here). A new text freed with freeMemory; NULL for a NULL element or
 * when memory runs out. Use the getElementAsString macro. */
WBEMULDARI_API char *_getElementAsString(const Element *element, const char *file,
                                         unsigned int line);
/* Frees a text the API client handed out (getElementAsString); NULL is
 * ignored. */
WBEMULDARI_API void freeMemory(void *text);

/* A tree parsed from an XML text, owned by the caller (freeElement); NULL when
 * the text does not parse, nests deeper than 20 elements or holds no element
 * (the reason goes to the standard error stream). No DTD is loaded and no
 * entity declared in the text is expanded. */
WBEMULDARI_API Element *getElemFromRawXMLInput(const char *xml);

/* Call-site forms. */
#define createElement(name) _createElement((name), __FILE__, __LINE__)
#define createIterator(element) _createIterator((element), __FILE__, __LINE__)
#define getElementAsString(element) _getElementAsString((element), __FILE__, __LINE__)

WBEMULDARI_END_DECLS

#endif
