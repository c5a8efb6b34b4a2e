// Invoking a request that moves a cursor kept on the storage system, such as
// the next page of a 7-Mode iteration.
#pragma once

#include "wbemuldari/element.h"
#include "wbemuldari/server.h"

namespace wsi {

// As _invokeServerElement, retries included, except that a reply which
// arrived but could not be read is returned at once instead of asked for
// again: the system may already have moved its cursor past that reply, and a
// repeat would be answered with the page after it. A failure the system
// reported itself (it did not move) is retried as usual. The reply is the
// caller's, freed with freeElement.
Element *invokeCursorStep(ServerInfo *server, Element *request);

// The same rule for a request that makes a change which cannot be made twice,
// such as creating a volume or deleting a snapshot: once the system has
// answered, it may have made the change, and a repeat would be refused for
// what the first request did ("already exists", "does not exist"), telling
// the caller the wrong failure. The unread reply's own failure comes back.
Element *invokeChange(ServerInfo *server, Element *request);

}  // namespace wsi
