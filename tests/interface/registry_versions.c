/* A C host: reads the registry file below PEGASUS_HOME and asks every storage
 * system in it for its version. Prints "<system id>: <version>" a line and
 * exits 0 when every system answered. */
#include <stdio.h>

#include <wbemuldari/filer.h>
#include <wbemuldari/invoke.h>
#include <wbemuldari/list.h>

int main(void) {
    char message[256] = "";
    if (!startULDARI(message, (int)sizeof message)) {
        fprintf(stderr, "start: %s\n", message);
        return 2;
    }
    ULDARStatus status = {1, NULL};
    WSIList *filers = WSIList_new();
    getFilersFromDiskFile(&status, filers);
    if (checkStatus(&status)) {
        fprintf(stderr, "registry: %s\n", status.message);
        clearULDARStatus(&status);
        freeFilers(filers);
        return 3;
    }
    int failures = 0, count = 0;
    for (WSIList *p = WSIList_getFirst(filers); p; p = WSIList_getNext(p)) {
        Filer *f = (Filer *)WSIList_getElement(p);
        Element *request = createElement("system-get-version");
        Element *reply = invokeServerElement(f->serverInfo, request);
        freeElement(request);
        if (checkResultStatus(reply)) {
            printf("%s: %s\n", f->systemId, getStringElement(reply, "version"));
        } else {
            setErrorULDARI(&status, reply, f->serverInfo);
            fprintf(stderr, "%s: %s\n", f->systemId, status.message);
            clearULDARStatus(&status);
            failures++;
        }
        freeElement(reply);
        count++;
    }
    freeFilers(filers);
    return (failures || count == 0) ? 1 : 0;
}
