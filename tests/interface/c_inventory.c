/* A C host using the volume, aggregate and system records through the shared
 * library: limits, the instance name, a rolled-up plex, a volume copy and a
 * hand-over, and the cached getters of a storage system the cache never saw. */
#include <stdio.h>
#include <string.h>

#include <wbemuldari/aggregates.h>
#include <wbemuldari/cache_entries.h>
#include <wbemuldari/system.h>
#include <wbemuldari/volumes.h>

int main(void) {
    ULDARStatus st = {1, NULL};
    Filer filer;
    int32_t volumes = 1, luns = 2;
    char *name;
    PlexInfo *plex;
    VolumeInfo *v, *copy;
    WSIList *out;

    getVolLunLimits("SIM-3240", 7, 3, 0, &volumes, &luns);
    if (volumes != 200 || luns != 1024) return 1;

    memset(&filer, 0, sizeof filer);
    filer.systemId = wsistrdup("0123");
    filer.hostName = wsistrdup("127.0.0.1");
    name = encodeSystemNameULDAR(&filer, &st);
    if (!name || strcmp(name, "ULDAR:0123") != 0) return 2;
    wsifree(name);

    /* A plex with no RAID groups below it. */
    plex = getPlexInfoVREX("/aggr0/plex0", NULL, &st);
    if (!plex || plex->healthCode != 10 || plex->raidGroupCount != 0) return 3;
    if (WSIList_getLength(plex->extentStatus) != 1) return 4;
    freePlexInfo(plex);

    v = (VolumeInfo *)wsicalloc(1, sizeof *v);
    v->name = wsistrdup("vol1");
    v->state = wsistrdup("online");
    copy = copyVolumeInfo(v);
    if (!copy || !copy->snapshots || !copy->plexNames || strcmp(copy->name, "vol1") != 0) return 5;
    name = yankVolumeName(copy);
    if (!name || copy->name) return 6;
    wsifree(name);
    freeVolume(copy);
    freeVolume(v);

    /* The cache has never seen this system: an unbuilt entry, nothing listed. */
    startFilerCache();
    out = WSIList_new();
    getVolumeInfo(&st, &filer, NULL, NULL, NULL, VOLUME_TYPE_ANY, 0, out);
    getAggregateInfo(&st, &filer, NULL, NULL, AGGREGATE_TYPE_ANY, 0, out);
    if (checkStatus(&st) || !WSIList_isEmpty(out)) return 7;
    WSIList_free(out, NULL);
    if (getMaxVolumes(&filer, &st) != 200 || getMaxLuns(&filer, &st) != 1048) return 8;
    if (findVolume(&filer, NULL, "vol1", VOLUME_TYPE_ANY, &st) || checkStatus(&st)) return 9;
    stopFilerCache();

    wsifree(filer.systemId);
    wsifree(filer.hostName);
    printf("inventory records and cached getters ok\n");
    return 0;
}
