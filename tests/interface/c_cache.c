/* A C host holding a cache entry through the library: an unseen storage
 * system gets an unbuilt entry with empty device lists and the initial
 * per-system data, and a stopped cache refuses the lock. */
#include <stdio.h>
#include <string.h>

#include <wbemuldari/blast.h>
#include <wbemuldari/cache_entries.h>

static int check(int ok, int code) {
    if (!ok) fprintf(stderr, "c_cache: check %d failed\n", code);
    return ok ? 0 : code;
}

int main(void) {
    Filer filer;
    memset(&filer, 0, sizeof filer);
    filer.systemId = wsistrdup("C-HOST-1");
    filer.hostName = wsistrdup("127.0.0.1");
    filer.userName = wsistrdup("root");
    filer.password = wsistrdup("secret");
    filer.filerType = 1;

    ULDARStatus st = {1, NULL};
    int rc = 0;
    startFilerCache();
    CachedFilerEntry *e = FilerCache_lockEntry(&filer, &st);
    rc = check(e != NULL && checkStatus(&st) == 0, 2);
    if (!rc) {
        FilerSpecificData *d = FilerCache_getFilerSpecificData(e);
        rc = check(d->majorVersion == 8 && d->minorVersion == 2 && d->clustered == 1, 3);
        if (!rc) rc = check(strcmp(d->sysInfo->systemId, "C-HOST-1") == 0, 4);
        if (!rc) rc = check(strcmp(d->cfStatus->state, "ERROR") == 0, 5);
        for (int k = 0; !rc && k < DEVICE_KIND_COUNT; k++)
            rc = check(WSIList_isEmpty(FilerCache_getCurrentDevices(k, e)) == 1, 6);
        FilerCache_releaseEntry();
    }
    stopFilerCache();
    if (!rc) {
        rc = check(FilerCache_lockEntry(&filer, &st) == NULL &&
                       strcmp(st.message, "Filer Cache: Filer cache is not running") == 0,
                   7);
    }
    clearULDARStatus(&st);

    /* Bulk results are plain records a host can read and free. */
    WSIList *results = WSIList_new();
    VREXBlastResult *r = wsicalloc(1, sizeof *r);
    if (!rc) rc = check(results && r, 8);
    if (!rc) {
        r->name = wsistrdup("/VOL/V1/L1");
        WSIList_append(results, r);
        rc = check(VREXBlast_findResultByName("/vol/v1/l1", results) == r &&
                       strcmp(VREXBlast_getLUNSerialNumber(r), "") == 0,
                   9);
    }
    VREXBlast_free(results);

    wsifree(filer.systemId);
    wsifree(filer.hostName);
    wsifree(filer.userName);
    wsifree(filer.password);
    if (!rc) puts("c_cache: ok");
    return rc;
}
