// Connection handles of Filer records.
//
// TEMPORARY: the API client's handle does not exist in this tree yet, so
// opening leaves serverInfo null and succeeds. Replace the two bodies with
// _createServerInfo(host, user, password, deviceType, comType, port) and
// destroyServerInfo once the client lands; nothing else needs to change.
#include "registry/filer_handle.h"

extern "C" {

int filerOpenHandle(Filer *filer) {
    if (!filer) return 0;
    filer->serverInfo = nullptr;
    return 1;
}

void filerCloseHandle(Filer *filer) {
    if (!filer) return;
    filer->serverInfo = nullptr;
}

}
