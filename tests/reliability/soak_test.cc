// The concurrency soak: simulated storage systems of both families, over
// HTTP and HTTPS, registered in the device cache; the monitor refreshing them
// every second while faults of every kind the simulator knows come and go;
// host threads calling the cached getters, the navigation calls, the cache
// updates and volume provisioning all at once, for a bounded time (a few
// seconds under make test, a minute with WBEMULDARI_SWEEP=full, or
// WBEMULDARI_SOAK_SECONDS).
//
// What it holds the library to: every getter gives whole records (or its
// failure), never garbage; every live call either succeeds or says why; no
// thread stops making progress (a watchdog prints where each thread is and
// ends the process, so a deadlock fails instead of hanging CI); and once the
// faults are cleared, one clean refresh of each system gives the tree a full
// build of that system gives. Last, the cache stops while host threads still
// call: the stop waits for them, and their later calls get the cache's own
// refusal. ThreadSanitizer (make test-tsan) and
// LeakSanitizer (make test-asan) add their own verdicts: every list a getter
// returns is freed here.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apiclient/tls.h"
#include "cache/cache_start.h"
#include "cache/entries.h"
#include "cache/monitor.h"
#include "provisioning/provisioning_fixture.h"
#include "registry/filer.h"
#include "reliability/sweep_env.h"
#include "support/test_certs.h"
#include "vrexsim/server.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/disks.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/igroups.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/navigation.h"
#include "wbemuldari/provisioning.h"
#include "wbemuldari/qtrees.h"
#include "wbemuldari/quotas.h"
#include "wbemuldari/snapshots.h"
#include "wbemuldari/system.h"
#include "wbemuldari/volumes.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Kind = vrexsim::Fault::Kind;

constexpr uint64_t GiB = uint64_t{1} << 30;
constexpr const char *kPassword = "Soak-Pass-1";
// Each call to a system gives up after this long; a delay fault now and then
// outlasts it.
constexpr int kCallTimeoutSec = 5;
// The longest a thread may go without finishing a step. One host call can
// make several calls to a system, each up to three attempts of the time-out
// above, and may wait for the list lock meanwhile; a deadlock never ends.
constexpr int64_t kStallLimitMs = 90'000;
// Volumes each updater thread creates on each system, at most.
constexpr int kCreatesPerSystem = 4;

int64_t realMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int soakSeconds() {
    if (const char *v = getenv("WBEMULDARI_SOAK_SECONDS")) {
        int s = atoi(v);
        if (s > 0) return s;
    }
    return fullSweep() ? 60 : 4;
}

// --- where each thread is --------------------------------------------------

// The last step a thread began, when, and on which system; read by the
// watchdog from its own thread, which watches a thread from its first step.
class Progress {
public:
    explicit Progress(std::string name) : name_(std::move(name)) {}
    void at(const char *step, int system = -1) {
        step_.store(step);
        system_.store(system);
        lastMs_.store(realMs());
        started_.store(true);
    }
    void stepDone() { ++steps_; lastMs_.store(realMs()); }
    void finish() {
        at("finished");
        done_.store(true);
    }
    const std::string &name() const { return name_; }
    const char *step() const { return step_.load(); }
    bool watched() const { return started_.load() && !done_.load(); }
    int64_t idleMs() const { return realMs() - lastMs_.load(); }
    std::string describe() const {
        char line[256];
        snprintf(line, sizeof line, "  %-10s %-34s system %2d  %6lld ms since its last step, %llu steps",
                 name_.c_str(), step_.load(), system_.load(), (long long)idleMs(),
                 (unsigned long long)steps_.load());
        return line;
    }

private:
    std::string name_;
    std::atomic<const char *> step_{"not started"};
    std::atomic<int> system_{-1};
    std::atomic<int64_t> lastMs_{0};
    std::atomic<uint64_t> steps_{0};
    std::atomic<bool> started_{false}, done_{false};
};

// Ends the process when a thread that has not finished makes no progress for
// kStallLimitMs: a hung join could never fail the test, so the watchdog prints
// every thread's last step and exits with a failure.
class Watchdog {
public:
    Watchdog(const std::vector<std::unique_ptr<Progress>> &threads, int64_t limitMs)
        : threads_(threads), limitMs_(limitMs) {
        thread_ = std::thread([this] { run(); });
    }
    ~Watchdog() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        while (!stop_.load()) {
            std::this_thread::sleep_for(100ms);
            for (const auto &p : threads_) {
                if (!p->watched() || p->idleMs() < limitMs_) continue;
                std::string report = "Soak watchdog: thread " + p->name() + " made no progress for " +
                                     std::to_string(limitMs_) + " ms. Every thread:\n";
                for (const auto &q : threads_) report += q->describe() + "\n";
                fputs(report.c_str(), stderr);
                fflush(stderr);
                std::_Exit(1);
            }
        }
    }
    const std::vector<std::unique_ptr<Progress>> &threads_;
    const int64_t limitMs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What the soak found wrong, gathered from every thread: each distinct
