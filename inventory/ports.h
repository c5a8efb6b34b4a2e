// Port internals: record copies and filters for the cached getters, and the
// cluster-mode interface listing behind getIPInfoVREX.
#pragma once

#include "wbemuldari/ports.h"

namespace inventory {

// Appends the cluster-mode interfaces of filer to list.
void getIPInfoVREXCMode(ULDARStatus *status, Filer *filer, WSIList *list);

// Copies as the cached getters hand them out (the WWN made again from the
// copied MAC address); NULL when memory runs out.
IPInfo *copyIPInfo(const IPInfo *info);

bool ipPassesFilter(const IPInfo *info, const IPInfoFilter *filter);

}  // namespace inventory
