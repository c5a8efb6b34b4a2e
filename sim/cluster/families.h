// Each object family registers its APIs into the cluster-mode handler table.
#pragma once

#include "vrexsim/handlers.h"

namespace vrexsim::cluster {

void addSystemHandlers(HandlerTable &t);    // version, vserver, services, CIFS server, node names
void addStorageHandlers(HandlerTable &t);   // aggregates and disks
void addVolumeHandlers(HandlerTable &t);    // listing and provisioning of volumes
void addLunHandlers(HandlerTable &t);       // LUNs and their maps
void addIGroupHandlers(HandlerTable &t);    // initiator groups
void addShareHandlers(HandlerTable &t);     // CIFS shares and access lists
void addNetworkHandlers(HandlerTable &t);   // IP, FC and iSCSI interfaces
void addQtreeHandlers(HandlerTable &t);     // qtrees
void addQuotaHandlers(HandlerTable &t);     // quota rules, report and switching
void addSnapshotHandlers(HandlerTable &t);  // snapshots
void addFileHandlers(HandlerTable &t);      // directory listing
void addPerfHandlers(HandlerTable &t);      // performance counters and SNMP

}  // namespace vrexsim::cluster
