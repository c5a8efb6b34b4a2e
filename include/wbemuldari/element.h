/* Element trees: building API requests and reading API replies. */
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

/* Building. Adding functions return the child, or NULL on a NULL argument or
 * exhausted memory (nothing is added then). */
WBEMULDARI_API Element *_createElement(const char *name, const char *file, unsigned int line);
WBEMULDARI_API void freeElement(Element *element);
WBEMULDARI_API int setElementContent(Element *element, const char *text);
WBEMULDARI_API Element *addChildElement(Element *parent, Element *child);
WBEMULDARI_API Element *addStringElement(Element *parent, const char *name, const char *value);
WBEMULDARI_API Element *addIntElement(Element *parent, const char *name, int32_t value);
WBEMULDARI_API Element *addBoolElement(Element *parent, const char *name, int flag);

/* Reading. Texts returned stay owned by the tree. */
WBEMULDARI_API const char *getElementContent(const Element *element);
WBEMULDARI_API Element *getChildElement(Element *parent, const char *name);
WBEMULDARI_API const char *getStringElement(const Element *parent, const char *name);
WBEMULDARI_API int32_t getIntElement(const Element *parent, const char *name, int32_t defaultValue);
/* The child's content as an unsigned decimal (leading white space and "+"
 * allowed); defaultValue when the child is missing, has no digits, carries a
 * minus sign or does not fit 64 bits. */
WBEMULDARI_API uint64_t getInt64Element(const Element *parent, const char *name,
                                        uint64_t defaultValue);
WBEMULDARI_API int getBoolElement(const Element *parent, const char *name, int defaultValue);
WBEMULDARI_API int elementHasChildren(const Element *element);

/* Walking the children. */
WBEMULDARI_API ElementIterator *_createIterator(Element *element, const char *file,
                                                unsigned int line);
WBEMULDARI_API Element *getNextElement(ElementIterator *iterator);
WBEMULDARI_API void releaseIterator(ElementIterator *iterator);

/* The indented text form; free it with freeMemory. */
WBEMULDARI_API char *_getElementAsString(const Element *element, const char *file,
                                         unsigned int line);
WBEMULDARI_API void freeMemory(void *text);

/* A tree parsed from an XML text, owned by the caller; NULL when the text does
 * not parse (the reason goes to the standard error stream). */
WBEMULDARI_API Element *getElemFromRawXMLInput(const char *xml);

/* Call-site forms. */
#define createElement(name) _createElement((name), __FILE__, __LINE__)
#define createIterator(element) _createIterator((element), __FILE__, __LINE__)
#define getElementAsString(element) _getElementAsString((element), __FILE__, __LINE__)

WBEMULDARI_END_DECLS

#endif
