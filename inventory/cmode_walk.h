// The get-iter request of a cluster-mode listing with its wanted attributes;
// the walk over its records is inv::forEachRecord.
#pragma once

#include "wbemuldari/cmode_iter.h"
#include "inventory/record_walk.h"
#include "wbemuldari/invoke.h"

namespace inventory {

// A get-iter request for apiName asking for names (NULL-terminated) of
// typeName; NULL with createFailure set when it cannot be made.
Element *newGetIterRequest(const char *apiName, const char *typeName, const char **names,
                           const char *createFailure, ULDARStatus *status);

}  // namespace inventory
