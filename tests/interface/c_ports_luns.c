/* A C host using the disk, initiator-group, LUN and port records through the
 * shared library: the text helpers, the filters, and the cached getters of a
 * storage system the cache never saw. */
#include <stdio.h>
#include <string.h>

#include <wbemuldari/cache_entries.h>
#include <wbemuldari/disks.h>
#include <wbemuldari/igroups.h>
#include <wbemuldari/luns.h>
#include <wbemuldari/pool.h>
#include <wbemuldari/ports.h>

int main(void) {
    ULDARStatus st = {1, NULL};
    Filer filer;
    IGroupFilter groupFilter;
    LunFilter lunFilter;
    char *text;
    WSIList *out;
    int limit = -1;

    text = getWWNfromMACAddress("00:a0:98:1b:2c:3d");
    if (!text || strcmp(text, "00A0981B2C3D") != 0) return 1;
    wsifree(text);
    text = getVolumeNameFromLUNPath("/vol/vol1/lun0", &st);
    if (!text || strcmp(text, "vol1") != 0) return 2;
    wsifree(text);
    if (getVolumeNameFromLUNPath("/vol/", &st) || !checkStatus(&st)) return 3;
    clearULDARStatus(&st);
    if (passesOSFilter("windows", "default") != 1 || passesOSFilter("windows", "linux") != 0) return 4;

    memset(&filer, 0, sizeof filer);
    filer.systemId = wsistrdup("C-HOST-1");
    filer.hostName = wsistrdup("127.0.0.1");
    memset(&groupFilter, 0, sizeof groupFilter);
    populateGroupNameOrUUIDFilter(&filer, &groupFilter, "ig1");
    if (!groupFilter.name || groupFilter.uuid) return 5;

    /* The cache has never seen this system: an unbuilt entry, nothing listed. */
    startFilerCache();
    out = getLunInfo(&st, &filer, NULL);
    if (!out || !WSIList_isEmpty(out) || checkStatus(&st)) return 6;
    freeLunInfo(out);
    memset(&lunFilter, 0, sizeof lunFilter);
    lunFilter.igroup = "ig1";
    if (findLunInfo(&st, &filer, &lunFilter) || checkStatus(&st)) return 7;
    out = getIGroupInfo(&filer, NULL, &st);
    if (!out || !WSIList_isEmpty(out)) return 8;
    freeIGroupInfo(out);
    out = getIPInfo(&filer, NULL, &st);
    if (!out || !WSIList_isEmpty(out)) return 9;
    WSIList_free(out, NULL);
    out = WSIList_new();
    getDiskInfo(&st, &filer, NULL, NULL, NULL, out);
    sortSpareDisksIntoEligiblePools(&filer, 1, 0, 0, 0, &limit, out, &st);
    if (checkStatus(&st) || !WSIList_isEmpty(out) || limit != -1) return 10;
    WSIList_free(out, NULL);
    if (filerHasSpares(&filer) != 0 || getSparesVREXCMode() != 0) return 11;
    stopFilerCache();

    wsifree(filer.systemId);
    wsifree(filer.hostName);
    puts("ok");
    return 0;
}