// finding (the first 50) with the number of times it was seen.
class Problems {
public:
    void add(const std::string &what) {
        std::lock_guard<std::mutex> g(mu_);
        ++count_;
        if (seen_.size() < 50 || seen_.count(what)) ++seen_[what];
    }
    size_t count() const {
        std::lock_guard<std::mutex> g(mu_);
        return count_;
    }
    std::string report() const {
        std::lock_guard<std::mutex> g(mu_);
        std::string r;
        for (const auto &[what, n] : seen_) r += "\n  " + what + " (x" + std::to_string(n) + ")";
        return r;
    }

private:
    mutable std::mutex mu_;
    std::map<std::string, size_t> seen_;
    size_t count_ = 0;
};

// --- the storage systems ---------------------------------------------------

std::vector<std::string> namesOf(const json &list, const char *key, const char *otherKey = nullptr) {
    std::vector<std::string> out;
    for (const json &item : list) {
        if (item.contains(key))
            out.push_back(item[key].get<std::string>());
        else if (otherKey && item.contains(otherKey))
            out.push_back(item[otherKey].get<std::string>());
    }
    return out;
}

// One simulated system with its own model, and the names a getter may give
// for it: those of its model, and the volumes the soak creates.
struct System {
    std::string id;
    size_t index = 0;  // its place in the soak's list
    bool cluster = false;
    bool https = false;
    std::unique_ptr<vrexsim::Server> sim;
    Filer *filer = nullptr;  // the main thread's record
    std::vector<std::string> volumes, aggregates, luns, igroups, disks;

    System(size_t place, const char *model, std::string systemId, bool clusterMode, bool overHttps)
        : id(std::move(systemId)), index(place), cluster(clusterMode), https(overHttps) {
        json m;
        std::ifstream(std::string(VREXSIM_MODELS_DIR) + "/" + model) >> m;
        volumes = namesOf(m["volumes"], "name");
        aggregates = namesOf(m["aggregates"], "name");
        luns = namesOf(m["luns"], "path");
        igroups = namesOf(m["igroups"], "name", "initiator-group-name");
        disks = namesOf(m["disks"], "name");
        const auto &certs = testsupport::testCerts();
        vrexsim::ServerOptions o;
        o.model = std::move(m);
        o.user = "root";
        o.password = kPassword;
        if (https) {
            o.https = true;
            o.certFile = certs.local.cert;
            o.keyFile = certs.local.key;
        }
        sim = std::make_unique<vrexsim::Server>(std::move(o));
        sim->start();
        ULDARStatus st{1, nullptr};
        std::string port = std::to_string(https ? sim->httpsPort() : sim->httpPort());
        filer = createFiler(&st, id.c_str(), "127.0.0.1", "root", kPassword, port.c_str(), cluster ? "4" : "0",
                            https ? "1" : "0", cluster ? "1" : "0");
        EXPECT_NE(filer, nullptr) << (st.message ? st.message : "");
        clearULDARStatus(&st);
    }
    ~System() { freeFiler(filer); }

    bool knownVolume(const char *name) const {
        if (!name) return false;
        if (in(volumes, name)) return true;
        std::lock_guard<std::mutex> g(createdMu_);
        return created_.count(name) > 0;
    }
    void willCreate(const std::string &name) {
        std::lock_guard<std::mutex> g(createdMu_);
        created_.insert(name);
    }
    static bool in(const std::vector<std::string> &names, const char *name) {
        if (!name) return false;
        for (const auto &n : names)
            if (n == name) return true;
        return false;
    }

private:
    mutable std::mutex createdMu_;
    std::set<std::string> created_;
};

// What one host thread holds: its own record of every system (a Filer and its
// connection are for one thread at a time), its random sequence and the
// volumes it made.
struct Host {
    Progress &progress;
    Problems &problems;
    std::mt19937 rng;
    std::vector<Filer *> filers;
    std::vector<std::vector<std::string>> madeVolumes;
    uint64_t calls = 0;
    // Set once the cache is being stopped under this host's calls.
    const std::atomic<bool> *cacheStopping = nullptr;

    Host(Progress &p, Problems &pr, unsigned seed, const std::vector<std::unique_ptr<System>> &systems)
        : progress(p), problems(pr), rng(seed), madeVolumes(systems.size()) {
        for (const auto &s : systems) filers.push_back(copyFiler(s->filer));
    }
    ~Host() {
        for (Filer *f : filers) freeFiler(f);
    }
    size_t pick(size_t n) { return n ? rng() % n : 0; }
    const std::string &pickFrom(const std::vector<std::string> &names) { return names[pick(names.size())]; }
    void problem(const System &s, const char *call, const std::string &what) {
        problems.add(s.id + " " + call + ": " + what);
    }
};

