/* The library's one collection: a circular doubly linked list of untyped
 * elements. The list owns its nodes, never its elements; what an element is,
 * and how it is copied, compared and freed, the caller says with functions.
 * A list has no lock: one thread at a time uses it, or the caller guards it.
 * No operation checks that a position belongs to the list it is used with. */
#ifndef WBEMULDARI_LIST_H
#define WBEMULDARI_LIST_H

#include <stdint.h>

#include <wbemuldari/export.h>

WBEMULDARI_BEGIN_DECLS

/* A node. A list is its head node, whose data points at the head itself; a
 * position is a pointer to an element node. Walking off either end gives NULL. */
typedef struct WSIList {
    struct WSIList *prev;
    struct WSIList *next;
    void *data;
} WSIList;

typedef void (*WSIListFreeFunc)(void *element);
typedef void *(*WSIListCopyFunc)(const void *element);     /* NULL on failure */
typedef int (*WSIListEqualFunc)(const void *a, const void *b); /* 1 when equal */
typedef const char *(*WSIListKeyFunc)(const void *element); /* borrowed, or NULL */

/* A new empty list, or NULL when memory runs out; free it with WSIList_free. */
WBEMULDARI_API WSIList *WSIList_new(void);
/* Insert before / after the given node (the head: at the end / at the front).
 * 1, or 0 with nothing changed when the node is NULL or memory runs out. */
WBEMULDARI_API int WSIList_append(WSIList *node, void *element);
WBEMULDARI_API int WSIList_prepend(WSIList *node, void *element);
/* Moves every node of b to the end of a and frees b's head: b is gone
 * afterwards. Nothing happens when a is NULL or a and b are the same list. */
WBEMULDARI_API void WSIList_merge(WSIList *a, WSIList *b);
/* Unlinks the first node holding this very pointer; the element, or NULL. */
WBEMULDARI_API void *WSIList_remove(WSIList *list, const void *element);
/* Unlinks the node at *position and steps *position back one node (perhaps to
 * the head), so WSIList_getNext continues with what followed it. */
WBEMULDARI_API void *WSIList_removeIter(WSIList **position);
/* Elements in a list, or nodes from a position to the end. */
WBEMULDARI_API int WSIList_getLength(const WSIList *listOrPosition);
/* Frees every node and the head, calling freeFunc (when not NULL) on each
 * element first to last. A NULL list is ignored. */
WBEMULDARI_API void WSIList_free(WSIList *list, WSIListFreeFunc freeFunc);
/* 1 for a NULL or empty list, else 0. */
WBEMULDARI_API int WSIList_isEmpty(const WSIList *list);

/* Walking: for (p = WSIList_getFirst(l); p; p = WSIList_getNext(p))
 * WSIList_getElement(p). Each gives NULL (or 0) at an end, for the head and
 * for a NULL argument. */
WBEMULDARI_API void *WSIList_getElement(const WSIList *position);
/* The first element. With storeFirst non-zero and *first already non-NULL, the
 * first position is also stored in *first; callers usually pass 0, NULL. */
WBEMULDARI_API void *WSIList_getFirstElement(const WSIList *list, int storeFirst,
                                             WSIList **first);
WBEMULDARI_API int WSIList_hasNext(const WSIList *position);
WBEMULDARI_API WSIList *WSIList_getNext(const WSIList *position);
WBEMULDARI_API int WSIList_hasPrev(const WSIList *position);
WBEMULDARI_API WSIList *WSIList_getPrev(const WSIList *position);
WBEMULDARI_API WSIList *WSIList_getFirst(const WSIList *list);
WBEMULDARI_API WSIList *WSIList_getLast(const WSIList *list);

/* A new list of copies, or NULL; on failure the copies made are freed. */
WBEMULDARI_API WSIList *WSIList_copy(const WSIList *list, WSIListCopyFunc copyFunc,
                                     WSIListFreeFunc freeFunc);
/* Exchanges the elements of two positions; returns p. */
WBEMULDARI_API WSIList *WSIList_swapData(WSIList *p, WSIList *q);
/* Moves an element to the front / end; the others keep their order. Elements
 * move between nodes, so other positions then show other elements. */
WBEMULDARI_API void WSIList_moveToFirst(WSIList *position);
WBEMULDARI_API void WSIList_moveToLast(WSIList *position);

/* Moves the elements whose key equals key (case matters) from list into a new
 * list, in order; NULL when an argument is missing or memory runs out. */
WBEMULDARI_API WSIList *detachMatchedObjectsFromList(WSIList *list, const char *key,
                                                     WSIListKeyFunc keyFunc,
                                                     WSIListFreeFunc freeFunc);
/* 1 when both lists hold equal elements: pair by pair when ordered, else each
 * element of a finds some equal element of b. */
WBEMULDARI_API int areListsEqual(const WSIList *a, const WSIList *b, int ordered,
                                 WSIListEqualFunc equal);

/* Equality functions for areListsEqual; each takes pointers to the values. */
WBEMULDARI_API int compareShorts(const void *a, const void *b);
WBEMULDARI_API int compareUShorts(const void *a, const void *b);
WBEMULDARI_API int compareInts(const void *a, const void *b);
WBEMULDARI_API int compareUInts(const void *a, const void *b);
WBEMULDARI_API int compareInt64s(const void *a, const void *b);
WBEMULDARI_API int compareUInt64s(const void *a, const void *b);
/* Texts regardless of case; two NULLs are equal, one NULL is not. */
WBEMULDARI_API int compareNoCaseStrings(const void *a, const void *b);
/* Texts byte for byte; a NULL text is equal to nothing. */
WBEMULDARI_API int compareCaseStrings(const void *a, const void *b);

WBEMULDARI_END_DECLS

#endif
