/* A host that loads the library the way a CIM server loads a provider's
 * library: with dlopen, at run time, and later dlclose.
 *
 *   lifecycle_host LIBRARY cache BLOCK   makes the shared block BLOCK, loads
 *       the library with PEGASUS_HOME as given, waits without calling it
 *       until "ready" appears in the block, then checks that every system of
 *       the registry has a built cache entry, unloads the library and checks
 *       that no thread of it is left and that it is gone from the process.
 *   lifecycle_host LIBRARY unload        loads and unloads at once, while the
 *       cache is still building.
 *   lifecycle_host LIBRARY crash N       loads the library and faults at
 *       the address of crash site N (1 or 2).
 *
 * Every outcome is one line on standard output; the exit code is 0 when all
 * checks passed. Elapsed times are printed for the caller to judge. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wbemuldari/wbemuldari.h>

#define BLOCK_SIZE 256

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void *nothing(void *arg) { return arg; }

static int threadCount(void) {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    struct dirent *e;
    if (!d) return -1;
    while ((e = readdir(d)) != NULL)
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

/* 1 while some mapping of the process comes from the library's file. */
static int libraryMapped(void) {
    char line[4096];
    int found = 0;
    FILE *maps = fopen("/proc/self/maps", "r");
    if (!maps) return -1;
    while (!found && fgets(line, sizeof line, maps))
        if (strstr(line, "/libwbemuldari.so")) found = 1;
    fclose(maps);
    return found;
}

/* The threads of the process before the library is loaded. A thread is made
 * and joined first, since a sanitizer's runtime starts a thread of its own
 * with the first one. */
static int baselineThreads(void) {
    pthread_t t;
    if (pthread_create(&t, NULL, nothing, NULL) == 0) pthread_join(t, NULL);
    usleep(100000);
    return threadCount();
}

static void *load(const char *library) {
    void *lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) printf("dlopen failed: %s\n", dlerror());
    return lib;
}

#define FIND(lib, name) ((__typeof__(&name))dlsym(lib, #name))

static int runCache(const char *library, const char *block) {
    int rc = 0, fd, ready = 0, built = 0, systems = 0, before, after, baseline = baselineThreads();
    char *view;
    double start, took;
    void *lib;
    WSIList *filers, *p;
    ULDARStatus st = {1, NULL};

    /* The block exists before the library is loaded, as the CIM server's does. */
    shm_unlink(block);
    fd = shm_open(block, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, BLOCK_SIZE) != 0) {
        printf("cannot make the block\n");
        return 1;
    }
    view = mmap(NULL, BLOCK_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) return 1;
    setenv("WBEMULDARI_READY_BLOCK", block, 1);

    lib = load(library);
    if (!lib) return 1;
    /* No call into the library until the cache says it is ready. */
    for (start = seconds(); seconds() - start < 120 && !ready; usleep(10000))
        ready = strncmp(view, "ready", 5) == 0;
    printf("ready: %s\n", ready ? "yes" : "no");

    filers = FIND(lib, WSIList_new)();
    FIND(lib, getFilersFromDiskFile)(&st, filers);
    for (p = FIND(lib, WSIList_getFirst)(filers); p; p = FIND(lib, WSIList_getNext)(p)) {
        Filer *f = (Filer *)FIND(lib, WSIList_getElement)(p);
        CachedFilerEntry *e = FIND(lib, FilerCache_lockEntry)(f, &st);
        systems++;
        if (e && e->cached == 1 && e->refreshed == 1 && e->lastRefresh != 0) built++;
        if (e) FIND(lib, FilerCache_releaseEntry)();
    }
    FIND(lib, freeFilers)(filers);
    FIND(lib, clearULDARStatus)(&st);
    printf("built: %d of %d\n", built, systems);

    before = threadCount();
    start = seconds();
    if (dlclose(lib) != 0) rc = 1;
    took = seconds() - start;
    after = threadCount();
    printf("threads of the library before unload: %s\n", before > baseline ? "some" : "none");
    printf("threads of the library after unload: %d\n", after - baseline);
    printf("mapped after unload: %d\n", libraryMapped());
    printf("unload seconds: %.1f\n", took);
    munmap(view, BLOCK_SIZE);
    shm_unlink(block);
    return rc || !ready || built != systems || after != baseline;
}

static int runUnload(const char *library) {
    double start;
    /* A sanitizer's runtime may have a thread of its own. */
    int baseline = baselineThreads();
    void *lib = load(library);
    if (!lib) return 1;
    start = seconds();
    if (dlclose(lib) != 0) return 1;
    printf("unload seconds: %.1f\n", seconds() - start);
    /* Every thread of the library has been joined, but the kernel can list
     * a joined thread for a moment longer while it takes it down. */
    for (start = seconds(); threadCount() > baseline && seconds() - start < 2; usleep(1000)) {
    }
    printf("threads of the library after unload: %d\n", threadCount() - baseline);
    printf("mapped after unload: %d\n", libraryMapped());
    return threadCount() != baseline;
}

/* A field of a record reached through a null pointer. */
static volatile int *volatile nowhere = (int *)16;
__attribute__((noinline)) static void crashInFirstPlace(void) { *nowhere = 1; }
__attribute__((noinline)) static void crashInSecondPlace(void) { *nowhere = 2; }

static int sinkLine(const char *source, const char *message) {
    printf("%s|%s\n", source, message);
    fflush(stdout);
    return 0;
}

static int runCrash(const char *library, int site) {
    void *lib = load(library);
    if (!lib) return 1;
    FIND(lib, setMessageFuncs)(NULL, sinkLine);
    if (site == 1)
        crashInFirstPlace();
    else
        crashInSecondPlace();
    printf("no fault\n");
    return 1;
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc == 4 && strcmp(argv[2], "cache") == 0) return runCache(argv[1], argv[3]);
    if (argc == 3 && strcmp(argv[2], "unload") == 0) return runUnload(argv[1]);
    if (argc == 4 && strcmp(argv[2], "crash") == 0) return runCrash(argv[1], atoi(argv[3]));
    fprintf(stderr, "usage: %s LIBRARY cache BLOCK | unload | crash 1|2\n", argv[0]);
    return 2;
}
