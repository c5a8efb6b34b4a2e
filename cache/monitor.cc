// The cache monitor: it keeps every entry fresh by building a new entry for
// each storage system whose refresh is due, on a thread of its own, and
// swapping it in for the old one; and it tells the CIM server once that the
// first pass of caching is done.
#include "cache/monitor.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <wbemuldari/element.h>
#include <wbemuldari/invoke.h>

#include "cache/build.h"
#include "cache/entries.h"
#include "foundation/platform.h"
#include "foundation/settings.h"
#include "registry/filer.h"

namespace {

constexpr const char *kSource = "Filer Cache: ";
constexpr const char *kLockFailed = "Filer Cache: Failed to lock Filer Cache monitor settings";
constexpr int32_t kDefaultDuration = 300;
constexpr uint16_t kDefaultWorkers = 20;
// The ready message goes out at the latest after this long in the first pass.
constexpr int kReadyWaitLimitSec = 180;
constexpr int kReadyPollSec = 5;
constexpr int kIdleSleepSec = 60;
constexpr size_t kReadyBlockSize = 256;

CacheSettings gSettings = {kDefaultDuration, 0, kDefaultWorkers};

// The settings and monitor locks, like the list lock, outlive every start and
// stop: a refresh thread still at work after a stop reads the running flag and
// must find it cleared, not a closed mutex.
wsi_mutex_t makeLock() {
    wsi_mutex_t m = nullptr;
    return wsi_mutex_create(&m) == 0 ? m : nullptr;
}
wsi_mutex_t &settingsLockSlot() {
    static wsi_mutex_t lock = makeLock();
    return lock;
}
wsi_mutex_t &monitorLockSlot() {
    static wsi_mutex_t lock = makeLock();
    return lock;
}
wsi_mutex_t settingsLock() { return settingsLockSlot(); }
wsi_mutex_t monitorLock() { return monitorLockSlot(); }

// A lock that ends in anything but plain ownership is a failure to lock; a
// lock whose last owner died is given back at once.
bool takeLock(wsi_mutex_t lock) {
    int rc = lock ? wsi_mutex_lock(lock) : -1;
    if (rc == 0) return true;
    if (rc == 128) wsi_mutex_unlock(lock);
    return false;
}

// Ends a sleep of the monitor early: when the cache stops, so that a stop
// never waits out a minute's sleep, and when an entry is added or made due,
// so that it need not wait for the next minute. A wake that finds the
// monitor busy ends its next sleep.
wsi::Event gWake(false);
// Set by the monitor thread once it holds the monitor lock.
wsi::Event gMonitorStarted(true);

std::atomic<CacheBuildFunc> gBuild{nullptr};
std::atomic<bool> gAutostart{true};
// True from the start of the monitor thread to its end.
std::atomic<bool> gMonitorAlive{false};

std::mutex gReadyNameMu;
std::string gReadyName;  // empty: the setting

// The monitor and refresh threads are joined, not let go: a stop returns only
// once none of their code runs any more, so the library can be unloaded then.
std::mutex gThreadsMu;
std::condition_variable gThreadsDone;
int gRefreshThreads = 0;
wsi::ThreadHandle gMonitorThread = 0;
// Refresh threads started and not yet joined, and those of them (or about to
// be among them) that have said they are done.
std::vector<wsi::ThreadHandle> gRefreshHandles, gRefreshDone;

// Joins every thread of the list (outside the threads lock).
void joinAll(const std::vector<wsi::ThreadHandle> &threads) {
    for (wsi::ThreadHandle t : threads) wsi::joinThread(t);
}

// Takes out of gRefreshHandles every thread that is also in `which`, and out
// of `which` too; the caller joins what is returned. Under gThreadsMu.
std::vector<wsi::ThreadHandle> takeStarted(std::vector<wsi::ThreadHandle> &which) {
    std::vector<wsi::ThreadHandle> taken;
    for (auto it = which.begin(); it != which.end();) {
        auto started = std::find(gRefreshHandles.begin(), gRefreshHandles.end(), *it);
        if (started == gRefreshHandles.end()) {
            ++it;
            continue;
        }
        taken.push_back(*it);
        gRefreshHandles.erase(started);
        it = which.erase(it);
    }
    return taken;
}

// Joins the refresh threads that have ended since the last look, so that a
// long-running cache does not keep one dead thread per refresh.
void reapRefreshThreads() {
    std::vector<wsi::ThreadHandle> ended;
    {
        std::lock_guard<std::mutex> g(gThreadsMu);
        ended = takeStarted(gRefreshDone);
    }
    joinAll(ended);
}

int64_t now() {
    int64_t sec;
    int32_t usec;
    wsi::clock().realtime(&sec, &usec);
    return sec;
}

void postFailure(const ULDARStatus *status) {
    if (checkStatus(status) && status->message) postWarningMessage(kSource, status->message);
}

// A debug line about one storage system, its host name cut to 127 characters.
void postHostLine(const char *format, const Filer *filer) {
    char host[128];
    snprintf(host, sizeof host, "%s", filer && filer->hostName ? filer->hostName : "");
    char line[256];
    snprintf(line, sizeof line, format, host);
    postDebugMessage(kSource, line);
}

// True when the storage system answers "system-get-version" with a success.
bool probe(const Filer *filer) {
    if (!filer || !filer->serverInfo) return false;
    Element *request = createElement("system-get-version");
    if (!request) return false;
    Element *reply = invokeServerElement(filer->serverInfo, request);
    bool ok = checkResultStatus(reply) == 1;
    if (reply && !ok) {
        // The failure text is made as for any failed call, then dropped: an
        // unreachable system is no error of the cache's.
        ULDARStatus dropped = {1, nullptr};
        setErrorULDARI(&dropped, reply, filer->serverInfo);
        clearULDARStatus(&dropped);
    }
    freeElement(reply);
    freeElement(request);
    return ok;
}

uint16_t workerSetting() {
    ULDARStatus st = {1, nullptr};
    uint16_t n = kDefaultWorkers;
    if (CacheSettings *s = lockCacheSettings(&st)) {
        n = s->workerThreads;
        unlockCacheSettings();
    }
    clearULDARStatus(&st);
    return n;
}

// 1 when every entry is marked refreshed (an empty list counts); 0 otherwise
// and when the list cannot be read.
bool allEntriesRefreshed() {
    ULDARStatus st = {1, nullptr};
    WSIList *entries = lockCachedFilers(&st);
    bool all = entries != nullptr;
    if (entries) {
        for (WSIList *p = WSIList_getFirst(entries); p && all; p = WSIList_getNext(p))
            all = static_cast<CachedFilerEntry *>(WSIList_getElement(p))->refreshed != 0;
        FilerCache_releaseEntry();
    }
    clearULDARStatus(&st);
    return all;
}

// Sleeps seconds on the platform clock; false when woken before the time ran out.
bool monitorSleep(int seconds) { return gWake.wait(int64_t(seconds) * 1000) != wsi::kWaitSignalled; }

bool stillRunning() {
    ULDARStatus st = {1, nullptr};
    int running = FilerCache_isCacheRunning(&st);
    bool failed = checkStatus(&st) != 0;
    clearULDARStatus(&st);
    return running && !failed;
}

// A refresh has ended: the monitor, which may be waiting for the first pass
// to end before it reports the cache ready, looks again at once rather than
// at the end of its 5-second wait. ownThread: said by the refresh thread
// itself, which may then be joined.
void refreshEnded(bool ownThread) {
    gWake.set();
    std::lock_guard<std::mutex> g(gThreadsMu);
    if (ownThread) gRefreshDone.push_back(wsi::currentThread());
    if (--gRefreshThreads == 0) gThreadsDone.notify_all();
}

// Builds a new entry for one storage system and swaps it in for the old one;
// a failed build leaves the old entry, due again one period later.
unsigned int cacheRefreshThread(void *argument) {
    auto *filer = static_cast<Filer *>(argument);
    ULDARStatus st = {1, nullptr};
    CachedFilerEntry *fresh = createCachedFilerEntry(&st, filer, 1);
    // The replaced entry is freed once the list lock is released: freeing a
    // large tree takes long enough to hold up every reader meanwhile, and
    // out of the list nobody can reach it any more.
    CachedFilerEntry *replaced = nullptr;
    if (checkStatus(&st) == 0 && fresh && fresh->cached) {
        fresh->refreshed = 1;
        WSIList *position = lockCachedFilerPositionByHandle(&st, filer);
        if (!position && checkStatus(&st) == 0)
            setULDARStatus(&st, 0, "Filer Cache: Filer was removed from cache during update");
        if (position) {
            // The new entry joins the end before the old one leaves, so that
            // a failed append leaves the old entry in place.
            WSIList *entries = lockCachedFilers(&st);
            if (entries && WSIList_append(entries, fresh)) {
                replaced = static_cast<CachedFilerEntry *>(WSIList_removeIter(&position));
                fresh = nullptr;
            } else if (entries) {
                auto *old = static_cast<CachedFilerEntry *>(WSIList_getElement(position));
                old->lastRefresh = now();
                old->refreshInProgress = 0;
                setULDARStatus(&st, 0, "Filer Cache: Insufficient memory");
            }
            if (entries) FilerCache_releaseEntry();
            FilerCache_releaseEntry();
        }
        postFailure(&st);
    } else {
        ULDARStatus local = {1, nullptr};
        if (WSIList *position = lockCachedFilerPositionByHandle(&local, filer)) {
            auto *old = static_cast<CachedFilerEntry *>(WSIList_getElement(position));
            old->lastRefresh = now();
            old->refreshInProgress = 0;
            FilerCache_releaseEntry();
        }
        clearULDARStatus(&local);
    }
    freeCachedFilerEntry(replaced);
    freeCachedFilerEntry(fresh);
    freeFiler(filer);
    clearULDARStatus(&st);
    refreshEnded(true);
    return 0;
}

unsigned int cacheMonitorThread(void *) {
    wsi_mutex_t lock = monitorLock();
    bool held = takeLock(lock);
    gMonitorStarted.set();
    if (!held) return 0;
    bool readySent = false;
    // When the ready wait began, on the platform clock: the limit counts
    // from there, however often a wake cut a wait short.
    int64_t readyWaitStart = -1;
    for (;;) {
        ULDARStatus st = {1, nullptr};
        int32_t duration = FilerCache_getCacheSettingDuration();
        reapRefreshThreads();
        if (Filer *due = notifyFirstExpiredCachedFiler(duration, &st)) {
            {
                std::lock_guard<std::mutex> g(gThreadsMu);
                ++gRefreshThreads;
            }
            wsi::ThreadHandle id = 0;
            if (wsi::startJoinableThread(&id, cacheRefreshThread, due) == 0) {
                std::lock_guard<std::mutex> g(gThreadsMu);
                gRefreshHandles.push_back(id);
            } else {
                // Nothing will refresh it this time: let it fall due again.
                ULDARStatus local = {1, nullptr};
                if (WSIList *position = lockCachedFilerPositionByHandle(&local, due)) {
                    static_cast<CachedFilerEntry *>(WSIList_getElement(position))
                        ->refreshInProgress = 0;
                    FilerCache_releaseEntry();
                }
                clearULDARStatus(&local);
                freeFiler(due);
                refreshEnded(false);
            }
        } else {
            // A wake during the ready wait means an entry was added or made
            // due, or a refresh ended: the monitor goes to pick due entries at
            // once and looks at "all refreshed" again, rather than leave them
            // for the end of the wait (up to its limit) or for the idle sleep
            // that follows the ready message.
            bool woken = false;
            if (readyWaitStart < 0) readyWaitStart = wsi::clock().monotonicMs();
            while (!readySent && !woken && stillRunning()) {
                const int64_t waited = (wsi::clock().monotonicMs() - readyWaitStart) / 1000;
                if (allEntriesRefreshed() || waited > kReadyWaitLimitSec) {
                    ULDARStatus ready = {1, nullptr};
                    tellPegasusCacheReady(&ready);
                    clearULDARStatus(&ready);
                    readySent = true;
                    break;
                }
                woken = !monitorSleep(kReadyPollSec);
            }
            if (readySent && !woken) monitorSleep(kIdleSleepSec);
        }
        clearULDARStatus(&st);
        ULDARStatus runningStatus = {1, nullptr};
        int running = FilerCache_isCacheRunning(&runningStatus);
        bool failed = checkStatus(&runningStatus) != 0;
        clearULDARStatus(&runningStatus);
        if (failed || !running) break;
    }
    gMonitorAlive.store(false);
    wsi_mutex_unlock(lock);
    return 0;
}

}  // namespace

