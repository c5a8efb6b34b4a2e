// What the system-information files share inside the library.
#pragma once

#include "wbemuldari/cache_entries.h"
#include "wbemuldari/system.h"

namespace inv {

// The cluster-mode form of getULDARSysInfoVREX: a record in every case but
// lack of memory, with NULL texts after a failure.
ULDARSysInfo *getULDARSysInfoVREXCMode(Filer *filer, ULDARStatus *status);

// Appends a battery record with this status; "NVRAM Battery Info:Insufficient
// memory" naming `function` when it cannot be made or appended.
void appendBattery(WSIList *out, uint16_t value, ULDARStatus *status, const char *function);

}  // namespace inv
