// Creating and releasing the 7-Mode reply bundle; filling it is the job of the
// list-reply bundles above the worker pool.
#pragma once

#include <wbemuldari/vrexinfo.h>

// A new zero-filled bundle with its first four fields set, or null with
// "VREX Device Processor: Insufficient memory". Free with freeFilerVREXInfo.
FilerVREXInfo *newFilerVREXInfo(Filer *filer, ServerInfo *server, uint16_t threadCount,
                                VREXContinueCheck continueCheck, ULDARStatus *status);
// Frees the root volume name, the seven kept replies, the four bulk lists and
// the record; null is ignored.
void freeFilerVREXInfo(FilerVREXInfo *info);
// Hands over the root volume name (the caller frees it with wsifree) and
// leaves null behind; null for a null record.
char *takeRootVolumeName(FilerVREXInfo *info);
