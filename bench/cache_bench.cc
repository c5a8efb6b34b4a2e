// The device cache at a fleet's scale, against simulators on loopback that run
// in a child process of their own, so that the threads, the heap and the
// resident memory measured here are the library's alone:
//   - one full build of a cluster-mode and of a 7-Mode system at growing sizes
//     (about five LUNs a volume): time and heap held by the built tree per
//     node, beside the raw time to fetch the same data (cluster mode: walking
//     the same listings with the paging iterator; 7-Mode: fetching the reply
//     bundle, with its parallel per-object calls), so that the ratio is the
//     cache's own cost;
//   - a fleet of N small systems, half of each family, registered and built by
//     the cache monitor: time until every entry is built and until "ready",
//     peak threads and peak memory;
//   - a cached getter (the volumes of one system) while the fleet refreshes
//     over and over, beside the same getter with the fleet at rest.
// WBEMULDARI_BENCH_LARGE=1 adds the largest sizes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cache/device_nodes.h"
#include "cache/entries.h"
#include "cache/monitor.h"
#include "common.h"
#include "invoke/bundles.h"
#include "invoke/vrexinfo.h"
#include "registry/filer.h"
#include "vrexsim/server.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/volumes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kPassword = "bench-secret";

bool large() {
    const char *v = std::getenv("WBEMULDARI_BENCH_LARGE");
    return v && *v && std::strcmp(v, "0") != 0;
}

std::vector<int> buildSizes(const char *family) {
    bool seven = std::strcmp(family, "seven") == 0;
    std::vector<int> s = seven ? std::vector<int>{100, 200, 400} : std::vector<int>{1000, 2500, 5000};
    if (large()) s.push_back(seven ? 1000 : 10000);
    return s;
}

std::vector<int> fleetSizes() {
    std::vector<int> s = {10, 25, 50};
    if (large()) s.push_back(100);
    return s;
}

// Fleet systems are small to medium: 100 volumes and 500 LUNs each, the
// 7-Mode ones with the LUN details in their listing, so that a fleet's build
// is not one call per LUN: every call is a connection of its own, and a
// machine has only so many ports to leave behind in TIME_WAIT for a minute.
constexpr int kFleetVolumes = 100;
// Systems refreshing while the getter is timed, and the getter's samples.
constexpr int kGetterFleet = 10;
constexpr int kGetterSamples = 500;

std::string buildArgs(const char *family, int volumes) {
    std::string a = " --luns " + std::to_string(5 * volumes) + " --snapshots 1 --igroups " +
                    std::to_string(std::max(volumes / 50, 1));
    if (std::strcmp(family, "seven") == 0) return a + " --shares " + std::to_string(volumes / 10);
    return a + " --no-perf";
}

std::string buildModel(const char *family, int volumes) {
    return bench::modelFile(family, volumes, buildArgs(family, volumes),
                            std::string("cache-") + family + "-" + std::to_string(volumes));
}

// ---------------------------------------------------------------------------
// The simulators: one vrexsim::Server per system, all in one child process.

struct SimHost {
    pid_t pid = -1;
    int control = -1;  // closing it tells the child to stop
    std::vector<int> ports;