CacheSettings *lockCacheSettings(ULDARStatus *status) {
    if (!takeLock(settingsLock())) {
        setULDARStatus(status, 0, kLockFailed);
        return nullptr;
    }
    return &gSettings;
}

void unlockCacheSettings() {
    if (wsi_mutex_t lock = settingsLock()) wsi_mutex_unlock(lock);
}

CachedFilerEntry *createCachedFilerEntry(ULDARStatus *status, const Filer *filer, int build) {
    CachedFilerEntry *entry = createUnbuiltCachedFilerEntry(filer, status);
    if (!entry || !build) return entry;
    if (!probe(entry->filer)) {
        entry->lastRefresh = now();
        entry->cached = 0;
        return entry;
    }
    uint16_t workers = workerSetting();
    entry->buildStart = now();
    postHostLine("Caching the Storage System : %s", entry->filer);
    CacheBuildFunc run = gBuild.load();
    if (!run) run = buildFilerDevices;
    run(&entry->specificData, status, entry->filer->serverInfo, entry->filer, workers,
        FilerCache_isCacheRunning, &entry->deviceLists);
    entry->buildEnd = now();
    if (checkStatus(status)) {
        postHostLine("Failed to cache the Storage System : %s", entry->filer);
        freeCachedFilerEntry(entry);
        return nullptr;
    }
    postHostLine("Successfully cached the Storage System : %s", entry->filer);
    entry->lastRefresh = now();
    entry->cached = 1;
    return entry;
}

