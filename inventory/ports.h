// Port internals: record copies and filters for the cached getters, and the
// cluster-mode interface listing behind getIPInfoVREX.
#pragma once

#include "wbemuldari/element.h"
#include "wbemuldari/ports.h"

namespace inventory {

// Appends the cluster-mode interfaces of filer to list.
void getIPInfoVREXCMode(ULDARStatus *status, Filer *filer, WSIList *list);

// Copies as the cached getters hand them out (the WWN made again from the
// copied MAC address); NULL when memory runs out.
IPInfo *copyIPInfo(const IPInfo *info);

bool ipPassesFilter(const IPInfo *info, const IPInfoFilter *filter);

}  // namespace inventory

extern "C" {

// One FC target port of a reply element, with the tags of filer's family;
// NULL with the status set.
FCTPInfo *createFCTPInfo(Element *element, Filer *filer, ULDARStatus *status);
FCTPInfo *copyFCTPInfo(const FCTPInfo *info, ULDARStatus *status);
// Appends one FCTPInfo per child of array; stops at the first failure.
void getFCPConfigAdapterInfo(Element *array, Filer *filer, ULDARStatus *status, WSIList *list);
// One iSCSI endpoint of a reply element; NULL with the status set (also when
// the element has no "interface-name" or nodeName is NULL).
ISCSIProtEndPt *createISCSIProtEndPt(Element *element, const char *nodeName, uint16_t reserved,
                                     ULDARStatus *status);
ISCSIProtEndPt *copyISCSIProtEndPt(const ISCSIProtEndPt *endpoint, ULDARStatus *status);

}  // extern "C"
