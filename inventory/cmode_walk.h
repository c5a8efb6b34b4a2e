// The one way the inventory readers page through a cluster-mode get-iter
// listing: the request with its wanted attributes, and the walk over every
// record of every page.
#pragma once

#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/invoke.h"

namespace inventory {

// A get-iter request for apiName asking for names (NULL-terminated) of
// typeName; NULL with createFailure set when it cannot be made.
Element *newGetIterRequest(const char *apiName, const char *typeName, const char **names,
                           const char *createFailure, ULDARStatus *status);

// Pages through request, 1000 records a page, calling onRecord(record) for
// each until it returns false. A failed page sets the status through
// setErrorULDARI and ends the walk.
template <typename F>
void walkGetIter(ServerInfo *server, Element *request, ULDARStatus *status, F onRecord) {
    CModeVREXIter *it = newCModeVREXIter(server, request, 1000, status);
    if (!it) return;
    for (Element *x; (x = getNextCModeVREXIter(it, status));) {
        if (x == it->reply) {
            setErrorULDARI(status, x, server);
            break;
        }
        if (!onRecord(x)) break;
    }
    freeCModeVREXIter(it);
}

}  // namespace inventory
