// Paging through cluster-mode get-iter APIs, and the builders that shape a
// get-iter request (wanted attributes, query body, attribute groups).
#include "wbemuldari/cmode_iter.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

// The file and line recorded are this helper's own, so the function name passed in is what tells
// one caller from another.
void fail(ULDARStatus *status, const char *text, const char *function) {
    _setULDARStatus(status, 0, text, function, __FILE__, __LINE__);
}

// The iterator the host sees, and behind it what it does not: every tag sent
// in this iteration. A next-tag that repeats any of them would lead the walk
// round a cycle (A, B, A, B, ...) for ever.
// Standard layout, so that the host's pointer to the first member is a
// pointer to the whole.
struct IterState {
    // Must stay the first member: stateOf turns the host's pointer to it back into a pointer to
    // the whole state.
    CModeVREXIter pub;
    // A pointer and not a set held by value, because the state is raw zeroed memory from wsicalloc
    // on which no constructor runs. Owned: made with new, freed with delete.
    std::unordered_set<std::string> *sentTags;
};
static_assert(std::is_standard_layout_v<IterState>);

// Valid only for an iterator made by newCModeVREXIter; a CModeVREXIter allocated any other way has
// no tag set behind it.
IterState *stateOf(CModeVREXIter *it) { return reinterpret_cast<IterState *>(it); }

// Notes the tag the request carries; false when memory runs out.
bool noteSentTag(IterState *st, const char *tag) {
    // A first request usually carries no tag, and then there is nothing to note.
    if (!tag) return true;
    try {
        // Noting a tag that is already in the set changes nothing and still succeeds, so a page
        // may be asked for again after a failure.
        st->sentTags->emplace(tag);
        return true;
    } catch (...) {
        return false;
    }
}