    void start(const std::vector<std::string> &models) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) std::abort();
        pid = fork();
        if (pid < 0) std::abort();
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            serve(models, down[0], up[1]);
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        control = down[1];
        FILE *in = fdopen(up[0], "r");
        for (size_t i = 0; i < models.size(); ++i) {
            int port = 0;
            if (std::fscanf(in, "%d", &port) != 1 || port <= 0) {
                std::fprintf(stderr, "the simulators did not start\n");
                std::exit(1);
            }
            ports.push_back(port);
        }
        std::fclose(in);
    }

    static void serve(const std::vector<std::string> &models, int control, int out) {
        std::vector<std::unique_ptr<vrexsim::Server>> servers;
        std::string ports;
        try {
            for (const std::string &m : models) {
                vrexsim::ServerOptions o;
                o.modelFile = m;
                o.user = "root";
                o.password = kPassword;
                // A port the kernel picks can still be refused while the
                // machine's ports are taken up by connections in TIME_WAIT.
                for (int attempt = 0;; ++attempt) {
                    try {
                        servers.push_back(std::make_unique<vrexsim::Server>(o));
                        servers.back()->start();
                        break;
                    } catch (const std::exception &) {
                        servers.pop_back();
                        if (attempt == 30) throw;
                        std::this_thread::sleep_for(std::chrono::seconds(2));
                    }
                }
                ports += std::to_string(servers.back()->httpPort()) + "\n";
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vrexsim: %s\n", e.what());
            _exit(1);
        }
        if (write(out, ports.data(), ports.size()) != ssize_t(ports.size())) _exit(1);
        close(out);
        // The request log is kept in memory; nothing here reads it.
        for (;;) {
            pollfd p = {control, POLLIN, 0};
            if (poll(&p, 1, 1000) != 0) break;
            for (auto &s : servers) s->clearRequests();
        }
        for (auto &s : servers) s->stop();
    }

    void stop() {
        if (pid <= 0) return;
        close(control);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
};

SimHost gSims;
std::map<std::string, int> gBuildPort;       // "cluster-1000" -> port
std::vector<std::pair<int, const char *>> gFleet;  // port, filer type

struct FilerFree {
    void operator()(Filer *f) const { freeFiler(f); }
};
using FilerPtr = std::unique_ptr<Filer, FilerFree>;

FilerPtr makeFiler(const std::string &id, int port, const char *type) {
    ULDARStatus st = {1, nullptr};
    std::string p = std::to_string(port);
    Filer *f = createFiler(&st, id.c_str(), "127.0.0.1", "root", kPassword, p.c_str(), "0", "0", type);
    clearULDARStatus(&st);
    if (!f) std::abort();
    return FilerPtr(f);
}

// ---------------------------------------------------------------------------
// Process figures.

long threadsNow() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // After the command's closing bracket come the fields from the state on;
    // the thread count is the 20th field of the line, the 18th of these.
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return 0;
    std::istringstream fields(stat.substr(at + 1));
    std::string field;
    for (int i = 0; i < 18 && fields >> field; ++i) {
    }
    return std::atol(field.c_str());
}

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Samples the thread count and the heap every millisecond while it lives.
class PeakSampler {
public:
    PeakSampler() : threads0_(threadsNow()), heap0_(bench::heapInUse()), t_([this] { run(); }) {}
    ~PeakSampler() { stop(); }
    void stop() {
        if (!t_.joinable()) return;
        done_ = true;
        t_.join();
    }
    // Beyond the figures at the start; the sampler's own thread left out.
    long extraThreads() const { return peakThreads_ - threads0_; }
    double extraHeapMb() const { return double(peakHeap_ - std::min(peakHeap_, heap0_)) / 1e6; }
    // CPU seconds the sampling itself took (once stopped), to be left out of the process's.
    double ownCpuSeconds() const { return ownCpu_; }

private:
    void run() {
        while (!done_) {
            peakThreads_ = std::max(peakThreads_, threadsNow() - 1);
            peakHeap_ = std::max(peakHeap_, bench::heapInUse());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ownCpu_ = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    }
    long threads0_;
    size_t heap0_;
    long peakThreads_ = 0;
    size_t peakHeap_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<double> ownCpu_{0};
    std::thread t_;
};


double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int countNodes(CachedFilerEntry *e) {
    int n = 0;
    for (int k = 0; k < DEVICE_KIND_COUNT; ++k) n += countValidNodes(e->deviceLists.devices[k]);
    return n;
}

// ---------------------------------------------------------------------------
// One full build.

void BM_CacheBuild(benchmark::State &state, const char *family) {
    const int volumes = int(state.range(0));
    const bool cluster = std::strcmp(family, "cluster") == 0;
    FilerPtr f = makeFiler(std::string("BUILD-") + family, gBuildPort[std::string(family) + "-" + std::to_string(volumes)],
                           cluster ? "1" : "0");
    double held = 0, freeMs = 0;
    int nodes = 0;
    for (auto _ : state) {
        size_t before = bench::heapInUse();
        ULDARStatus st = {1, nullptr};
        auto t0 = Clock::now();
        CachedFilerEntry *e = createCachedFilerEntry(&st, f.get(), 1);
        state.SetIterationTime(seconds(t0, Clock::now()));
        if (!e || !e->cached || checkStatus(&st)) {
            state.SkipWithError(st.message ? st.message : "the build failed");
            clearULDARStatus(&st);
            freeCachedFilerEntry(e);
            break;
        }
        nodes = countNodes(e);
        // The per-system data is small; the tree is what grows.
        held = double(bench::heapInUse() - std::min(bench::heapInUse(), before));
        if (nodes < 6 * volumes) state.SkipWithError("the build missed volumes or LUNs");
        // What a refresh spends freeing the entry it replaces.
        auto f0 = Clock::now();
        freeCachedFilerEntry(e);
        freeMs = seconds(f0, Clock::now()) * 1e3;
        clearULDARStatus(&st);
    }
    state.counters["nodes"] = nodes;
    state.counters["heap_per_node"] = nodes ? held / nodes : 0;
    state.counters["free_ms"] = freeMs;
}

// Every record of one get-iter listing, with the paging iterator, each handed
// to onRecord (may be empty); -1 on failure.
long walk(ServerInfo *server, Element *req, const std::function<void(Element *)> &onRecord = {}) {
    ULDARStatus st = {1, nullptr};
    CModeVREXIter *it = newCModeVREXIter(server, req, 1000, &st);
    long n = 0;
    for (Element *rec; it && (rec = getNextCModeVREXIter(it, &st));) {
        if (checkResultStatus(it->reply) != 1) {
            n = -1;
            break;
        }
        if (onRecord) onRecord(rec);
        ++n;
    }
    freeCModeVREXIter(it);
    if (st.ok != 1) n = -1;
    clearULDARStatus(&st);
    return n;
}

long walk(ServerInfo *server, const char *api, const std::function<void(Element *)> &onRecord = {}) {
    Element *req = createElement(api);
    long n = walk(server, req, onRecord);
    freeElement(req);
    return n;
}

// The directories of every volume, asked one volume a call on workers
// threads with their own handles, as the build asks for local file systems.
long listDirectories(int port, const std::vector<std::string> &volumes, int workers) {
    std::atomic<size_t> next{0};
    std::atomic<long> records{0};
    std::atomic<size_t> failed{0};
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            ServerInfo *server =
                _createServerInfo("127.0.0.1", "root", kPassword, 0, 0, port, __FILE__, __LINE__);
            for (size_t i; (i = next++) < volumes.size();) {
                ULDARStatus st = {1, nullptr};
                Element *req = createElement("file-list-directory-iter");
                addStringElement(req, "path", ("/vol/" + volumes[i]).c_str());
                Element *query = addAndReturnQueryBody(req, "file-info", &st);
                if (query) addStringElement(query, "file-type", "directory");
                // Offline volumes and copies that cannot be read fail, as
                // they do in the build, which goes on without them.
                long n = walk(server, req);
                freeElement(req);
                clearULDARStatus(&st);
                if (n < 0) ++failed;
                records += std::max(n, 0L);
            }
            destroyServerInfo(server);
        });
    for (auto &t : pool) t.join();
    // Most volumes hold directories; far fewer answers mean the listing went wrong.
    return failed > volumes.size() / 10 ? -1 : records.load();
}

