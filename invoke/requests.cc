// The request and reply helpers that the inventory queries share: building a
// list request, running it into a kept reply, and collecting leaf texts.
#include <stdio.h>

#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

// Looks at the first listed element only: it must be the one asked for.
void setFirstElementData(Element *reply, const char *arrayTag, const char *wanted,
                         const char *nameTag, const char *elementTag, const char **outName,
                         Element **outElement, ULDARStatus *status) {
    Element *x = getChildElement(reply, arrayTag);
    if (!x) {
        _setULDARStatus(status, 0, "VREX Device Processor: Failed to identify element array tag ",
                        "setFirstElementData", __FILE__, __LINE__);
        return;
    }
    // Since only the first element is compared, the request must already have been narrowed to the
    // wanted name. If the reply lists vol0 and then vol1, asking for vol1 ends in "Named Element
    // not found".
    Element *y = getChildElement(x, elementTag);
    if (!y) {
        _setULDARStatus(status, 0, "VREX Device Processor: Failed to identify element tag",
                        "setFirstElementData", __FILE__, __LINE__);
        return;
    }
    // Points into the reply, so the name handed out lives only as long as the reply does.
    const char *m = getStringElement(y, nameTag);
    if (!m) {
        _setULDARStatus(status, 0, "VREX Device Processor: Failed to identify element name",
                        "setFirstElementData", __FILE__, __LINE__);
        return;
    }
    if (strCompare(wanted, m) != 0) {
        _setULDARStatus(status, 0, "VREX Device Processor: Named Element not found",
                        "setFirstElementData", __FILE__, __LINE__);
        return;
    }
    *outElement = y;
    *outName = m;
}

// Appends the leaf texts below x along path[i..]; false at the first failure.
bool walk(Element *x, const char **path, int i, const char *leafTag, WSIList *list) {
    // With path {"a", "b", null}, this goes through the children of a, and in each of them through
    // the children of b, reading leafTag from those.
    Element *array = getChildElement(x, path[i]);
    // A missing array counts as an empty one, not as a failure.
    if (!array) return true;
    ElementIterator *it = _createIterator(array, __FILE__, __LINE__);
    if (!it) return false;
    bool ok = true;
    for (Element *c = getNextElement(it); ok && c; c = getNextElement(it)) {
        // Not yet the last array of the path: go one level down. The entry after a non-null one is
        // at worst the ending null, so it can be read.
        if (path[i + 1]) {
            ok = walk(c, path, i + 1, leafTag, list);
            continue;
        }
        const char *leaf = getStringElement(c, leafTag);
        // Copied so that the texts outlive the reply. An element without the leaf leaves copy null
        // and fails the walk just as a lack of memory does.
        char *copy = leaf ? wsistrdup(leaf) : nullptr;
        if (!copy || !WSIList_append(list, copy)) {
            // The list did not take this copy, so it is freed here; those already appended are
            // freed by processElements.
            wsifree(copy);
            ok = false;
        }
    }
    releaseIterator(it);
    return ok;
}

}  // namespace

extern "C" {

// A null nameValue asks for the whole list. The caller frees the returned request.
WBEMULDARI_API Element *createVerboseAPI(const char *nameValue, const char *nameTag,
                                         const char *apiName, int verbose,
                                         ULDARStatus *status) {
    Element *api = _createElement(apiName, __FILE__, __LINE__);
    if (!api) {
        // Said in the status like every other failure here: a caller that
        // only checks the status must not go on as if the list were empty.
        if (!checkStatus(status))
            _setULDARStatus(status, 0, "Insufficient memory", "createVerboseAPI", __FILE__, __LINE__);
        return nullptr;
    }
    if (nameValue && !addStringElement(api, nameTag, nameValue))
        _setULDARStatus(status, 0, "Failed to add 'Name' parameter", "createVerboseAPI", __FILE__,
                        __LINE__);
    if (verbose && !addBoolElement(api, "verbose", 1))
        _setULDARStatus(status, 0, "Failed to add 'Verbose' parameter", "createVerboseAPI",
                        __FILE__, __LINE__);
    // One check covers both additions above. It also sees a failure that status held on entry, so
    // callers must pass a status without one or they get null.
    if (checkStatus(status)) {
        freeElement(api);
        return nullptr;
    }
    return api;
}

// On success the reply passes to result, to be freed with clearVREXResult. An earlier reply in
// result is overwritten, not freed, so it must be cleared first. On failure result is left as it
// was.
WBEMULDARI_API void runAPI(Element *request, ServerInfo *server, const char *wantedName,
                           const char *nameTag, const char *elementTag, const char *arrayTag,
                           VREXResult *result, ULDARStatus *status) {
    if (!arrayTag || !request || !result) return;
    Element *reply = _invokeServerElement(server, request, __FILE__, __LINE__);
    // A null reply also lands here, since its status counts as 0. The error text is taken from the
    // reply before the reply is freed.
    if (checkResultStatus(reply) != 1) {
        setErrorULDARI(status, reply, server);
        freeElement(reply);
        return;
    }
    if (!wantedName) {
        result->reply = reply;
        // Null when the reply lacks arrayTag; status is not set for that, so callers must allow
        // for a null array.
        result->array = getChildElement(reply, arrayTag);
        result->element = nullptr;
        result->name = nullptr;
        return;
    }
    const char *name = nullptr;
    Element *element = nullptr;
    setFirstElementData(reply, arrayTag, wantedName, nameTag, elementTag, &name, &element, status);
    if (checkStatus(status)) {
        freeElement(reply);
        return;
    }
    // The array field is not written on this path; element and name both point into the reply.
    result->reply = reply;
    result->element = element;
    result->name = name;
}

// Only the reply is owned. The other fields point into it and are just cleared, which also makes a
// second call harmless.
WBEMULDARI_API void clearVREXResult(VREXResult *result) {
    if (!result) return;
    freeElement(result->reply);
    result->reply = nullptr;
    result->array = nullptr;
    result->element = nullptr;
    result->name = nullptr;
}

// Returns 1 with a list of copied texts, possibly empty, or 0 with *list untouched. No status is
// set, so the return value is the only sign of failure.
WBEMULDARI_API int processElements(Element *reply, const char **path, const char *leafTag,
                                   WSIList **list) {
    if (!path || !path[0] || !list) return 0;
    WSIList *l = WSIList_new();
    if (!l) return 0;
    if (!walk(reply, path, 0, leafTag, l)) {
        // Frees the texts gathered before the failure together with the list, so no partial result
        // gets out.
        WSIList_free(l, wsifree);
        return 0;
    }
    *list = l;
    return 1;
}

WBEMULDARI_API void freeProcessElements(WSIList *list) { WSIList_free(list, wsifree); }

}  // extern "C"
