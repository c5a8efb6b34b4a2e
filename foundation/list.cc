// The generic list: circular, doubly linked, one small allocation per node.
// The head is told from element nodes only by its data pointing at itself.
#include "wbemuldari/list.h"

#include <string.h>

#include "wbemuldari/status.h"
#include "wbemuldari/strutil.h"

namespace {

// Keeps sequences of element pointers in a ring of nodes that starts and ends at one head node, so
// insertion and removal need no special case for an empty list or for either end. Whole-list calls
// take the head and check it here, while iteration calls take a node as a position and stop when
// the next step would land on the head. Inserting, removing and detaching all go through
// linkBefore and unlink; merging splices the two rings directly. Because a head is known by its
// data pointing at itself, no element may be stored whose pointer is the address of its own node.
bool isHead(const WSIList *n) { return n && n->data == n; }

// Links a detached node in just before `at`.
void linkBefore(WSIList *at, WSIList *n) {
    n->prev = at->prev;
    n->next = at;
    // The old neighbour must be reached through at->prev before the next line overwrites it. In an
    // empty list at->prev is the head itself, so both of its links end up at n.
    at->prev->next = n;
    at->prev = n;
}

// Clears the node's own links as well, so a caller that walks on must have saved the next or
// previous node first.
void unlink(WSIList *n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = nullptr;
}

WSIList *newNode(void *element) {
    auto *n = static_cast<WSIList *>(wsicalloc(1, sizeof(WSIList)));
    if (n) n->data = element;
    return n;
}

// First node of a list, or the position itself; the head when nothing is left.
const WSIList *startOf(const WSIList *listOrPosition) {
    return isHead(listOrPosition) ? listOrPosition->next : listOrPosition;
}

// Tests equality only and gives 1 for equal, the opposite of strcmp's convention. Two nulls are
// equal; a null and a value are not.
template <typename T>
int compareValues(const void *a, const void *b) {
    if (!a || !b) return a == b ? 1 : 0;
    T x, y;
    memcpy(&x, a, sizeof x);  // the values need not be aligned
    memcpy(&y, b, sizeof y);
    return x == y ? 1 : 0;
}

}  // namespace

