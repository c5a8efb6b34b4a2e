/* The device cache seen from a host: the storage systems of the registry
 * file are loaded into the cache, each system's state is shown while the
 * monitor builds it, the ready message arrives in a shared block that this
 * host made (as the CIM server does), and every kind of object of each system
 * is then read from the cached getters, without asking the systems again. */
#define _POSIX_C_SOURCE 200809L
#include "cache_demo.h"

#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wbemuldari/aggregates.h>
#include <wbemuldari/cache_entries.h>
#include <wbemuldari/cache_monitor.h>
#include <wbemuldari/disks.h>
#include <wbemuldari/filesystems.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/igroups.h>
#include <wbemuldari/luns.h>
#include <wbemuldari/quotas.h>
#include <wbemuldari/shares.h>
#include <wbemuldari/volumes.h>

/* Polls two independent signals until both hold: the state of the cache entries, read through
   stateOf, and a text that appears in shared memory. The order of setup matters, because the block
   must exist and its name must be in the environment before the cache is started. Once both
   signals have arrived, showCachedObjects prints the contents system by system. It mixes getters
   that hand out records to be freed with showLevel, which walks the cache's own nodes under the
   entry lock. A timeout skips the printing but still goes through the teardown. */
#define BLOCK_SIZE 256

/* 2 * 1000 * 1000 nanoseconds is 2 ms. With NULL for the remaining time, a signal can end the
   pause early, which merely makes the caller poll sooner. */
static void pause2ms(void) {
    struct timespec t = {0, 2 * 1000 * 1000};
    nanosleep(&t, NULL);
}

/* "unbuilt", "building", "cached" or "not reached" for one system. */
static const char *stateOf(Filer *f) {
    /* The order of the tests decides the answer: an entry that was cached and is being refreshed
       again reads "building", not "cached". A refresh time without the cached flag means that a
       build was tried and left nothing usable. The returned texts are literals, so they stay valid
       after the entry is released. */
    ULDARStatus st = {1, NULL};
    const char *state = "not in the cache";
    CachedFilerEntry *e = FilerCache_lockEntry(f, &st);
    if (e) {
        if (e->refreshInProgress)
            state = "building";
        else if (e->cached)
            state = "cached";
        else if (e->lastRefresh)
            state = "not reached";
        else
            state = "waiting for the monitor";
        /* Release belongs inside the branch, since a NULL entry means there is nothing to release. */
        FilerCache_releaseEntry();
    }
    clearULDARStatus(&st);
    return state;
}

/* Walks one kind list of the cached tree: each node's name and its parent's. */
static void showLevel(Filer *f, int kind, const char *label) {
    ULDARStatus st = {1, NULL};
    CachedFilerEntry *e = FilerCache_lockEntry(f, &st);
    WSIList *p;
    if (!e) {
        clearULDARStatus(&st);
        return;
    }
    /* The nodes belong to the cache entry, so they are printed while it is locked and are not
       freed here. Nodes not marked valid are skipped, and a node without a parent shows "-". */
    for (p = WSIList_getFirst(FilerCache_getCurrentDevices(kind, e)); p; p = WSIList_getNext(p)) {
        DeviceNode *n = (DeviceNode *)WSIList_getElement(p);
        if (!n->valid) continue;
        printf("  %-10s %-24s in %s\n", label, n->name, n->parent ? n->parent->name : "-");
    }
    FilerCache_releaseEntry();
}