// A call that reads only the cache fails only when the cache is not
// running: never while the soak runs, and once the cache is being stopped
// with the cache's own refusal (or the getter's text for that failed step,
// where it has one).
const char *const kStoppedTexts[] = {"Filer Cache: Filer cache is not running",
                                     "SnapshotInfo:Failed to get the volumes list"};

bool cacheCallOk(Host &h, const System &s, const char *call, ULDARStatus *st) {
    bool ok = checkStatus(st) == 0;
    const std::string why = st->message ? st->message : "(no text)";
    bool stopped = false;
    if (h.cacheStopping && h.cacheStopping->load())
        for (const char *text : kStoppedTexts) stopped |= why == text;
    if (!ok && !stopped) h.problem(s, call, "failed: " + why);
    clearULDARStatus(st);
    return ok;
}

// A call that reaches the system may fail under the faults, but only with a text.
void liveCallSays(Host &h, const System &s, const char *call, ULDARStatus *st) {
    if (checkStatus(st) && (!st->message || !*st->message)) h.problem(s, call, "failed without a text");
    clearULDARStatus(st);
}

template <class T>
void eachRecord(WSIList *list, const std::function<void(T *)> &fn) {
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) fn(static_cast<T *>(WSIList_getElement(p)));
}

// "/vol/<volume>/..." names a volume the system has.
bool onKnownVolume(const System &s, const char *path) {
    if (!path || strncmp(path, "/vol/", 5) != 0) return false;
    std::string rest = path + 5;
    return s.knownVolume(rest.substr(0, rest.find('/')).c_str());
}

// --- host calls: the cached getters and the navigation ----------------------

using Call = void (*)(Host &, System &, Filer *);
struct HostCall {
    const char *name;
    Call run;
};

std::string text(const char *p) { return p ? p : "(null)"; }

// One cached listing's verdict: the call itself passed and gave a list, and
// no record in it is torn (torn gives why, or an empty text for a whole
// record); the list is freed with freeList.
template <class T>
void checkListing(Host &h, const System &s, WSIList *out, ULDARStatus *st,
                  const std::function<std::string(const T *)> &torn, void (*freeList)(WSIList *)) {
    const char *call = h.progress.step();
    if (cacheCallOk(h, s, call, st) && !out) h.problem(s, call, "no list");
    eachRecord<T>(out, [&](T *r) {
        std::string why = torn(r);
        if (!why.empty()) h.problem(s, call, why);
    });
    freeList(out);
}

template <class T, void (*Free)(T *)>
void freeEach(WSIList *list) {
    WSIList_free(list, [](void *p) { Free(static_cast<T *>(p)); });
}
void freeTexts(WSIList *list) { WSIList_free(list, wsifree); }