// One call of an API that takes a volume; false when it failed.
bool callOnVolume(ServerInfo *server, const char *api, const std::string &volume) {
    Element *req = createElement(api);
    addStringElement(req, "volume", volume.c_str());
    Element *reply = invokeServerElement(server, req);
    bool ok = checkResultStatus(reply) == 1;
    freeElement(reply);
    freeElement(req);
    return ok;
}

// The raw fetch of what a cluster-mode build asks for: the listings of its
// tree, whole records; the directories of each volume on ten workers; and
// the quotas switched off and on for each volume that has rules, without
// the tree.
void BM_CacheListings(benchmark::State &state) {
    const int volumes = int(state.range(0));
    const int port = gBuildPort["cluster-" + std::to_string(volumes)];
    FilerPtr f = makeFiler("LISTINGS", port, "1");
    static const char *const kApis[] = {"snapshot-get-iter", "cifs-share-get-iter", "quota-report-iter",
                                        "lun-get-iter",      "igroup-get-iter",     "lun-map-get-iter"};
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::vector<std::string> names;
        long records = walk(f->serverInfo, "volume-get-iter", [&](Element *rec) {
            const char *name = getStringElement(getChildElement(rec, "volume-id-attributes"), "name");
            if (name) names.push_back(name);
        });
        for (const char *api : kApis) {
            long n = walk(f->serverInfo, api);
            if (n < 0) state.SkipWithError(api);
            records += n;
        }
        long dirs = listDirectories(port, names, 10);
        std::vector<std::string> ruled;
        records += walk(f->serverInfo, "quota-list-entries-iter", [&](Element *rec) {
            const char *v = getStringElement(rec, "volume");
            if (v && (ruled.empty() || ruled.back() != v)) ruled.emplace_back(v);
        });
        for (const std::string &v : ruled)
            for (const char *api : {"quota-off", "quota-on", "quota-status"})
                if (!callOnVolume(f->serverInfo, api, v)) state.SkipWithError(api);
        if (dirs < 0 || records < 0) state.SkipWithError("a listing failed");
        state.SetIterationTime(seconds(t0, Clock::now()));
        state.counters["records"] = double(records + dirs);
    }
}

