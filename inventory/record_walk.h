// What the share, file-system, qtree, quota and snapshot families share when
// they talk to a storage system: owned request trees, one invocation, and the
// walk over every record of a paged cluster-mode listing.
#pragma once

#include <functional>
#include <memory>

#include "apiclient/kestro_elem.h"
#include "wbemuldari/element.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/server.h"
#include "wbemuldari/status.h"

namespace inv {

using ElemPtr = std::unique_ptr<Element, kestro::ElemDeleter>;

inline ElemPtr newElement(const char *name) { return ElemPtr(_createElement(name, __FILE__, __LINE__)); }

// The reply to one request (perhaps a failed results element); empty only when
// no reply could be made at all.
inline ElemPtr invoke(ServerInfo *server, Element *request) {
    return ElemPtr(_invokeServerElement(server, request, __FILE__, __LINE__));
}

// True when the reply exists and passed.
bool passed(Element *reply);

// The records of a cluster-mode listing, 1000 a page. Each record goes to
// visit until the listing ends, a page fails (its reply goes through
// setErrorULDARI) or status shows a failure, which visit may set to stop.
void forEachRecord(ServerInfo *server, Element *request, ULDARStatus *status,
                   const std::function<void(Element *record)> &visit);

// The children of element in order; an element that cannot be walked for lack
// of memory sets `failure` (naming `function`) and visits nothing. A NULL
// element visits nothing and is no failure.
void forEachChild(Element *element, ULDARStatus *status, const char *failure, const char *function,
                  const std::function<void(Element *child)> &visit);

}  // namespace inv