const HostCall kReads[] = {
    {"getVolumeInfo",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = WSIList_new();
         getVolumeInfo(&st, f, nullptr, nullptr, nullptr, VOLUME_TYPE_ANY, 0, out);
         checkListing<VolumeInfo>(h, s, out, &st, [&](const VolumeInfo *v) {
             return s.knownVolume(v->name) && v->uuid && v->state ? "" : "torn volume " + text(v->name);
         }, freeVolumeInfo);
     }},
    {"findVolume",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         const std::string &name = h.pickFrom(s.volumes);
         VolumeInfo *v = findVolume(f, nullptr, name.c_str(), VOLUME_TYPE_ANY, &st);
         cacheCallOk(h, s, "findVolume", &st);
         if (v && (!v->name || strcasecmp(v->name, name.c_str()) != 0 || !v->uuid))
             h.problem(s, "findVolume", "asked for " + name + ", got " + text(v->name));
         freeVolume(v);
     }},
    {"getRootVolumeName",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         char *root = getRootVolumeName(&st, f);
         cacheCallOk(h, s, "getRootVolumeName", &st);
         if (root && !s.knownVolume(root)) h.problem(s, "getRootVolumeName", std::string("unknown ") + root);
         wsifree(root);
     }},
    {"getAggregateInfo",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = WSIList_new();
         getAggregateInfo(&st, f, nullptr, nullptr, 3, 0, out);
         checkListing<AggregateInfo>(h, s, out, &st, [&](const AggregateInfo *a) {
             return System::in(s.aggregates, a->name) && a->uuid && a->state && a->extentStatus
                        ? ""
                        : "torn aggregate " + text(a->name);
         }, freeAggregateInfo);
     }},
    {"getLunInfo",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = getLunInfo(&st, f, nullptr);
         checkListing<LunInfo>(h, s, out, &st, [&](const LunInfo *l) {
             return System::in(s.luns, l->path) && l->serialNumber && l->volumeState ? "" : "torn LUN " + text(l->path);
         }, freeLunInfo);
     }},
    {"getIGroupInfo",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = getIGroupInfo(f, nullptr, &st);
         checkListing<IGroupInfo>(h, s, out, &st, [&](const IGroupInfo *g) {
             bool whole = System::in(s.igroups, g->name) && g->initiators;
             eachRecord<char>(g->initiators, [&](char *i) { whole = whole && i && *i; });
             return whole ? "" : "torn group " + text(g->name);
         }, freeIGroupInfo);
     }},
    {"getShareInfo",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = getShareInfo(f, nullptr, &st);
         checkListing<ShareInfo>(h, s, out, &st, [&](const ShareInfo *sh) {
             return sh->name && sh->acls ? "" : "torn share " + text(sh->name);
         }, freeEach<ShareInfo, freeShareInfo>);
     }},
    {"getLocalFSInfo",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = getLocalFSInfo(f, &st, nullptr);
         checkListing<LocalFSInfo>(h, s, out, &st, [&](const LocalFSInfo *fs) {
             bool whole = onKnownVolume(s, fs->absolutePath) && fs->volume && s.knownVolume(fs->volume->name) &&
                          fs->fsName;
             return whole ? "" : "torn file system " + text(fs->absolutePath);
         }, freeEach<LocalFSInfo, freeLocalFSInfo>);
     }},
    {"getSnapshotInfo",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = WSIList_new();
         getSnapshotInfo(&st, f, nullptr, out);
         checkListing<SnapshotInfo>(h, s, out, &st, [&](const SnapshotInfo *sn) {
             return sn->name && sn->dependency && s.knownVolume(sn->volumeName) ? "" : "torn snapshot " + text(sn->name);
         }, freeSnapshotInfoList);
     }},
    {"getQuotaInfo",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = getQuotaInfo(f, nullptr, nullptr, nullptr, &st);
         checkListing<QuotaInfo>(h, s, out, &st, [&](const QuotaInfo *q) {
             return q->target && s.knownVolume(q->volume) ? "" : "torn quota " + text(q->target);
         }, freeEach<QuotaInfo, freeQuotaInfo>);
     }},
    {"getDiskInfo",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = WSIList_new();
         getDiskInfo(&st, f, nullptr, nullptr, nullptr, out);
         checkListing<DiskInfo>(h, s, out, &st, [&](const DiskInfo *d) {
             return System::in(s.disks, d->name) && d->raidState ? "" : "torn disk " + text(d->name);
         }, freeDiskInfo);
     }},
    {"getAllDiskNames",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = getAllDiskNames(&st, f, nullptr, nullptr, nullptr);
         checkListing<char>(h, s, out, &st, [&](const char *d) {
             return System::in(s.disks, d) ? "" : "unknown disk " + text(d);
         }, freeTexts);
     }},
    {"RAID and plex names",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *raids = WSIList_new(), *plexes = WSIList_new();
         getAllRAIDNames(&st, f, nullptr, nullptr, raids);
         cacheCallOk(h, s, "getAllRAIDNames", &st);
         getAllPlexNames(&st, f, nullptr, nullptr, nullptr, plexes);
         cacheCallOk(h, s, "getAllPlexNames", &st);
         // Each name found leads on up the tree; a name gone meanwhile is no failure.
         eachRecord<char>(raids, [&](char *r) {
             char *plex = getPlexFromRAIDName(&st, f, r);
             cacheCallOk(h, s, "getPlexFromRAIDName", &st);
             doesRAIDExist(&st, f, r);
             cacheCallOk(h, s, "doesRAIDExist", &st);
             wsifree(plex);
         });
         eachRecord<char>(plexes, [&](char *p) {
             char *uuid = getAggregateUUIDFromPlexName(&st, f, p);
             cacheCallOk(h, s, "getAggregateUUIDFromPlexName", &st);
             WSIList *inPlex = WSIList_new();
             getAllRAIDNamesInPlex(&st, f, p, inPlex);
             cacheCallOk(h, s, "getAllRAIDNamesInPlex", &st);
             freeTexts(inPlex);
             wsifree(uuid);
         });
         freeTexts(raids);
         freeTexts(plexes);
     }},
    {"disk to aggregate",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         const std::string &disk = h.pickFrom(s.disks);
         char *uuid = getAggregateUUIDFromDiskName(&st, f, disk.c_str());
         cacheCallOk(h, s, "getAggregateUUIDFromDiskName", &st);
         char *raid = getRAIDFromDiskName(&st, f, disk.c_str());
         cacheCallOk(h, s, "getRAIDFromDiskName", &st);
         WSIList *plexes = WSIList_new();
         getAllPlexNamesInAggregate(&st, f, uuid, plexes);
         cacheCallOk(h, s, "getAllPlexNamesInAggregate", &st);
         freeTexts(plexes);
         wsifree(raid);
         wsifree(uuid);
     }},
    {"system facts",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         int32_t major = 0, minor = 0, third = 0;
         char *version = nullptr;
         getSystemVersion(f, &st, &major, &minor, &third, &version);
         cacheCallOk(h, s, "getSystemVersion", &st);
         // 0 when the refresh's own version query failed after its probe
         // passed: such a field keeps its zero value in the fresh entry.
         if (major != 0 && (major < 7 || major > 99))
             h.problem(s, "getSystemVersion", "major " + std::to_string(major));
         wsifree(version);
         if (getMaxVolumes(f, &st) < 0) h.problem(s, "getMaxVolumes", "a negative limit");
         cacheCallOk(h, s, "getMaxVolumes", &st);
         getServiceOperatingStatus(f, "iscsi", &st);
         cacheCallOk(h, s, "getServiceOperatingStatus", &st);
         FilerRAIDConfigInfo *raid = getFilerRAIDConfigInfo(&st, f);
         cacheCallOk(h, s, "getFilerRAIDConfigInfo", &st);
         freeFilerRAIDConfigInfo(raid);
     }},
};

