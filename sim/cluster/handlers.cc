// The APIs a cluster-mode storage system answers.
#include "cluster/families.h"

namespace vrexsim {

// Builds the table of API handlers and the table of known model members, each once on first use,
// and hands out const references to them. The family functions fill one shared table in the order
// listed, so a name assigned by two of them would keep the later handler. A new family has to be
// added to that list to be answered.
const HandlerTable &clusterHandlers() {
    static const HandlerTable table = [] {
        HandlerTable t;
        for (auto add : {cluster::addSystemHandlers, cluster::addStorageHandlers, cluster::addVolumeHandlers,
                         cluster::addLunHandlers, cluster::addIGroupHandlers, cluster::addShareHandlers,
                         cluster::addNetworkHandlers, cluster::addQtreeHandlers, cluster::addQuotaHandlers,
                         cluster::addSnapshotHandlers, cluster::addFileHandlers, cluster::addPerfHandlers})
            add(t);
        return t;
    }();
    return table;
}

const KnownMembers &clusterModelMembers() {
    static const KnownMembers members = {
        {"", {"family", "system", "vserver", "services", "cifs-server", "cifs-options", "aggregates", "disks",
              "volumes", "luns", "igroups", "cifs-shares", "qtrees", "quotas", "net-interfaces", "fcp-interfaces",
              "iscsi-interfaces", "perf", "perf-timestamp", "snmp"}},
        {"services", {"fcp", "iscsi", "nfs"}},
    };
    return members;
}

}  // namespace vrexsim
