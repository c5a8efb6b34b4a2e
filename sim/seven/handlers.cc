// The APIs a 7-Mode storage system answers.
#include "vrexsim/handlers.h"

#include "seven/common.h"

namespace vrexsim {

namespace {

// A model value of the wrong type must fail the call, not the server.
HandlerTable guarded(HandlerTable t) {
    for (auto &[name, h] : t) {
        h = [inner = std::move(h)](Call &c) {
            try {
                inner(c);
            } catch (const nlohmann::json::exception &e) {
                throw ApiError{seven::kEModel, std::string("model error: ") + e.what()};
            }
        };
    }
    return t;
}

HandlerTable build() {
    HandlerTable t;
    seven::addSystemHandlers(t);
    seven::addAggregateHandlers(t);
    seven::addDiskHandlers(t);
    seven::addVolumeHandlers(t);
    seven::addSnapshotHandlers(t);
    seven::addQtreeQuotaHandlers(t);
    seven::addLunHandlers(t);
    seven::addIGroupHandlers(t);
    seven::addShareHandlers(t);
    seven::addNetworkHandlers(t);
    seven::addPerfHandlers(t);
    seven::addMirrorHandlers(t);
    return guarded(std::move(t));
}

}  // namespace

const HandlerTable &sevenModeHandlers() {
    static const HandlerTable table = build();
    return table;
}

}  // namespace vrexsim