// --- host calls: updates, provisioning and a live listing -------------------

// An update of one object the system has, drawn from its model's names.
template <void (*Update)(Filer *, const char *, ULDARStatus *), std::vector<std::string> System::*Names>
void updateOne(Host &h, System &s, Filer *f) {
    ULDARStatus st{1, nullptr};
    Update(f, h.pickFrom(s.*Names).c_str(), &st);
    liveCallSays(h, s, h.progress.step(), &st);
}

void setVolumeOnline(Filer *f, const char *volume, ULDARStatus *st) { FilerCache_onlineVolume(f, volume, 1, st); }

const HostCall kUpdates[] = {
    {"FilerCache_modifyVolume", updateOne<FilerCache_modifyVolume, &System::volumes>},
    {"FilerCache_onlineVolume", updateOne<setVolumeOnline, &System::volumes>},
    {"FilerCache_modifyLUN", updateOne<FilerCache_modifyLUN, &System::luns>},
    {"FilerCache_updateLUNMappingState", updateOne<FilerCache_updateLUNMappingState, &System::luns>},
    {"FilerCache_modifyAggregate", updateOne<FilerCache_modifyAggregate, &System::aggregates>},
    {"FilerCache_addIGroup", updateOne<FilerCache_addIGroup, &System::igroups>},
    {"FilerCache_invalidateEntry",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         FilerCache_invalidateEntry(f, &st);
         cacheCallOk(h, s, "FilerCache_invalidateEntry", &st);
     }},
    {"createFlexibleVolume",
     [](Host &h, System &s, Filer *f) {
         auto &made = h.madeVolumes[s.index];
         if (made.size() >= kCreatesPerSystem) return;
         std::string name = "soak_" + h.progress.name() + "_" + std::to_string(made.size());
         // Known before it exists: a refresh may find it before the call returns.
         s.willCreate(name);
         made.push_back(name);
         ULDARStatus st{1, nullptr};
         createFlexibleVolume(f, name.c_str(), GiB, "aggr1", "none", &st);
         liveCallSays(h, s, "createFlexibleVolume", &st);
     }},
    {"changeFlexibleVolumeSize",
     [](Host &h, System &s, Filer *f) {
         auto &made = h.madeVolumes[s.index];
         if (made.empty()) return;
         std::string name = h.pickFrom(made);
         VolumeInfo v{};
         v.name = name.data();
         ULDARStatus st{1, nullptr};
         changeFlexibleVolumeSize(0, &v, f, (1 + h.pick(3)) * GiB, &st);
         liveCallSays(h, s, "changeFlexibleVolumeSize", &st);
     }},
    {"growLUNFlexibleVolume",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         int r = growLUNFlexibleVolume(0, f, h.pickFrom(s.luns).c_str(), GROW_LUN_DOUBLE, 0, &st);
         if (r != GROW_LUN_DONE && r != GROW_LUN_NOT_CACHED)
             h.problem(s, "growLUNFlexibleVolume", "returned " + std::to_string(r));
         liveCallSays(h, s, "growLUNFlexibleVolume", &st);
     }},
    {"updateCachedMappingInfo and updateCachedUnMappingInfo",
     [](Host &h, System &s, Filer *f) {
         // A mapping made and taken back again: the group gains a LUN and an
         // initiator of this thread's, then loses them.
         std::string initiator = "iqn.2026-01.example.soak:" + h.progress.name();
         char *record[1] = {initiator.data()};
         std::string lun = h.pickFrom(s.luns);
         WSIList *luns = WSIList_new(), *initiators = WSIList_new();
         WSIList_append(luns, lun.data());
         WSIList_append(initiators, record);
         const std::string &group = h.pickFrom(s.igroups);
         ULDARStatus st{1, nullptr};
         updateCachedMappingInfo(f, 0, group.c_str(), luns, initiators, &st);
         liveCallSays(h, s, "updateCachedMappingInfo", &st);
         updateCachedUnMappingInfo(f, 0, group.c_str(), luns, initiators, &st);
         liveCallSays(h, s, "updateCachedUnMappingInfo", &st);
         WSIList_free(luns, nullptr);
         WSIList_free(initiators, nullptr);
     }},
    {"FilerCache_deleteEntry and addEntry",
     [](Host &h, System &s, Filer *f) {
         // Now and then only: the system is unbuilt until the monitor's next pass.
         if (h.pick(8) != 0) return;
         ULDARStatus st{1, nullptr};
         FilerCache_deleteEntry(f, &st);
         cacheCallOk(h, s, "FilerCache_deleteEntry", &st);
         FilerCache_addEntry(f, 0, &st);
         cacheCallOk(h, s, "FilerCache_addEntry", &st);
     }},
    {"getQTreeInfo",
     [](Host &h, System &s, Filer *f) {
         ULDARStatus st{1, nullptr};
         WSIList *out = WSIList_new();
         getQTreeInfo(&st, f, nullptr, out);
         liveCallSays(h, s, "getQTreeInfo", &st);
         freeQTreeInfo(out);
     }},
};