// The raw fetch of what a 7-Mode build reads: its reply bundle, list calls
// and parallel per-object calls, without the tree.
void BM_CacheBundle(benchmark::State &state) {
    const int volumes = int(state.range(0));
    FilerPtr f = makeFiler("BUNDLE", gBuildPort["seven-" + std::to_string(volumes)], "0");
    uint16_t workers = FilerCache_getCacheSettingNumThreads();
    for (auto _ : state) {
        ULDARStatus st = {1, nullptr};
        auto t0 = Clock::now();
        FilerVREXInfo *info = newFilerVREXInfoAll(FilerCache_isCacheRunning, workers, f.get(), f->serverInfo, &st);
        state.SetIterationTime(seconds(t0, Clock::now()));
        if (!info) state.SkipWithError(st.message ? st.message : "the bundle failed");
        freeFilerVREXInfo(info);
        clearULDARStatus(&st);
    }
}

// ---------------------------------------------------------------------------
// A fleet, built by the monitor.

std::string readyBlock() {
    static int run = 0;
    return "/wbemuldari-cache-bench-" + std::to_string(getpid()) + "-" + std::to_string(++run);
}

bool makeReadyBlock(const std::string &name) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, 256) == 0;
    close(fd);
    return ok;
}

bool readySent(const std::string &name) {
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    char buf[6] = "";
    bool ok = pread(fd, buf, 5, 0) == 5 && std::memcmp(buf, "ready", 5) == 0;
    close(fd);
    return ok;
}

bool allRefreshed() {
    ULDARStatus st = {1, nullptr};
    WSIList *entries = lockCachedFilers(&st);
    bool all = entries != nullptr;
    for (WSIList *p = entries ? WSIList_getFirst(entries) : nullptr; p && all; p = WSIList_getNext(p))
        all = static_cast<CachedFilerEntry *>(WSIList_getElement(p))->refreshed != 0;
    if (entries) FilerCache_releaseEntry();
    clearULDARStatus(&st);
    return all;
}

std::vector<FilerPtr> fleetFilers(int n) {
    std::vector<FilerPtr> out;
    for (int i = 0; i < n; ++i)
        out.push_back(makeFiler("FLEET-" + std::to_string(i), gFleet[i].first, gFleet[i].second));
    return out;
}

// Starts the cache with these systems registered and unbuilt, so that the
// monitor's first pass finds them all.
void startCacheWith(const std::vector<const Filer *> &filers) {
    setCacheMonitorAutostart(false);
    startFilerCache();
    for (const Filer *f : filers) {
        ULDARStatus st = {1, nullptr};
        FilerCache_addEntry(f, 0, &st);
        clearULDARStatus(&st);
    }
    setCacheMonitorAutostart(true);
    startFilerCache();
}

void stopCache() {
    stopFilerCache();
    waitForCacheRefreshThreads();
    // Leaves the cache running without a monitor, as the build benchmarks need it.
    setCacheMonitorAutostart(false);
    startFilerCache();
}