Filer *notifyFirstExpiredCachedFiler(int32_t duration, ULDARStatus *status) {
    WSIList *entries = lockCachedFilers(status);
    if (!entries) return nullptr;
    const int64_t t = now();
    Filer *copy = nullptr;
    for (WSIList *p = WSIList_getFirst(entries); p; p = WSIList_getNext(p)) {
        auto *e = static_cast<CachedFilerEntry *>(WSIList_getElement(p));
        if (e->refreshInProgress) continue;
        if (e->lastRefresh != 0 && !(double(t) - double(e->lastRefresh) > double(duration)))
            continue;
        copy = copyFiler(e->filer);
        if (!copy)
            setULDARStatus(status, 0, "Insufficient memory");
        else
            e->refreshInProgress = 1;
        break;
    }
    FilerCache_releaseEntry();
    return copy;
}

void tellPegasusCacheReady(ULDARStatus *status) {
    std::string name;
    {
        std::lock_guard<std::mutex> g(gReadyNameMu);
        name = gReadyName;
    }
    if (name.empty()) name = wsi::settings::readyBlockName();
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) {
        setULDARStatus(status, 0, "Filer Cache: Could not open file mapping object");
        return;
    }
    // A block shorter than the view would fault on the first write past its
    // end: it counts as a view that cannot be mapped.
    struct stat info;
    void *view = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_size >= off_t(kReadyBlockSize))
        view = mmap(nullptr, kReadyBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        close(fd);
        setULDARStatus(status, 0, "Filer Cache: Could not map view of file");
        return;
    }
    auto *bytes = static_cast<char *>(view);
    memcpy(bytes, "ready", 5);
    msync(view, kReadyBlockSize, MS_SYNC);
    // Read back within the block only: whatever the server left after the
    // message, the comparison never runs past the 256 bytes.
    char back[kReadyBlockSize + 1];
    memcpy(back, bytes, kReadyBlockSize);
    back[kReadyBlockSize] = '\0';
    if (strcasecmp(back, "ready") != 0)
        setULDARStatus(status, 0, "Filer Cache: Failed to set ready message to true");
    munmap(view, kReadyBlockSize);
    close(fd);
}

