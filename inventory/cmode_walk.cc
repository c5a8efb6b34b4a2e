// Building the get-iter requests of the inventory readers.
#include "inventory/cmode_walk.h"

namespace inventory {

// Creates the get-iter request and adds the wanted attributes to it; the caller owns the result.
// If adding them fails, the request is freed and the status from that step stands, not
// createFailure.
Element *newGetIterRequest(const char *apiName, const char *typeName, const char **names,
                           const char *createFailure, ULDARStatus *status) {
    Element *request = createCModeGetIterElement(apiName, nullptr, 0, status);
    if (!request) {
        _setULDARStatus(status, 0, createFailure, "newGetIterRequest", __FILE__, __LINE__);
        return nullptr;
    }
    addDesiredAttributes(request, typeName, names, status);
    if (checkStatus(status)) {
        freeElement(request);
        return nullptr;
    }
    return request;
}

}  // namespace inventory