void BM_Fleet(benchmark::State &state) {
    const int n = int(state.range(0));
    std::vector<FilerPtr> fleet = fleetFilers(n);
    std::vector<const Filer *> raw;
    for (auto &f : fleet) raw.push_back(f.get());
    for (auto _ : state) {
        stopFilerCache();  // from the running cache without a monitor to none
        std::string block = readyBlock();
        if (!makeReadyBlock(block)) {
            state.SkipWithError("cannot make the ready block");
            break;
        }
        setCacheReadyBlockName(block.c_str());
        size_t heap0 = bench::heapInUse();
        auto sampler = std::make_unique<PeakSampler>();
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), mine0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        auto t0 = Clock::now();
        startCacheWith(raw);
        double built = 0, ready = 0, cpu = 0;
        for (auto limit = t0 + std::chrono::minutes(10); Clock::now() < limit;
             std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
            if (built == 0 && allRefreshed()) {
                built = seconds(t0, Clock::now());
                // The library's own work: the process less this thread's
                // watching and the sampler's.
                cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mine0);
            }
            if (ready == 0 && readySent(block)) ready = seconds(t0, Clock::now());
            if (built > 0 && ready > 0) break;
        }
        sampler->stop();
        cpu -= sampler->ownCpuSeconds();
        double heldMb = double(bench::heapInUse() - std::min(bench::heapInUse(), heap0)) / 1e6;
        state.SetIterationTime(built > 0 ? built : 600);
        state.counters["ready_s"] = ready;
        state.counters["cpu_s"] = cpu;
        state.counters["peak_threads"] = double(sampler->extraThreads());
        state.counters["peak_heap_mb"] = sampler->extraHeapMb();
        state.counters["held_mb"] = heldMb;
        if (built == 0) state.SkipWithError("the fleet was not built within 10 minutes");
        stopCache();
        setCacheReadyBlockName(nullptr);
        shm_unlink(block.c_str());
    }
}

// ---------------------------------------------------------------------------
// A cached getter while the fleet refreshes.

// Latencies in microseconds of the getter and, just before each call, of
// taking and releasing the entry alone (the wait for the list lock); empty
// when the getter failed.
struct Samples {
    std::vector<double> getter, lock;
};