// --- the soak --------------------------------------------------------------

// Where the faults go: any API, or one that the builds, updates and
// provisioning of the family ask.
const std::vector<std::string> kSevenApis = {"*", "*", "system-get-version", "volume-list-info", "aggr-list-info",
                                             "lun-list-info", "igroup-list-info", "disk-list-info",
                                             "snapshot-list-info", "lun-map-list-info", "volume-create",
                                             "volume-size"};
const std::vector<std::string> kClusterApis = {"*", "*", "system-get-version", "volume-get-iter", "aggr-list-info",
                                               "lun-get-iter", "igroup-get-iter", "snapshot-get-iter",
                                               "lun-map-get-iter", "cifs-share-get-iter", "volume-create",
                                               "volume-size"};

int faultKinds() {
    int n = 0;
    while (std::string(vrexsim::faultKindName(static_cast<Kind>(n))) != "unknown") ++n;
    return n;
}

// Adds a fault every few tens of milliseconds, of a kind, API and count drawn
// at random, clears a system's faults now and then, and now and then cuts a
// system off for a while; and ends the monitor's idle sleep each time, so that
// it refreshes every system once its one-second period has passed.
uint64_t injectFaults(const std::vector<std::unique_ptr<System>> &systems, Progress &p,
                      const std::atomic<bool> &stop) {
    std::mt19937 rng(7);
    const int kinds = faultKinds();
    const int errnums[] = {13001, 13011, 13115};  // retried, a transmission failure, the system's own
    uint64_t added = 0;
    for (int tick = 0; !stop.load(); ++tick) {
        p.at("sleeping");
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 80));
        p.at("waking the monitor");
        wakeCacheMonitor();
        const size_t i = rng() % systems.size();
        vrexsim::Server &sim = *systems[i]->sim;
        if (tick % 25 == 24) {
            p.at("clearing faults", int(i));
            sim.clearFaults();
            p.stepDone();
            continue;
        }
        const auto &apis = systems[i]->cluster ? kClusterApis : kSevenApis;
        vrexsim::Fault f;
        f.kind = static_cast<Kind>(rng() % kinds);
        f.api = apis[rng() % apis.size()];
        f.count = 1 + int(rng() % 3);
        f.errnum = errnums[rng() % 3];
        f.status = 503;
        if (f.kind == Kind::Delay)
            f.delay = rng() % 20 == 0 ? std::chrono::milliseconds((kCallTimeoutSec + 1) * 1000)
                                      : std::chrono::milliseconds(20 + rng() % 280);
        if (tick % 40 == 13) {  // an outage: the next calls find the system gone
            f.kind = Kind::Close;
            f.api = "*";
            f.count = 30;
        }
        p.at("adding a fault", int(i));
        sim.addFault(f);
        ++added;
        p.stepDone();
    }
    p.finish();
    return added;
}

void runHost(Host &h, const HostCall *calls, size_t count, const std::vector<std::unique_ptr<System>> &systems,
             const std::atomic<bool> &stop);

// One thread per host until stop: the first `readers` call the getters, the
// others the updates.
std::vector<std::thread> startHosts(std::vector<std::unique_ptr<Host>> &hosts, size_t readers,
                                    const std::vector<std::unique_ptr<System>> &systems, const std::atomic<bool> &stop) {
    std::vector<std::thread> threads;
    for (size_t t = 0; t < hosts.size(); ++t) {
        const bool reader = t < readers;
        Host *h = hosts[t].get();
        threads.emplace_back([h, reader, &systems, &stop] {
            runHost(*h, reader ? kReads : kUpdates, reader ? std::size(kReads) : std::size(kUpdates), systems, stop);
        });
    }
    return threads;
}