void closeCacheMonitorLocks() {
    for (wsi_mutex_t *lock : {&settingsLockSlot(), &monitorLockSlot()}) {
        if (*lock) wsi_mutex_close(*lock);
        *lock = nullptr;
    }
}

void setCacheBuildFunction(CacheBuildFunc build) { gBuild.store(build); }

void setCacheReadyBlockName(const char *name) {
    std::lock_guard<std::mutex> g(gReadyNameMu);
    gReadyName = name ? name : "";
}

void setCacheMonitorAutostart(bool on) { gAutostart.store(on); }

void wakeCacheMonitor() { gWake.set(); }

void joinMonitorThread() {
    wsi::ThreadHandle monitor;
    {
        std::lock_guard<std::mutex> g(gThreadsMu);
        monitor = gMonitorThread;
        gMonitorThread = 0;
    }
    wsi::joinThread(monitor);
}

void waitForCacheRefreshThreads() {
    std::vector<wsi::ThreadHandle> ended;
    {
        std::unique_lock<std::mutex> g(gThreadsMu);
        gThreadsDone.wait(g, [] { return gRefreshThreads == 0; });
        // With none at work, every thread started has said it is done. One
        // whose monitor has not recorded it yet waits for a later look.
        ended = takeStarted(gRefreshDone);
    }
    joinAll(ended);
}