// 1 when tag was sent before, 0 when not, -1 when memory runs out.
int wasSent(const IterState *st, const char *tag) {
    // The lookup builds a std::string from tag, which can throw; the exception must not travel out
    // through the C functions that lead here.
    try {
        return st->sentTags->count(tag) != 0 ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

// Fetches one page into the iterator.
void invokeCModeVREXIter(CModeVREXIter *it, ULDARStatus *status) {
    // The previous page is given up before the next is asked for, so elements the host was given
    // from it are no longer valid after this.
    releaseIterator(it->items);
    // Both pointers are cleared as they are freed, since the early returns below would otherwise
    // leave them to be freed a second time.
    it->items = nullptr;
    freeElement(it->reply);
    it->reply = nullptr;
    // Null before the first page, so that request goes out just as the caller built it, with the
    // caller's own tag if it has one.
    if (it->nextTag) {
        // The same request serves every page: a tag already in it is overwritten, and one is added
        // only if there is none, so that tags do not pile up.
        Element *tag = getChildElement(it->request, "tag");
        int ok = tag ? setElementContent(tag, it->nextTag)
                     : (addStringElement(it->request, "tag", it->nextTag) != nullptr);
        if (!ok) {
            fail(status, "Failed to add tag to API", "invokeCModeVREXIter");
            return;
        }
    }
    IterState *state = stateOf(it);
    // Read back from the request and not taken from nextTag, so that a starting tag supplied by
    // the caller is noted too. If the walk starts at A and goes on to B, a reply to B that names A
    // is refused.
    const char *sent = getStringElement(it->request, "tag");
    if (!noteSentTag(state, sent)) {
        setULDARStatusMemory(status);
        return;
    }
    // The position travels in the request's tag, so a retry asks for the same page and the
    // ordinary retries can be used.
    it->reply = _invokeServerElement(it->server, it->request, __FILE__, __LINE__);
    // No reply at all (no handle, or no memory even for a failure element)
    // cannot be handed back, and must not read as the end of the list.
    if (!it->reply) {
        setErrorULDARI(status, nullptr, it->server);
        return;
    }
    // A failed reply stays in the iterator with status untouched, and getNextCModeVREXIter hands
    // it to the host. nextTag still names the page that failed.
    if (checkResultStatus(it->reply) != 1) return;
    const char *next = getStringElement(it->reply, "next-tag");
    // A page that names a tag already sent cannot move the walk on: following
    // it would page for ever.
    if (int repeated = next ? wasSent(state, next) : 0) {
        if (repeated < 0)
            setULDARStatusMemory(status);
        else
            fail(status, "Storage system returned the same next-tag again", "invokeCModeVREXIter");
        return;
    }
    wsifree(it->nextTag);
    // Copied because next points into the reply, which the following call frees before it puts the
    // tag into the request.
    it->nextTag = next ? wsistrdup(next) : nullptr;
    // Without this check a failed copy would look like a missing next-tag, and the list would end
    // early without an error.
    if (next && !it->nextTag) {
        setULDARStatusMemory(status);
        return;
    }
    it->items = _createIterator(getChildElement(it->reply, "attributes-list"), __FILE__, __LINE__);
    if (!it->items) setULDARStatusMemory(status);
}

// Frees an element made by a builder that never reached the request.
struct Pending {
    Element *e;
    explicit Pending(Element *x) : e(x) {}
    ~Pending() { freeElement(e); }
    // Gives up ownership: the destructor then finds null and leaves the element alone.
    Element *release() {
        Element *x = e;
        e = nullptr;
        return x;
    }
};

}  // namespace

extern "C" {

// Adds max-records to the caller's request, which stays changed even if a later step fails. The
// iterator borrows server and request: both must outlive it, and the caller still frees them. A
// null request or a page size of 0 or less gives null with status untouched.
WBEMULDARI_API CModeVREXIter *newCModeVREXIter(ServerInfo *server, Element *request,
                                               int pageSize, ULDARStatus *status) {
    if (!request || pageSize <= 0) return nullptr;
    if (!addIntElement(request, "max-records", pageSize)) {
        fail(status, "Insufficient memory", "newCModeVREXIter");
        return nullptr;
    }
    // Zero-filling is what makes the iterator start as not started, with no tag, reply or items.
    auto *state = static_cast<IterState *>(wsicalloc(1, sizeof(IterState)));
    if (state) state->sentTags = new (std::nothrow) std::unordered_set<std::string>();
    if (!state || !state->sentTags) {
        // Reached with either allocation missing; the set does not exist in either case, so only
        // the block is freed.
        wsifree(state);
        fail(status, "Insufficient memory", "newCModeVREXIter");
        return nullptr;
    }
    CModeVREXIter *it = &state->pub;
    it->server = server;
    it->request = request;
    return it;
}

// Returns the next element, a failed reply for the host to read the error from, or null. Null
// means the end only if status holds no failure. What is returned belongs to the iterator and must
// not be freed by the host.
WBEMULDARI_API Element *getNextCModeVREXIter(CModeVREXIter *it, ULDARStatus *status) {
    if (!it) return nullptr;
    if (checkStatus(status)) return nullptr;
    if (!it->started) {
        invokeCModeVREXIter(it, status);
        if (checkStatus(status)) return nullptr;
        if (checkResultStatus(it->reply) != 1) return it->reply;
    }
    // Set only after a first page that passed, so a call after a failed first page asks for that
    // page again.
    it->started = 1;
    // A loop, because a page may be empty and still name a next one. With pages of 2, 0 and 1
    // elements, the third call finds page one used up, fetches the empty page, then the last, and
    // returns its element.
    for (;;) {
        if (Element *x = getNextElement(it->items)) return x;
        if (!it->nextTag) return nullptr;
        invokeCModeVREXIter(it, status);
        if (checkStatus(status)) return nullptr;
        if (checkResultStatus(it->reply) != 1) return it->reply;
    }
}

WBEMULDARI_API void freeCModeVREXIter(CModeVREXIter *it) {
    if (!it) return;
    wsifree(it->nextTag);
    freeElement(it->reply);
    releaseIterator(it->items);
    IterState *state = stateOf(it);
    // The set needs delete, as wsifree runs no destructor; it goes before the block that holds the
    // pointer to it.
    delete state->sentTags;
    wsifree(state);
}

// Once apiName is given, *tag is freed and set to null whether or not the element could be made,
// so the caller must not use or free it afterwards.
WBEMULDARI_API Element *createCModeGetIterElement(const char *apiName, char **tag, int pageSize,
                                                  ULDARStatus *status) {
    if (!apiName) return nullptr;
    char text[256];
    Element *api = _createElement(apiName, __FILE__, __LINE__);
    if (!api) {
        snprintf(text, sizeof text, "Unable to create API '%s'", apiName);
        fail(status, text, "createCModeGetIterElement");
    } else if (tag && *tag && !addStringElement(api, "tag", *tag)) {
        snprintf(text, sizeof text, "Unable to add tag to '%s'", apiName);
        fail(status, text, "createCModeGetIterElement");
        freeElement(api);
        api = nullptr;
    } else if (pageSize > 0 && !addIntElement(api, "max-records", pageSize)) {
        snprintf(text, sizeof text, "Unable to add max-records to '%s'", apiName);
        fail(status, text, "createCModeGetIterElement");
        freeElement(api);
        api = nullptr;
    }
    // The tag is consumed in every case.
    if (tag) {
        wsifree(*tag);
        *tag = nullptr;
    }
    return api;
}

// Builds desired-attributes, holding typeName, holding one empty element for each name up to the
// null that ends names. The request is touched only at the end, so a failure on the way leaves it
// as it was.
WBEMULDARI_API void addDesiredAttributes(Element *request, const char *typeName,
                                         const char **names, ULDARStatus *status) {
    if (!request || !typeName || !names) return;
    static const char kFn[] = "addDesiredAttributes";
    Pending type(_createElement(typeName, __FILE__, __LINE__));
    if (!type.e) return fail(status, "Unable to create desired-attributes parameter", kFn);
    Pending desired(_createElement("desired-attributes", __FILE__, __LINE__));
    if (!desired.e) return fail(status, "Unable to create desired-attributes parameter", kFn);
    for (const char **n = names; *n; ++n) {
        Pending attr(_createElement(*n, __FILE__, __LINE__));
        if (!attr.e) return fail(status, "Unable to append to 'desired-attributes'", kFn);
        Element *made = addChildElement(type.e, attr.release());
        if (!made) return fail(status, "Unable to append to 'desired-attributes'", kFn);
        // A "_haschild" after a name becomes a child of that name, not a sibling: {"a",
        // "_haschild", "b", null} gives a with the marker inside it, then b. Reading n[1] is
        // within the array, as *n is not yet the ending null.
        if (n[1] && strCompare(n[1], "_haschild") == 0) {
            ++n;
            Pending marker(_createElement(*n, __FILE__, __LINE__));
            if (!marker.e || !addChildElement(made, marker.release()))
                return fail(status, "Unable to append to 'desired-attributes'", kFn);
        }
    }
    addChildElement(desired.e, type.release());
    if (!addChildElement(request, desired.e))
        return fail(status, "Unable to append 'desired-attributes' to api", kFn);
    desired.release();
}

// Returns the typeName element inside the new query, for the caller to fill with conditions. It
// belongs to the request and is not freed separately.
WBEMULDARI_API Element *addAndReturnQueryBody(Element *request, const char *typeName,
                                              ULDARStatus *status) {
    if (!request || !typeName) return nullptr;
    static const char kFn[] = "addAndReturnQueryBody";
    Pending body(_createElement(typeName, __FILE__, __LINE__));
    if (!body.e) {
        fail(status, "Unable to create body element", kFn);
        return nullptr;
    }
    Pending query(_createElement("query", __FILE__, __LINE__));
    if (!query.e) {
        fail(status, "Unable to create query element", kFn);
        return nullptr;
    }
    // Kept now, because release() empties body and the element is still to be returned.
    Element *b = body.e;
    if (!addChildElement(query.e, body.release())) {
        fail(status, "Unable to add body to query element", kFn);
        return nullptr;
    }
    if (!addChildElement(request, query.e)) {
        fail(status, "Unable to add query to input", kFn);
        return nullptr;
    }
    // The request owns the tree from here; without this the destructor would free it underneath
    // the request.
    query.release();
    return b;
}

// Returns request on failure as well as on success, so only status tells whether the group was
// added. Unlike addDesiredAttributes it gives "_haschild" no special meaning: each name becomes a
// direct child of the group.
WBEMULDARI_API Element *addVolumeAttributes(Element *request, const char *groupName,
                                            const char **names, ULDARStatus *status) {
    if (!request || !groupName || !names) return request;
    static const char kFn[] = "addVolumeAttributes";
    Pending group(_createElement(groupName, __FILE__, __LINE__));
    if (!group.e) {
        fail(status, "Unable to create volume-attributes parameter", kFn);
        return request;
    }
    for (const char **n = names; *n; ++n) {
        Pending item(_createElement(*n, __FILE__, __LINE__));
        if (!item.e) {
            fail(status, "Unable to append to 'volume-attributes'", kFn);
            return request;
        }
        if (!addChildElement(group.e, item.release())) {
            fail(status, "Unable to append to ' volume-attributes'", kFn);
            return request;
        }
    }
    // The group is attached only when complete, so the request never carries part of the names.
    if (!addChildElement(request, group.e)) {
        fail(status, "Unable to append 'volume-attributes' to api", kFn);
        return request;
    }
    group.release();
    return request;
}

}  // extern "C"
