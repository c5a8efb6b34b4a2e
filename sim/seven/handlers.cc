// The APIs a 7-Mode storage system answers.
#include "vrexsim/handlers.h"

#include "seven/common.h"

namespace vrexsim {

namespace {

// A model value of the wrong type must fail the call, not the server.
HandlerTable guarded(HandlerTable t) {
    for (auto &[name, h] : t) {
        // The family's handler is moved into the lambda before the assignment replaces the table
        // entry, so each wrapper owns the handler it calls.
        h = [inner = std::move(h)](Call &c) {
            try {
                inner(c);
            } catch (const nlohmann::json::exception &e) {
                // Only exceptions of the JSON library are converted to kEModel; whatever else a
                // handler throws passes through unchanged.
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
    // Wrapping comes last so that it covers every family registered above. A handler added to the
    // table after this step would run without the JSON error conversion.
    return guarded(std::move(t));
}

}  // namespace

const HandlerTable &sevenModeHandlers() {
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // reference.
    static const HandlerTable table = build();
    return table;
}

const KnownMembers &sevenModeModelMembers() {
    static const KnownMembers members = {
        {"", {"family", "options", "version", "system-info", "cf", "fcp", "iscsi", "nfs", "cifs", "raid-limits",
              "aggregates", "disks", "root-volume", "volumes", "luns", "igroups", "registry", "interfaces", "perf",
              "perf-timestamp", "snmp", "mirrors", "vunits"}},
        {"options", {"lun-list-details", "volume-list-reserve", "default-snapshot-reserve"}},
        {"version", {"version", "is-clustered", "build-timestamp"}},
    };
    return members;
}

}  // namespace vrexsim