extern "C" {

WBEMULDARI_API WSIList *WSIList_new(void) {
    auto *head = static_cast<WSIList *>(wsicalloc(1, sizeof(WSIList)));
    if (head) head->prev = head->next = head, head->data = head;
    return head;
}

// Given the head, the new node lands at the end, since the head follows the last element; given a
// position, it lands just before it. On 0 nothing was stored and the element still belongs to the
// caller.
WBEMULDARI_API int WSIList_append(WSIList *node, void *element) {
    if (!node) return 0;
    WSIList *n = newNode(element);
    if (!n) return 0;
    linkBefore(node, n);
    return 1;
}

// Linking before node->next means directly after node: the front of the list for a head, or the
// place behind a given position.
WBEMULDARI_API int WSIList_prepend(WSIList *node, void *element) {
    if (!node) return 0;
    WSIList *n = newNode(element);
    if (!n) return 0;
    linkBefore(node->next, n);
    return 1;
}

WBEMULDARI_API void WSIList_merge(WSIList *a, WSIList *b) {
    // Without a destination b is left as it is rather than freed with its nodes.
    if (!a || !isHead(b) || a == b) return;
    if (b->next != b) {
        // The whole chain of b is spliced in between a's last node and a, in constant time: [1,2]
        // and [3,4] become [1,2,3,4]. Only b's head is then freed, so b must not be used
        // afterwards, while positions inside it stay valid in a.
        WSIList *first = b->next, *last = b->prev;
        first->prev = a->prev;
        a->prev->next = first;
        last->next = a;
        a->prev = last;
    }
    wsifree(b);
}

// Matches by pointer identity, not by value, and takes out just the first match. The element
// itself is not freed but handed back to the caller.
WBEMULDARI_API void *WSIList_remove(WSIList *list, const void *element) {
    if (!isHead(list)) return nullptr;
    for (WSIList *n = list->next; n != list; n = n->next) {
        if (n->data == element) {
            void *e = n->data;
            unlink(n);
            wsifree(n);
            return e;
        }
    }
    return nullptr;
}

// Steps the caller's position back to the previous node, so a following getNext reaches the
// element after the removed one. If the first element goes, the position becomes the head, from
// which getNext still works.
WBEMULDARI_API void *WSIList_removeIter(WSIList **position) {
    // The head is never a position: removing it would lose the whole list.
    if (!position || !*position || isHead(*position)) return nullptr;
    WSIList *n = *position;
    void *e = n->data;
    *position = n->prev;
    unlink(n);
    wsifree(n);
    return e;
}

// From a position it counts that node and those after it: the second of three elements gives 2,
// the head gives 3.
WBEMULDARI_API int WSIList_getLength(const WSIList *listOrPosition) {
    if (!listOrPosition) return 0;
    int count = 0;
    for (const WSIList *n = startOf(listOrPosition); !isHead(n); n = n->next) ++count;
    return count;
}

WBEMULDARI_API void WSIList_free(WSIList *list, WSIListFreeFunc freeFunc) {
    if (!isHead(list)) return;
    while (list->next != list) {
        WSIList *n = list->next;
        // The element is saved and the node released before freeFunc runs, so the list is whole
        // during each callback. freeFunc also receives null elements if any were stored.
        void *e = n->data;
        unlink(n);
        wsifree(n);
        if (freeFunc) freeFunc(e);
    }
    wsifree(list);
}

WBEMULDARI_API int WSIList_isEmpty(const WSIList *list) {
    return (!list || (isHead(list) && list->next == list)) ? 1 : 0;
}

WBEMULDARI_API void *WSIList_getElement(const WSIList *position) {
    return (position && !isHead(position)) ? position->data : nullptr;
}

WBEMULDARI_API void *WSIList_getFirstElement(const WSIList *list, int storeFirst,
                                             WSIList **first) {
    WSIList *f = WSIList_getFirst(list);
    if (storeFirst && first && *first) *first = f;
    return f ? f->data : nullptr;
}

WBEMULDARI_API int WSIList_hasNext(const WSIList *position) {
    return (position && !isHead(position->next)) ? 1 : 0;
}

// Also accepts the head, from which it gives the first element's node; the end of the list gives
// null.
WBEMULDARI_API WSIList *WSIList_getNext(const WSIList *position) {
    return WSIList_hasNext(position) ? position->next : nullptr;
}

WBEMULDARI_API int WSIList_hasPrev(const WSIList *position) {
    return (position && !isHead(position->prev)) ? 1 : 0;
}

WBEMULDARI_API WSIList *WSIList_getPrev(const WSIList *position) {
    return WSIList_hasPrev(position) ? position->prev : nullptr;
}

WBEMULDARI_API WSIList *WSIList_getFirst(const WSIList *list) {
    return (isHead(list) && list->next != list) ? list->next : nullptr;
}

WBEMULDARI_API WSIList *WSIList_getLast(const WSIList *list) {
    return (isHead(list) && list->prev != list) ? list->prev : nullptr;
}

WBEMULDARI_API WSIList *WSIList_copy(const WSIList *list, WSIListCopyFunc copyFunc,
                                     WSIListFreeFunc freeFunc) {
    if (!isHead(list) || !copyFunc) return nullptr;
    WSIList *out = WSIList_new();
    if (!out) return nullptr;
    for (const WSIList *n = list->next; n != list; n = n->next) {
        // A null copy counts as failure, so a list can be copied only if copyFunc gives non-null
        // for each element. A copy that could not be appended is not yet in out and has to be
        // freed on its own before out is.
        void *x = copyFunc(n->data);
        if (!x || !WSIList_append(out, x)) {
            if (x && freeFunc) freeFunc(x);
            WSIList_free(out, freeFunc);
            return nullptr;
        }
    }
    return out;
}

WBEMULDARI_API WSIList *WSIList_swapData(WSIList *p, WSIList *q) {
    // A head's data marks it as the head; moving it would break the list.
    if (!p || !q || isHead(p) || isHead(q)) return p;
    void *t = p->data;
    p->data = q->data;
    q->data = t;
    return p;
}

// Moves the element by swapping data towards the front, so the nodes stay put and the others keep
// their order: moving 3 in [1,2,3] gives [3,1,2]. Afterwards the caller's position holds the
// element that was before it, here 2.
WBEMULDARI_API void WSIList_moveToFirst(WSIList *position) {
    for (WSIList *p = position; p && !isHead(p) && !isHead(p->prev); p = p->prev)
        WSIList_swapData(p, p->prev);
}

WBEMULDARI_API void WSIList_moveToLast(WSIList *position) {
    for (WSIList *p = position; p && !isHead(p) && !isHead(p->next); p = p->next)
        WSIList_swapData(p, p->next);
}

WBEMULDARI_API WSIList *detachMatchedObjectsFromList(WSIList *list, const char *key,
                                                     WSIListKeyFunc keyFunc,
                                                     WSIListFreeFunc freeFunc) {
    if (!key || !keyFunc || !freeFunc) return nullptr;
    WSIList *out = WSIList_new();
    if (!out) return nullptr;
    if (!isHead(list)) return out;
    // Matched nodes are moved across rather than re-allocated, so once the
    // result exists nothing can fail and no element is ever lost.
    for (WSIList *n = list->next; n != list;) {
        // Saved first because unlink clears n->next, and linkBefore then points it into the other
        // list.
        WSIList *next = n->next;
        const char *k = keyFunc(n->data);
        if (k && strcmp(k, key) == 0) {
            unlink(n);
            linkBefore(out, n);
        }
        n = next;
    }
    return out;
}

WBEMULDARI_API int areListsEqual(const WSIList *a, const WSIList *b, int ordered,
                                 WSIListEqualFunc equal) {
    if (WSIList_getLength(a) != WSIList_getLength(b)) return 0;
    if (WSIList_isEmpty(a)) return 1;
    if (!equal) return 0;
    if (ordered) {
        for (const WSIList *x = WSIList_getFirst(a), *y = WSIList_getFirst(b); x && y;
             x = WSIList_getNext(x), y = WSIList_getNext(y)) {
            // Any result other than 1 ends the walk and is passed on unchanged, so a comparer's
            // own error value reaches the caller.
            int r = equal(x->data, y->data);
            if (r != 1) return r;
        }
        return 1;
    }
    for (const WSIList *x = WSIList_getFirst(a); x; x = WSIList_getNext(x)) {
        const WSIList *y = WSIList_getFirst(b);
        while (y && equal(x->data, y->data) != 1) y = WSIList_getNext(y);
        if (!y) return 0;
    }
    return 1;
}

// Signed and unsigned values can share one comparison because equality depends only on the bits:
// -1 and 65535 are equal here.
WBEMULDARI_API int compareShorts(const void *a, const void *b) {
    return compareValues<uint16_t>(a, b);
}
WBEMULDARI_API int compareUShorts(const void *a, const void *b) { return compareShorts(a, b); }

WBEMULDARI_API int compareInts(const void *a, const void *b) {
    return compareValues<uint32_t>(a, b);
}
WBEMULDARI_API int compareUInts(const void *a, const void *b) { return compareInts(a, b); }

WBEMULDARI_API int compareInt64s(const void *a, const void *b) {
    return compareValues<uint64_t>(a, b);
}
WBEMULDARI_API int compareUInt64s(const void *a, const void *b) { return compareInt64s(a, b); }

WBEMULDARI_API int compareNoCaseStrings(const void *a, const void *b) {
    return strCompare(static_cast<const char *>(a), static_cast<const char *>(b)) == 0 ? 1 : 0;
}

// Unlike the numeric comparers, two null strings count as unequal.
WBEMULDARI_API int compareCaseStrings(const void *a, const void *b) {
    if (!a || !b) return 0;
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0 ? 1 : 0;
}

}  // extern "C"