void runHost(Host &h, const HostCall *calls, size_t count, const std::vector<std::unique_ptr<System>> &systems,
             const std::atomic<bool> &stop) {
    while (!stop.load()) {
        const size_t i = h.pick(systems.size());
        const HostCall &c = calls[h.pick(count)];
        h.progress.at(c.name, int(i));
        c.run(h, *systems[i], h.filers[i]);
        ++h.calls;
        h.progress.stepDone();
        std::this_thread::yield();
    }
    h.progress.finish();
}

// What a test may read of one entry without creating it.
struct EntryState {
    bool found = false, cached = false;
    int64_t buildStart = 0;
};

EntryState entryState(const Filer *f) {
    EntryState s;
    ULDARStatus st{1, nullptr};
    if (WSIList *pos = lockCachedFilerPositionByHandle(&st, f)) {
        auto *e = static_cast<CachedFilerEntry *>(WSIList_getElement(pos));
        s = {true, e->cached != 0, e->buildStart};
        FilerCache_releaseEntry();
    }
    clearULDARStatus(&st);
    return s;
}

// Polls until every system's entry satisfies done, waking the monitor each
// time; the watchdog bounds the wait.
void waitForEntries(const std::vector<std::unique_ptr<System>> &systems,
                    const std::function<bool(const EntryState &)> &done) {
    for (;;) {
        bool all = true;
        for (const auto &s : systems) all = all && done(entryState(s->filer));
        if (all) return;
        wakeCacheMonitor();
        std::this_thread::sleep_for(20ms);
    }
}

int64_t wallSeconds() {
    int64_t sec;
    int32_t usec;
    wsi::systemRealtime(&sec, &usec);
    return sec;
}

provisioning_test::Summary cachedSummary(const Filer *f) {
    provisioning_test::Summary s;
    ULDARStatus st{1, nullptr};
    if (WSIList *pos = lockCachedFilerPositionByHandle(&st, f)) {
        s = provisioning_test::summarize(&static_cast<CachedFilerEntry *>(WSIList_getElement(pos))->deviceLists);
        FilerCache_releaseEntry();
    }
    clearULDARStatus(&st);
    return s;
}

// A full build of the system as it is now, beside the cache.
provisioning_test::Summary builtSummary(Filer *f) {
    ULDARStatus st{1, nullptr};
    FilerDeviceLists lists{};
    FilerSpecificData data{};
    initFilerSpecificData(&data, f, &st);
    setFilerDeviceListsToDefaults(&lists, &st);
    buildFilerDevices(&data, &st, f->serverInfo, f, 4, nullptr, &lists);
    EXPECT_EQ(checkStatus(&st), 0) << (st.message ? st.message : "");
    clearULDARStatus(&st);
    provisioning_test::Summary s = provisioning_test::summarize(&lists);
    freeFilerDeviceLists(&lists);
    freeFilerSpecificData(&data, f);
    return s;
}