static void showCachedObjects(Filer *f) {
    /* One status serves all the reads below and is cleared after each, so a failure with one kind
       of object does not carry over into the next. */
    ULDARStatus st = {1, NULL};
    WSIList *list, *p;

    printf("\n== %s from the cache\n", f->systemId);
    list = WSIList_new();
    getAggregateInfo(&st, f, NULL, NULL, 3, 0, list);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        AggregateInfo *a = (AggregateInfo *)WSIList_getElement(p);
        printf("  aggregate  %-24s %s\n", a->name, a->state ? a->state : "");
        /* The record is freed inside the loop, but p is the list's own link and can still be
           advanced. The list is then released with NULL, because its records are already gone. */
        freeAggregate(a);
    }
    WSIList_free(list, NULL);
    clearULDARStatus(&st);
    showLevel(f, DEVICE_KIND_PLEX, "plex");
    showLevel(f, DEVICE_KIND_RAID_GROUP, "raid group");

    list = WSIList_new();
    getDiskInfo(&st, f, NULL, NULL, NULL, list);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        DiskInfo *d = (DiskInfo *)WSIList_getElement(p);
        printf("  disk       %-24s %s\n", d->name, d->raidState ? d->raidState : "");
        freeDisk(d);
    }
    WSIList_free(list, NULL);
    clearULDARStatus(&st);

    list = WSIList_new();
    getVolumeInfo(&st, f, NULL, NULL, NULL, 3, 0, list);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        VolumeInfo *v = (VolumeInfo *)WSIList_getElement(p);
        printf("  volume     %-24s %" PRIu64 " of %" PRIu64 " bytes used\n", v->name, v->sizeUsed,
               v->sizeTotal);
    }
    /* Takes the list together with its records, which is why the loop above frees nothing. The LUN
       list below is handled the same way. */
    freeVolumeInfo(list);
    clearULDARStatus(&st);

    list = getLocalFSInfo(f, &st, NULL);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        LocalFSInfo *fs = (LocalFSInfo *)WSIList_getElement(p);
        printf("  file sys   %s\n", fs->absolutePath);
        freeLocalFSInfo(fs);
    }
    WSIList_free(list, NULL);
    clearULDARStatus(&st);

    list = getLunInfo(&st, f, NULL);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        LunInfo *l = (LunInfo *)WSIList_getElement(p);
        printf("  LUN        %-24s serial %s, %" PRIu64 " bytes\n", l->path, l->serialNumber,
               l->size);
    }
    freeLunInfo(list);
    clearULDARStatus(&st);

    list = getIGroupInfo(f, NULL, &st);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        IGroupInfo *g = (IGroupInfo *)WSIList_getElement(p);
        printf("  igroup     %-24s %d initiators\n", g->name, WSIList_getLength(g->initiators));
        freeIGroup(g);
    }
    WSIList_free(list, NULL);
    clearULDARStatus(&st);

    list = getShareInfo(f, NULL, &st);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        ShareInfo *s = (ShareInfo *)WSIList_getElement(p);
        printf("  share      %-24s %s\n", s->name, s->path ? s->path : "");
        freeShareInfo(s);
    }
    WSIList_free(list, NULL);
    clearULDARStatus(&st);

    list = getQuotaInfo(f, NULL, NULL, NULL, &st);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        QuotaInfo *q = (QuotaInfo *)WSIList_getElement(p);
        printf("  quota      %-24s limit %s, used %s\n", q->target, q->diskLimit ? q->diskLimit : "-",
               q->diskUsed ? q->diskUsed : "-");
        freeQuotaInfo(q);
    }
    WSIList_free(list, NULL);
    clearULDARStatus(&st);
}

int showCacheDemo(void) {
    char name[64];
    char *view;
    int fd, rc = 0, waited, allCached = 0, ready = 0;
    ULDARStatus st = {1, NULL};
    WSIList *filers, *p;
    const char *last[8] = {0};

    /* The block the CIM server would make; its name is this run's own. */
    snprintf(name, sizeof name, "/wbemuldari-demo-%ld", (long)getpid());
    /* O_EXCL makes the call fail if the name is already taken, so this run cannot pick up a block
       left by another. ftruncate gives the new object its size, and the added bytes read as zero,
       so the block cannot match "ready" before something is written to it. */
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, BLOCK_SIZE) != 0) {
        fprintf(stderr, "cannot make the shared block %s\n", name);
        return 1;
    }
    /* This side maps the block for reading alone. The mapping stays valid after the descriptor is
       closed. */
    view = mmap(NULL, BLOCK_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) {
        shm_unlink(name);
        return 1;
    }
    setenv("WBEMULDARI_READY_BLOCK", name, 1);

    printf("\n== the device cache\n");
    startFilerCache();
    rebuildCacheFromFile();
    filers = WSIList_new();
    getFilersFromDiskFile(&st, filers);
    clearULDARStatus(&st);

    /* 30000 passes of 2 ms give 60 seconds, the minute named in the message below; the work in
       each pass comes on top. Both conditions must hold to leave early. */
    for (waited = 0; waited < 30000 && !(ready && allCached); waited++) {
        int i = 0;
        /* Assumed true afresh in each pass and withdrawn by any watched system that is not
           "cached". With an empty registry it stays true, and the ready text alone decides. */
        allCached = 1;
        for (p = WSIList_getFirst(filers); p && i < 8; p = WSIList_getNext(p), i++) {
            Filer *f = (Filer *)WSIList_getElement(p);
            const char *state = stateOf(f);
            /* Comparing pointers is enough to notice a change, because stateOf returns the same
               literal for the same state. The first pass compares with NULL and so prints every
               state it reads. */
            if (state != last[i]) printf("  %-12s %s\n", f->systemId, state);
            last[i] = state;
            if (strcmp(state, "cached") != 0) allCached = 0;
        }
        /* The comparison and the print both stop at five characters, so neither needs a terminator
           after the word in the block. */
        if (!ready && strncmp(view, "ready", 5) == 0) {
            printf("  the cache says: %.5s\n", view);
            ready = 1;
        }
        pause2ms();
    }
    if (!ready || !allCached) {
        fprintf(stderr, "the cache was not ready within a minute\n");
        rc = 1;
    }
    for (p = WSIList_getFirst(filers); p && !rc; p = WSIList_getNext(p))
        showCachedObjects((Filer *)WSIList_getElement(p));
    freeFilers(filers);
    /* The cache is stopped before the block is unmapped and its name removed, so the block
       outlives its use by the cache. */
    stopFilerCache();
    munmap(view, BLOCK_SIZE);
    shm_unlink(name);
    return rc;
}
