// Makers of the system-information records that the queries filling them
// share with the device cache; the public side is wbemuldari/sysinfo_records.h.
#pragma once

#include <wbemuldari/sysinfo_records.h>

// A new CFStatus holding a copy of state ("Unknown" when state is null), or
// null when memory runs out (no status: the caller names its own failure).
CFStatus *newCFStatus(int32_t isEnabled, const char *state);
// A copy of the four texts and the two flags; null for null or on lack of memory.
CIFSServerInfo *copyCIFSServerInfo(const CIFSServerInfo *info);