TEST(Soak, HostCallsMonitorRefreshesAndFaultsTogether) {
    char msg[256] = "";
    ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
    kestro_tls_set_trusted_ca(testsupport::testCerts().caFile.c_str(), nullptr);
    // Read by every handle made from here on, before any other thread runs.
    setenv("ULDARI_TIMEOUT_SEC", std::to_string(kCallTimeoutSec).c_str(), 1);

    std::vector<std::unique_ptr<System>> systems;
    systems.push_back(std::make_unique<System>(0, "seven-mode.json", "SOAK-7-HTTP", false, false));
    systems.push_back(std::make_unique<System>(1, "seven-mode.json", "SOAK-7-HTTPS", false, true));
    systems.push_back(std::make_unique<System>(2, "cluster-mode.json", "SOAK-C-HTTP", true, false));
    systems.push_back(std::make_unique<System>(3, "cluster-mode.json", "SOAK-C-HTTPS", true, true));
    for (const auto &s : systems) ASSERT_NE(s->filer, nullptr);

    setCacheReadyBlockName(("/wbemuldari-soak-" + std::to_string(getpid())).c_str());
    FilerCache_setCacheSettingNumThreads(8);
    testing_support::startCacheWith({systems[0]->filer, systems[1]->filer, systems[2]->filer, systems[3]->filer});
    FilerCache_setCacheSettingDuration(1);

    // The soak's hosts, then those that go on calling while the cache stops.
    constexpr int kReaders = 3, kUpdaters = 2, kLateReaders = 2, kLateUpdaters = 1;
    std::vector<std::unique_ptr<Progress>> progress;
    progress.push_back(std::make_unique<Progress>("main"));
    progress.push_back(std::make_unique<Progress>("faults"));
    for (int r = 0; r < kReaders; ++r) progress.push_back(std::make_unique<Progress>("reader" + std::to_string(r)));
    for (int u = 0; u < kUpdaters; ++u) progress.push_back(std::make_unique<Progress>("updater" + std::to_string(u)));
    for (int r = 0; r < kLateReaders; ++r) progress.push_back(std::make_unique<Progress>("late-reader" + std::to_string(r)));
    for (int u = 0; u < kLateUpdaters; ++u) progress.push_back(std::make_unique<Progress>("late-updater" + std::to_string(u)));
    Progress &main = *progress[0];
    Watchdog watchdog(progress, kStallLimitMs);

    main.at("waiting for the first builds");
    waitForEntries(systems, [](const EntryState &e) { return e.cached; });
    main.stepDone();

    Problems problems;
    std::vector<std::unique_ptr<Host>> hosts;
    for (int t = 0; t < kReaders + kUpdaters; ++t)
        hosts.push_back(std::make_unique<Host>(*progress[2 + t], problems, 100 + t, systems));
    std::atomic<bool> stop{false};
    uint64_t faults = 0;
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> threads = startHosts(hosts, kReaders, systems, stop);
    threads.emplace_back([&] { faults = injectFaults(systems, *progress[1], stop); });
    const int seconds = soakSeconds();
    for (int s = 0; s < seconds; ++s) {
        main.at("soaking");
        std::this_thread::sleep_for(1s);
        main.stepDone();
    }
    main.at("joining the threads");
    stop.store(true);
    for (auto &t : threads) t.join();
    const double soaked = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    uint64_t operations = 0;
    for (const auto &h : hosts) operations += h->calls;
    hosts.clear();

    // The storm over, one clean refresh of each system gives what a full
    // build of it gives.
    main.at("clearing the faults");
    for (const auto &s : systems) s->sim->clearFaults();
    // A delayed request whose caller gave up still changes the model when
    // its delay ends; the clean refreshes start after the last of them.
    main.at("waiting for delayed requests");
    for (const auto &s : systems)
        while (s->sim->openConnections() != 0) std::this_thread::sleep_for(5ms);
    const int64_t cleared = wallSeconds();
    main.at("waiting for clean refreshes");
    waitForEntries(systems, [&](const EntryState &e) { return e.found && e.cached && e.buildStart > cleared; });
    main.at("comparing with fresh builds");
    for (const auto &s : systems) {
        provisioning_test::Summary cached = cachedSummary(s->filer);
        EXPECT_FALSE(cached.volumes.empty()) << s->id;
        EXPECT_EQ(cached, builtSummary(s->filer)) << s->id;
    }

    // The host unloads under load: the cache stops while host threads still
    // call. The stop waits for them to let go of the entries, and from then
    // on their calls get the cache's own refusal, never anything worse.
    main.at("stopping the cache under load");
    std::atomic<bool> cacheStopping{false}, lateStop{false};
    for (int t = 0; t < kLateReaders + kLateUpdaters; ++t) {
        hosts.push_back(std::make_unique<Host>(*progress[2 + kReaders + kUpdaters + t], problems, 200 + t, systems));
        hosts.back()->cacheStopping = &cacheStopping;
    }
    threads = startHosts(hosts, kLateReaders, systems, lateStop);
    std::this_thread::sleep_for(300ms);
    cacheStopping.store(true);
    stopFilerCache();
    waitForCacheRefreshThreads();
    std::this_thread::sleep_for(200ms);
    main.at("joining the late threads");
    lateStop.store(true);
    // Their calls do not count as the soak's operations: most are refusals.
    for (auto &t : threads) t.join();
    hosts.clear();
    main.finish();
    setCacheReadyBlockName(nullptr);
    unsetenv("ULDARI_TIMEOUT_SEC");

    EXPECT_EQ(problems.count(), 0u) << problems.report();
    EXPECT_GT(operations, 0u);
    EXPECT_GT(faults, 0u);
    RecordProperty("operations", std::to_string(operations));
    RecordProperty("systems", std::to_string(systems.size()));
    RecordProperty("faults", std::to_string(faults));
    char secondsText[32];
    snprintf(secondsText, sizeof secondsText, "%.1f", soaked);
    RecordProperty("seconds", secondsText);
}

// A thread stuck in a step fails the run with where every thread was,
// instead of hanging it.
TEST(Soak, WatchdogEndsARunWhoseThreadIsStuck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<std::unique_ptr<Progress>> threads;
            threads.push_back(std::make_unique<Progress>("busy"));
            threads.push_back(std::make_unique<Progress>("stuck"));
            threads.push_back(std::make_unique<Progress>("finished"));
            threads[1]->at("waiting for a lock", 2);
            threads[2]->finish();
            Watchdog watchdog(threads, 300);
            for (int i = 0; i < 100; ++i) {
                threads[0]->stepDone();
                std::this_thread::sleep_for(50ms);
            }
        },
        ::testing::ExitedWithCode(1), "thread stuck made no progress for 300 ms(.|\n)*stuck +waiting for a lock +system  2");
}

}  // namespace
}  // namespace reliability
