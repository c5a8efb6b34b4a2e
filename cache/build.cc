// The full build of one storage system's cache entry.
#include "cache/build.h"

void buildFilerDevices(FilerSpecificData *data, ULDARStatus *status, ServerInfo *server,
                       Filer *filer, uint16_t workers, VREXContinueCheck continueCheck,
                       FilerDeviceLists *lists) {}
