/* A C host walking, filtering and freeing a list of texts through the shared library. */
#include <stdio.h>
#include <string.h>

#include <wbemuldari/list.h>
#include <wbemuldari/status.h>
#include <wbemuldari/strutil.h>

/* Makes four absolute volume paths, drops those missing from a wanted list, copies what is left,
   detaches a match from the copy and joins the list into one line. Each check returns its own exit
   code, so the number tells which step failed. Texts are released through one counting callback,
   and the final count has to match every path made or copied. */
static int freed;
static void freeText(void *text) {
    wsifree(text);
    freed++;
}
static void *copyText(const void *text) { return wsistrdup((const char *)text); }
static const char *keyOf(const void *text) { return (const char *)text; }

int main(void) {
    static const char *names[] = {"vol0", "Vol1", "vol2", "vol1"};
    const char *wanted[] = {"VOL1", NULL};
    WSIList *list = WSIList_new();
    WSIList *pos, *copy, *ones;
    char line[32] = "";
    size_t i;
    if (!list) return 1;
    for (i = 0; i < sizeof names / sizeof names[0]; i++) {
        char *path = makeAbsolutePath(names[i], NULL);
        if (!path || !WSIList_append(list, path)) return 2;
    }
    if (WSIList_getLength(list) != 4) return 3;

    /* Keep what the host's property list asks for, dropping the rest on the way. */
    for (pos = WSIList_getFirst(list); pos; pos = WSIList_getNext(pos)) {
        const char *path = (const char *)WSIList_getElement(pos);
        /* "VOL1" keeps both Vol1 and vol1, as case is ignored, so vol0 and vol2 go. The call takes
           the address of pos because the node disappears while the loop still has to step on from
           it. */
        if (!isPropertyPresent(path + strlen("/vol/"), wanted)) freeText(WSIList_removeIter(&pos));
    }
    if (WSIList_getLength(list) != 2 || freed != 2) return 4;

    copy = WSIList_copy(list, copyText, freeText);
    if (!copy || !areListsEqual(list, copy, 1, compareCaseStrings)) return 5;
    /* This match is exact: /vol/Vol1 stays in the copy. */
    ones = detachMatchedObjectsFromList(copy, "/vol/vol1", keyOf, freeText);
    if (!ones || WSIList_getLength(ones) != 1 || WSIList_getLength(copy) != 1) return 6;
    if (areListsEqual(list, copy, 0, compareNoCaseStrings) != 0) return 7; /* lengths differ */

    for (pos = WSIList_getFirst(list); pos; pos = WSIList_getNext(pos)) {
        strlcat_safe(line, (const char *)WSIList_getElement(pos), sizeof line);
        strlcat_safe(line, ";", sizeof line);
    }
    if (strcmp(line, "/vol/Vol1;/vol/vol1;") != 0) return 8;

    WSIList_free(list, freeText);
    WSIList_free(copy, freeText);
    WSIList_free(ones, freeText);
    if (freed != 2 + 2 + 1 + 1) return 9; /* dropped, list, copy, detached */
    puts("c_list: ok");
    return 0;
}