Samples sampleGetter(Filer *f, int count, int volumes) {
    Samples out;
    for (int i = 0; i < count; ++i) {
        ULDARStatus st = {1, nullptr};
        auto t0 = Clock::now();
        if (FilerCache_lockEntry(f, &st)) FilerCache_releaseEntry();
        out.lock.push_back(seconds(t0, Clock::now()) * 1e6);
        clearULDARStatus(&st);
        WSIList *list = WSIList_new();
        t0 = Clock::now();
        getVolumeInfo(&st, f, nullptr, nullptr, nullptr, 3, 0, list);
        out.getter.push_back(seconds(t0, Clock::now()) * 1e6);
        bool bad = checkStatus(&st) || WSIList_getLength(list) < volumes;
        freeVolumeInfo(list);
        clearULDARStatus(&st);
        if (bad) return {};
    }
    return out;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void BM_GetterUnderRefresh(benchmark::State &state) {
    const int volumes = buildSizes("cluster").front();
    FilerPtr target = makeFiler("GETTER", gBuildPort["cluster-" + std::to_string(volumes)], "1");
    std::vector<FilerPtr> fleet = fleetFilers(kGetterFleet);
    std::vector<const Filer *> raw = {target.get()};
    for (auto &f : fleet) raw.push_back(f.get());
    for (auto _ : state) {
        stopFilerCache();
        std::string block = readyBlock();
        makeReadyBlock(block);
        setCacheReadyBlockName(block.c_str());
        startCacheWith(raw);
        for (auto limit = Clock::now() + std::chrono::minutes(10); !allRefreshed() && Clock::now() < limit;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Samples idle = sampleGetter(target.get(), kGetterSamples, volumes);
        // The fleet refreshes over and over: each entry is made due again as
        // soon as its last refresh has been swapped in.
        std::atomic<bool> stop{false};
        std::atomic<long> refreshes{0};
        std::thread driver([&] {
            std::vector<CachedFilerEntry *> seen(fleet.size(), nullptr);
            while (!stop) {
                for (size_t i = 0; i < fleet.size(); ++i) {
                    ULDARStatus st = {1, nullptr};
                    CachedFilerEntry *e = FilerCache_lockEntry(fleet[i].get(), &st);
                    bool swapped = e && !e->refreshInProgress && e != seen[i];
                    if (swapped) seen[i] = e;
                    if (e) FilerCache_releaseEntry();
                    clearULDARStatus(&st);
                    if (!swapped) continue;
                    ++refreshes;
                    FilerCache_invalidateEntry(fleet[i].get(), &st);
                    clearULDARStatus(&st);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long before = refreshes;
        auto t0 = Clock::now();
        Samples busy = sampleGetter(target.get(), kGetterSamples, volumes);
        double window = seconds(t0, Clock::now());
        long during = refreshes - before;
        stop = true;
        driver.join();
        if (idle.getter.empty() || busy.getter.empty()) state.SkipWithError("the getter failed");
        state.SetIterationTime(quantile(busy.getter, 0.5) / 1e6);
        state.counters["idle_p50_us"] = quantile(idle.getter, 0.5);
        state.counters["idle_p99_us"] = quantile(idle.getter, 0.99);
        state.counters["busy_p50_us"] = quantile(busy.getter, 0.5);
        state.counters["busy_p99_us"] = quantile(busy.getter, 0.99);
        state.counters["idle_lock_p99_us"] = quantile(idle.lock, 0.99);
        state.counters["busy_lock_p99_us"] = quantile(busy.lock, 0.99);
        state.counters["refreshes_per_s"] = window > 0 ? double(during) / window : 0;
        stopCache();
        setCacheReadyBlockName(nullptr);
        shm_unlink(block.c_str());
    }
}

void registerAll() {
    for (const char *family : {"cluster", "seven"}) {
        auto *b = benchmark::RegisterBenchmark((std::string("BM_CacheBuild/") + family).c_str(), BM_CacheBuild, family);
        for (int n : buildSizes(family)) b->Arg(n);
        b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(family[0] == 'c' ? 2 : 1);
    }
    auto *l = benchmark::RegisterBenchmark("BM_CacheListings", BM_CacheListings);
    for (int n : buildSizes("cluster")) l->Arg(n);
    l->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
    auto *bu = benchmark::RegisterBenchmark("BM_CacheBundle", BM_CacheBundle);
    for (int n : buildSizes("seven")) bu->Arg(n);
    bu->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    auto *f = benchmark::RegisterBenchmark("BM_Fleet", BM_Fleet);
    for (int n : fleetSizes()) f->Arg(n);
    f->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_GetterUnderRefresh", BM_GetterUnderRefresh)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(1);
}

}  // namespace

int main(int argc, char **argv) {
    // The simulators start first, while this process has no other thread to
    // fork beside; the models are made before that.
    std::vector<std::string> models;
    std::vector<std::string> keys;
    for (const char *family : {"cluster", "seven"})
        for (int n : buildSizes(family)) {
            models.push_back(buildModel(family, n));
            keys.push_back(std::string(family) + "-" + std::to_string(n));
        }
    const std::string fleetCluster = bench::modelFile(
        "cluster", kFleetVolumes, buildArgs("cluster", kFleetVolumes), "fleet-cluster-" + std::to_string(kFleetVolumes));
    const std::string fleetSeven =
        bench::modelFile("seven", kFleetVolumes, buildArgs("seven", kFleetVolumes) + " --lun-list-details",
                         "fleet-seven-" + std::to_string(kFleetVolumes));
    int fleetMax = std::max(fleetSizes().back(), kGetterFleet);
    for (int i = 0; i < fleetMax; ++i) models.push_back(i % 2 ? fleetSeven : fleetCluster);
    gSims.start(models);
    for (size_t i = 0; i < keys.size(); ++i) gBuildPort[keys[i]] = gSims.ports[i];
    for (int i = 0; i < fleetMax; ++i) gFleet.emplace_back(gSims.ports[keys.size() + i], i % 2 ? "0" : "1");

    char msg[256] = "";
    if (startULDARI(msg, sizeof msg) != 1) {
        fprintf(stderr, "%s\n", msg);
        return 1;
    }
    // A build's parallel calls go on only while the cache runs; the build
    // benchmarks need no monitor.
    setCacheMonitorAutostart(false);
    startFilerCache();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopFilerCache();
    gSims.stop();
    return 0;
}