extern "C" {

WBEMULDARI_API int32_t FilerCache_getCacheRefresh(void) {
    return wsi::settings::cacheRefreshSeconds();
}

WBEMULDARI_API void FilerCache_setCacheSettingDuration(int32_t seconds) {
    ULDARStatus st = {1, nullptr};
    if (CacheSettings *s = lockCacheSettings(&st)) {
        s->refreshDuration = seconds;
        unlockCacheSettings();
    }
    postFailure(&st);
    clearULDARStatus(&st);
}

WBEMULDARI_API int32_t FilerCache_getCacheSettingDuration(void) {
    ULDARStatus st = {1, nullptr};
    int32_t d = kDefaultDuration;
    if (CacheSettings *s = lockCacheSettings(&st)) {
        d = s->refreshDuration;
        unlockCacheSettings();
    }
    postFailure(&st);
    clearULDARStatus(&st);
    return d;
}

WBEMULDARI_API void FilerCache_setCacheSettingNumThreads(uint32_t count) {
    ULDARStatus st = {1, nullptr};
    if (CacheSettings *s = lockCacheSettings(&st)) {
        s->workerThreads = uint16_t(count);
        unlockCacheSettings();
    }
    postFailure(&st);
    clearULDARStatus(&st);
}

WBEMULDARI_API uint16_t FilerCache_getCacheSettingNumThreads(void) {
    ULDARStatus st = {1, nullptr};
    uint16_t n = kDefaultWorkers;
    if (CacheSettings *s = lockCacheSettings(&st)) {
        n = s->workerThreads;
        unlockCacheSettings();
    }
    postFailure(&st);
    clearULDARStatus(&st);
    return n;
}

WBEMULDARI_API int FilerCache_isCacheRunning(ULDARStatus *status) {
    ULDARStatus local = {1, nullptr};
    if (!status) status = &local;
    int running = 0;
    if (CacheSettings *s = lockCacheSettings(status)) {
        running = s->running;
        unlockCacheSettings();
    }
    postFailure(status);
    clearULDARStatus(&local);
    return running;
}

WBEMULDARI_API void FilerCache_shutdownVREXUpdating(ULDARStatus *status) {
    ULDARStatus local = {1, nullptr};
    if (!status) status = &local;
    if (CacheSettings *s = lockCacheSettings(status)) {
        s->running = 0;
        unlockCacheSettings();
    }
    gWake.set();
    // The monitor holds its lock for its whole life: owning it means the
    // monitor has let go of everything, and joining it that its last
    // instruction has run.
    if (takeLock(monitorLock())) {
        joinMonitorThread();
        wsi_mutex_unlock(monitorLock());
    } else if (checkStatus(status) == 0) {
        setULDARStatus(status, 0, kLockFailed);
    }
    postFailure(status);
    clearULDARStatus(&local);
}

WBEMULDARI_API void startFilerCache(void) {
    ULDARStatus st = {1, nullptr};
    if (!settingsLock() || !monitorLock()) {
        setULDARStatus(&st, 0, kLockFailed);
    } else if (!createCachedFilerList()) {
        setULDARStatus(&st, 0, "Filer Cache: Insufficient memory");
    } else if (CacheSettings *s = lockCacheSettings(&st)) {
        s->refreshDuration = FilerCache_getCacheRefresh();
        char line[96];
        snprintf(line, sizeof line, "Setting the Cache Refresh Duration to %lu seconds.\n",
                 (unsigned long)s->refreshDuration);
        postDebugMessage(kSource, line);
        s->running = 1;
        unlockCacheSettings();
        // One monitor at a time; a start while one runs leaves it be.
        if (gAutostart.load() && !gMonitorAlive.exchange(true)) {
            // A monitor that ended by itself (a stop through the settings
            // alone) has not been joined yet.
            joinMonitorThread();
            gMonitorStarted.reset();
            wsi::ThreadHandle id = 0;
            if (wsi::startJoinableThread(&id, cacheMonitorThread, nullptr) == 0) {
                {
                    std::lock_guard<std::mutex> g(gThreadsMu);
                    gMonitorThread = id;
                }
                gMonitorStarted.wait(-1);
            } else {
                gMonitorAlive.store(false);
            }
        }
    }
    postFailure(&st);
    clearULDARStatus(&st);
}

WBEMULDARI_API void stopFilerCache(void) {
    ULDARStatus st = {1, nullptr};
    FilerCache_shutdownVREXUpdating(&st);
    clearULDARStatus(&st);
    freeCachedFilerList();
    // A refresh still at work finds the cache stopped and discards its
    // build; it must be over before the library can be unloaded under it.
    waitForCacheRefreshThreads();
}

}  // extern "C"
