// SNMP reads through the management API.
#pragma once

#include <wbemuldari/perf.h>

// The enterprise arc under which the storage systems publish their own SNMP
// objects. A placeholder of this project's own, shared with the simulator's
// sample models.
#define WBEMULDARI_SNMP_ENTERPRISE ".1.3.6.1.3.9999"
inline constexpr const char kSnmpEnterpriseOid[] = WBEMULDARI_SNMP_ENTERPRISE;
// The node name table and the iSCSI portal interface table below it.
inline constexpr const char kSnmpNodeNameOid[] = WBEMULDARI_SNMP_ENTERPRISE ".1.6.1.1.2.1";
inline constexpr const char kSnmpPortalTableOid[] = WBEMULDARI_SNMP_ENTERPRISE ".1.3.1.1.5.1";

// One get-next step from oid: the next identifier and its value as new texts
// (freed with wsifree). 1, or 0 with the status set.
int getNextObjectID(ServerInfo *server, ULDARStatus *status, const char *oid, char **next,
                    char **value);
