// Walking the records of a storage system's replies.
#include "inventory/record_walk.h"

#include "inventory/readers.h"
#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/invoke.h"

namespace inv {

// A null reply counts as not passed, so the result of invoke can be handed over unchecked.
bool passed(Element *reply) { return reply && checkResultStatus(reply) == 1; }

void forEachRecord(ServerInfo *server, Element *request, ULDARStatus *status,
                   const std::function<void(Element *)> &visit) {
    CModeVREXIter *it = newCModeVREXIter(server, request, 1000, status);
    if (!it) return;
    // The test comes before the first fetch, so a status that already failed on entry visits
    // nothing.
    while (!checkStatus(status)) {
        Element *record = getNextCModeVREXIter(it, status);
        if (!record || checkStatus(status)) break;
        // The page is checked again for each record, before visit sees it.
        if (checkResultStatus(it->reply) != 1) {
            setErrorULDARI(status, it->reply, server);
            break;
        }
        visit(record);
    }
    // Each way out of the loop is a break, so the iterator is freed here; a return inside the loop
    // would leak it.
    freeCModeVREXIter(it);
}

void forEachChild(Element *element, ULDARStatus *status, const char *failure, const char *function,
                  const std::function<void(Element *)> &visit) {
    if (!element) return;
    ElementIterator *it = _createIterator(element, __FILE__, __LINE__);
    if (!it) return fail(status, failure, function);
    while (!checkStatus(status)) {
        Element *child = getNextElement(it);
        if (!child) break;
        visit(child);
    }
    releaseIterator(it);
}

}  // namespace inv
