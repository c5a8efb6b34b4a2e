// Connection handles of Filer records: every record opens its own from its
// fields, with the settings the invocation layer always applies.
#include "registry/filer_handle.h"

#include "wbemuldari/invoke.h"

extern "C" {

int filerOpenHandle(Filer *filer) {
    if (!filer) return 0;
    filer->serverInfo = _createServerInfo(filer->hostName, filer->userName, filer->password,
                                          filer->deviceType, filer->comType, filer->port,
                                          __FILE__, __LINE__);
    return filer->serverInfo ? 1 : 0;
}

void filerCloseHandle(Filer *filer) {
    if (!filer) return;
    destroyServerInfo(filer->serverInfo);
    filer->serverInfo = nullptr;
}

}
