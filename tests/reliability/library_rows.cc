// The allocation-failure rows of the families above the transports: each
// inventory reader over vrexsim (both families where the reader differs), one
// full build of a cache entry, the cache updates, provisioning and the crash
// reporting; the worker pool runs inside the 7-Mode volume and LUN readers,
// build and update, whose per-object calls it makes, and once directly over the
// LUN list. A reader's result is reduced to the keys of
// its records; the first run with nothing failing gives the reference, and a
// later run that passes must give exactly that, so a reader that swallows a
// lack of memory and hands out part of its records as a success is caught.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/device_nodes.h"
#include "cache/entries.h"
#include "cache/monitor.h"
#include "foundation/crash.h"
#include "invoke/bundles.h"
#include "invoke/vrexinfo.h"
#include "reliability/sweep_env.h"
#include "reliability/sweep_rows.h"
#include "support/test_certs.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/blast.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/disks.h"
#include "wbemuldari/filesystems.h"
#include "wbemuldari/igroups.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/mirrors.h"
#include "wbemuldari/perf.h"
#include "wbemuldari/pool.h"
#include "wbemuldari/ports.h"
#include "wbemuldari/provisioning.h"
#include "wbemuldari/qtrees.h"
#include "wbemuldari/quota_switch.h"
#include "wbemuldari/quotas.h"
#include "wbemuldari/shares.h"
#include "wbemuldari/snapshot_removal.h"
#include "wbemuldari/snapshots.h"
#include "wbemuldari/sysinfo_records.h"
#include "wbemuldari/system.h"
#include "wbemuldari/volumes.h"

namespace reliability {
namespace {

using Keys = std::vector<std::string>;

std::string str(const char *s) { return s ? s : "(null)"; }

template <class T, class K>
Keys keysOf(WSIList *list, K key) {
    Keys k;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p))
        k.push_back(key(static_cast<const T *>(WSIList_getElement(p))));
    return k;
}

// A list of records freed one by one with their own function.
template <class T, void (*Free)(T *)>
void freeEach(WSIList *list) {
    WSIList_free(list, [](void *r) { Free(static_cast<T *>(r)); });
}

// A new list for a reader to append to; a lack of memory goes to the status.
WSIList *newList(ULDARStatus *st) {
    WSIList *l = WSIList_new();
    if (!l) setULDARStatusMemory(st);
    return l;
}

// One run of a call: it fills the keys of what it read (or, for a change, of
// the state it left) and returns false when it gave no result at all.
using Read = std::function<bool(ULDARStatus *, Keys *)>;

// Judges a run: a failure in the status (whatever was read before it, which
// the readers document as kept); no result; or the reference keys, exactly.
Outcome judgeKeys(ULDARStatus *st, bool got, const Keys &keys, std::optional<Keys> &reference) {
    if (checkStatus(st)) return statusOutcome(st);
    clearULDARStatus(st);
    if (!got) return Outcome::null();
    if (!reference) {
        if (keys.empty()) return Outcome::failed("read nothing");
        reference = keys;
    }
    if (keys == *reference) return Outcome::complete();
    if (getenv("WBEMULDARI_SWEEP_OUTCOMES")) {
        for (const std::string &key : keys)
            if (std::find(reference->begin(), reference->end(), key) == reference->end()) printf("    + %s\n", key.c_str());
        for (const std::string &key : *reference)
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) printf("    - %s\n", key.c_str());
    }
    return Outcome::failed("half-filled: " + std::to_string(keys.size()) + " records where there are " +
                           std::to_string(reference->size()));
}

Family row(const char *name, const char *subsystem, const char *what, Read read, bool nullAllowed = false,
           bool everyPointQuick = true, bool realWaits = false) {
    auto reference = std::make_shared<std::optional<Keys>>();
    auto call = [read, reference](const Arm &arm) {
        ULDARStatus st{1, nullptr};
        Keys keys;
        arm();
        bool got = read(&st, &keys);
        arm.done();
        return judgeKeys(&st, got, keys, *reference);
    };
    Family f{name, call, {}, nullAllowed, subsystem, what};
    f.memoryWords = true;
    f.everyPointQuick = everyPointQuick;
    f.realWaits = realWaits;
    return f;
}

constexpr const char *kReaders = "inventory readers";

Filer *seven() { return Sim::seven().filer(); }
Filer *cluster() { return Sim::cluster().filer(); }

// Device lists standing for a cache entry that knows only its root volume,
// as the cluster-mode listings need it.
FilerDeviceLists rootOnly(const char *rootVolume) {
    FilerDeviceLists l{};
    l.rootVolumeName = const_cast<char *>(rootVolume);
    return l;
}


// --- system information -----------------------------------------------------
Read systemInfo(Filer *(*filer)()) {
    return [filer](ULDARStatus *st, Keys *k) {
        ULDARSysInfo *i = getULDARSysInfoVREX(filer(), st);
        if (!i) return false;
        *k = {str(i->systemModel), str(i->systemId), str(i->systemRevision), str(i->systemName),
              str(i->serialNumber), str(i->hostName), str(i->productType)};
        freeULDARSysInfo(i);
        return true;
    };
}

// --- the 7-Mode readers over the reply bundle an update gathers ------------
template <class F>
bool withBundle(FilerVREXInfoConstructor make, const char *name, ULDARStatus *st, F read) {
    Filer *f = seven();
    FilerVREXInfo *b = make(f, f->serverInfo, name, st);
    if (!b) return checkStatus(st) != 0;
    bool got = read(b);
    freeFilerVREXInfo(b);
    return got;
}

bool aggregatesSeven(ULDARStatus *st, Keys *k) {
    return withBundle(newFilerVREXInfoForAggregate, "aggr1", st, [&](FilerVREXInfo *b) {
        if (checkStatus(st)) return true;
        AggregateInfo *a = getAggregateInfoVREX(b->aggregates.reply, "aggr1", nullptr, st);
        if (!a) return checkStatus(st) != 0;
        *k = {str(a->name), str(a->uuid), std::to_string(a->isRAID4), std::to_string(a->isRAID0)};
        freeAggregate(a);
        return true;
    });
}

// A valid device node standing for the cached object the readers look under.
DeviceNode nodeOf(int kind, char *name, void *record) {
    DeviceNode node{};
    node.kind = kind;
    node.name = name;
    node.record = record;
    node.valid = 1;
    return node;
}

// The 7-Mode volume reader's records of vol1 (in aggr1) from its bundle, into out.
void readSevenVol1(FilerVREXInfo *b, WSIList *out, ULDARStatus *st) {
    AggregateInfo aggregate{};
    aggregate.name = const_cast<char *>("aggr1");
    DeviceNode node = nodeOf(DEVICE_KIND_AGGREGATE, aggregate.name, &aggregate);
    getVolumeInfoVREX(b, "vol1", &node, out, st);
}

bool volumesSeven(ULDARStatus *st, Keys *k) {
    return withBundle(newFilerVREXInfoForVolume, "vol1", st, [&](FilerVREXInfo *b) {
        if (checkStatus(st)) return true;
        WSIList *out = newList(st);
        if (!out) return true;
        readSevenVol1(b, out, st);
        *k = keysOf<VolumeInfo>(out, [](const VolumeInfo *v) {
            return str(v->name) + " in " + str(v->aggregateName) + ", " +
                   std::to_string(WSIList_getLength(v->snapshots)) + " snapshots";
        });
        freeVolumeInfo(out);
        return true;
    });
}

// The LUNs of vol1 from the bundle of every LUN, as the full build gathers it
// (the list, its statistics and, since the sample's list lacks the per-LUN
// details, the per-LUN run on the pool). A bundle of one path would hold one
// LUN only. The volume record is the volume reader's, read once outside the
// sweep.
bool lunsSeven(ULDARStatus *st, Keys *k) {
    static VolumeInfo *vol1 = [] {
        ULDARStatus s{1, nullptr};
        VolumeInfo *v = nullptr;
        withBundle(newFilerVREXInfoForVolume, "vol1", &s, [&](FilerVREXInfo *b) {
            WSIList *out = WSIList_new();
            if (!checkStatus(&s)) readSevenVol1(b, out, &s);
            if (!checkStatus(&s) && WSIList_getLength(out) == 1)
                v = copyVolumeInfo(static_cast<VolumeInfo *>(WSIList_getElement(WSIList_getFirst(out))));
            freeVolumeInfo(out);
            return true;
        });
        clearULDARStatus(&s);
        return v;
    }();
    if (!vol1) {
        setULDARStatus(st, 0, "no volume vol1 to read the LUNs of");
        return true;
    }
    return withBundle(newFilerVREXInfoForLun, nullptr, st, [&](FilerVREXInfo *b) {
        if (checkStatus(st)) return true;
        DeviceNode node = nodeOf(DEVICE_KIND_VOLUME, vol1->name, vol1);
        WSIList *out = newList(st);
        if (!out) return true;
        getLunInfoVREX(b, nullptr, &node, out, st);
        *k = keysOf<LunInfo>(out, [](const LunInfo *l) {
            return str(l->path) + " " + str(l->serialNumber) + " reserved " +
                   std::to_string(l->spaceReservationEnabled) + " used " + std::to_string(l->sizeUsed) +
                   " block " + std::to_string(l->blockSize);
        });
        freeLunInfo(out);
        return true;
    });
}

bool disksSeven(ULDARStatus *st, Keys *k) {
    return withBundle(newFilerVREXInfoForDisks, nullptr, st, [&](FilerVREXInfo *b) {
        if (checkStatus(st)) return true;
        WSIList *out = newList(st);
        if (!out) return true;
        getDiskInfoVREX(b->disks.reply, nullptr, out, st);
        *k = keysOf<DiskInfo>(out, [](const DiskInfo *d) { return str(d->name) + " " + str(d->raidState); });
        freeDiskInfo(out);
        return true;
    });
}

bool igroupsSeven(ULDARStatus *st, Keys *k) {
    return withBundle(newFilerVREXInfoForIGroup, "ig_esx", st, [&](FilerVREXInfo *b) {
        if (checkStatus(st)) return true;
        IGroupInfo *g = getIGroupInfoVREX(seven(), b->igroups.reply, b->igroupBulk, "ig_esx", st);
        if (!g) return checkStatus(st) != 0;
        *k = {str(g->name), str(g->osType), str(g->groupType), std::to_string(WSIList_getLength(g->initiators))};
        freeIGroup(g);
        return true;
    });
}

// A direct run of the worker pool over the system's LUN list (the reply of
// "lun-list-info", whose LUNs it names by "path"), fetched once outside the
// sweep: each LUN's reservation state, serial number and occupied size. The
// results come in the order the workers finished them, so the keys are sorted.
bool workerPool(ULDARStatus *st, Keys *k) {
    static FilerVREXInfo *listing = [] {
        ULDARStatus s{1, nullptr};
        FilerVREXInfo *b = newFilerVREXInfoForLun(seven(), seven()->serverInfo, nullptr, &s);
        clearULDARStatus(&s);
        return b;
    }();
    if (!listing) {
        setULDARStatus(st, 0, "no LUN list to run the pool over");
        return true;
    }
    WSIList *results = VREXBlast_LUNData(seven(), listing->luns.reply, 4, nullptr, st);
    if (!results) return checkStatus(st) != 0;
    *k = keysOf<VREXBlastResult>(results, [](const VREXBlastResult *r) {
        return str(r->name) + " " + VREXBlast_getLUNSerialNumber(r) + " reserved " +
               std::to_string(VREXBlast_getReservationInfoEnabled(r)) + " occupied " +
               std::to_string(VREXBlast_getLUNOccupiedSize(r));
    });
    std::sort(k->begin(), k->end());
    VREXBlast_free(results);
    return true;
}

// --- readers that ask the storage system themselves -------------------------
bool volumesCluster(ULDARStatus *st, Keys *k) {
    WSIList *out = newList(st);
    if (!out) return true;
    getVolumeIterVREXCMode(cluster(), cluster()->serverInfo, nullptr, out, st);
    *k = keysOf<VolumeInfo>(out, [](const VolumeInfo *v) { return str(v->name) + " in " + str(v->aggregateName); });
    freeVolumeInfo(out);
    return true;
}

Read shares(Filer *(*filer)(), const char *rootVolume) {
    return [=](ULDARStatus *st, Keys *k) {
        FilerDeviceLists lists = rootOnly(rootVolume);
        WSIList *l = getShareInfosVREX(filer(), nullptr, &lists, st);
        if (!l) return false;
        *k = keysOf<ShareInfo>(l, [](const ShareInfo *s) {
            return std::to_string(s->protocol) + " " + str(s->name) + " " + str(s->path) + " " +
                   std::to_string(WSIList_getLength(s->acls)) + " ACLs";
        });
        freeEach<ShareInfo, freeShareInfo>(l);
        return true;
    };
}

bool quotasCluster(ULDARStatus *st, Keys *k) {
    FilerDeviceLists lists = rootOnly("vs1_root");
    WSIList *l = getQuotaInfosVREX(cluster(), "/vol/vol1", &lists, st);
    if (!l) return false;
    *k = keysOf<QuotaInfo>(l, [](const QuotaInfo *q) {
        return str(q->target) + " " + str(q->volume) + " " + str(q->tree) + " " + str(q->diskLimit);
    });
    freeEach<QuotaInfo, freeQuotaInfo>(l);
    return true;
}

bool snapshotsCluster(ULDARStatus *st, Keys *k) {
    WSIList *l = getSnapshotInfoVREXCMode(cluster(), nullptr, nullptr, st);
    if (!l) return false;
    *k = keysOf<SnapshotInfo>(l, [](const SnapshotInfo *s) { return str(s->name); });
    freeSnapshotInfoList(l);
    return true;
}

bool fileSystemsCluster(ULDARStatus *st, Keys *k) {
    // The volume record is the listing's, read once outside the sweep.
    static VolumeInfo *vol1 = [] {
        ULDARStatus s{1, nullptr};
        WSIList *out = WSIList_new();
        getVolumeIterVREXCMode(cluster(), cluster()->serverInfo, "vol1", out, &s);
        clearULDARStatus(&s);
        VolumeInfo *v = WSIList_getLength(out) == 1 ? copyVolumeInfo(static_cast<VolumeInfo *>(WSIList_getElement(WSIList_getFirst(out)))) : nullptr;
        freeVolumeInfo(out);
        return v;
    }();
    if (!vol1) {
        setULDARStatus(st, 0, "no volume vol1 to read the file systems of");
        return true;
    }
    WSIList *l = getLocalFSInfoVREX(cluster(), vol1, nullptr, st);
    if (!l) return false;
    *k = keysOf<LocalFSInfo>(l, [](const LocalFSInfo *f) { return str(f->absolutePath) + " " + str(f->mountPath); });
    freeEach<LocalFSInfo, freeLocalFSInfo>(l);
    return true;
}

Read qtrees(Filer *(*filer)()) {
    return [=](ULDARStatus *st, Keys *k) {
        WSIList *out = newList(st);
        if (!out) return true;
        getQTreeInfo(st, filer(), nullptr, out);
        *k = keysOf<QTreeInfo>(out, [](const QTreeInfo *q) {
            return std::to_string(q->id) + " " + str(q->qtree) + " " + str(q->securityStyle);
        });
        freeQTreeInfo(out);
        return true;
    };
}

bool lunsCluster(ULDARStatus *st, Keys *k) {
    FilerDeviceLists lists = rootOnly("vs1_root");
    WSIList *l = getLunInfoVREXCMode(cluster(), nullptr, &lists, st);
    if (!l) return false;
    *k = keysOf<LunInfo>(l, [](const LunInfo *l) { return str(l->path) + " " + str(l->serialNumber); });
    freeLunInfo(l);
    return true;
}

Read ipInterfaces(Filer *(*filer)()) {
    return [=](ULDARStatus *st, Keys *k) {
        WSIList *l = getIPInfoVREX(st, filer());
        if (!l) return false;
        *k = keysOf<IPInfo>(l, [](const IPInfo *i) { return str(i->interfaceName) + " " + str(i->address); });
        freeEach<IPInfo, freeIPInfo>(l);
        return true;
    };
}

Read fcPorts(WSIList *(*read)(Filer *, ULDARStatus *), Filer *(*filer)()) {
    return [=](ULDARStatus *st, Keys *k) {
        WSIList *l = read(filer(), st);
        if (!l) return false;
        *k = keysOf<FCTPInfo>(l, [](const FCTPInfo *p) {
            return str(p->interfaceName) + " " + str(p->nodeName) + " " + std::to_string(p->portAddress);
        });
        freeEach<FCTPInfo, freeFCTPInfo>(l);
        return true;
    };
}

Read iscsiPorts(WSIList *(*read)(Filer *, ULDARStatus *), Filer *(*filer)()) {
    return [=](ULDARStatus *st, Keys *k) {
        WSIList *l = read(filer(), st);
        if (!l) return false;
        *k = keysOf<ISCSIProtEndPt>(l, [](const ISCSIProtEndPt *e) {
            return str(e->interfaceName) + " " + str(e->ipAddress) + " " + std::to_string(e->portalGroupTag);
        });
        freeEach<ISCSIProtEndPt, freeISCSIProtEndPt>(l);
        return true;
    };
}

Read perfCounter(Filer *(*filer)()) {
    return [=](ULDARStatus *st, Keys *k) {
        uint64_t sum = 0, stamp = 0;
        if (!perfGetCounter(filer(), "aggregate", "total_transfers", &sum, &stamp, st)) return checkStatus(st) != 0;
        *k = {std::to_string(sum), std::to_string(stamp)};
        return true;
    };
}

bool mirrorsSeven(ULDARStatus *st, Keys *k) {
    WSIList *l = newList(st);
    if (!l) return true;
    getReplicorInfo(nullptr, st, seven(), l);
    *k = keysOf<ReplicorInfo>(l, [](const ReplicorInfo *r) {
        return str(r->sourceLocation) + " > " + str(r->destinationLocation) + " " + str(r->state);
    });
    WSIList *v = checkStatus(st) ? nullptr : newList(st);
    if (v) {
        getVUnitInfo(st, seven(), nullptr, v);
        for (const std::string &name : keysOf<VUnitInfo>(v, [](const VUnitInfo *u) { return str(u->name); }))
            k->push_back("vunit " + name);
    }
    freeReplicorInfo(l);
    freeVUnitInfo(v);
    return true;
}

// --- the cache ---------------------------------------------------------------
// The quota nodes ("9 <target> < <volume>") of a cluster-mode volume whose
// quotas are off on the system: the build switches each volume's quotas off
// and on before it reads the report, and when switching them on fails (here
// for lack of memory) they stay off and the report rightly lists none.
bool quotasOffOnSystem(const std::string &key) {
    if (!key.starts_with("9 ")) return false;
    const std::string volume = key.substr(key.rfind(" < ") + 3);
    bool off = false;
    Sim::cluster().server().withModel([&](nlohmann::json &m) {
        if (nlohmann::json *v = findByName(m["volumes"], volume)) off = v->value("quota", "") != "on";
    });
    return off;
}

// One full build of an entry for the system, as a refresh makes it. An entry
// the probe could not reach stays unbuilt, which a refresh never swaps in. A
// built one must be whole by its family's rules: the 7-Mode build clears an
// error after its reply bundle and keeps the levels it built, and in both
// families the iSCSI node name's error is cleared and a volume's file
// systems are read by jobs that always succeed (their failure is posted), so
// that volume then has neither file systems nor shares; and quotas left off
// on the system have no nodes. Such a tree counts as the whole one; any other
// difference is a part passed off as the whole.
Read cacheBuild(Filer *(*filer)(), bool keepsLevels) {
    auto whole = std::make_shared<std::optional<Keys>>();
    return [=](ULDARStatus *st, Keys *k) {
        startCacheOnce();
        CachedFilerEntry *e = createCachedFilerEntry(st, filer(), 1);
        if (!e) return false;
        bool built = e->cached == 1;
        if (built) *k = treeKeys(&e->deviceLists);
        freeCachedFilerEntry(e);
        if (!built || checkStatus(st)) return built;
        if (!*whole) *whole = *k;
        if (builtByItsRules(**whole, *k, keepsLevels, {DEVICE_KIND_LOCAL_FS, DEVICE_KIND_SHARE}, quotasOffOnSystem)) *k = **whole;
        return true;
    };
}

// The tree of the system's entry in the running cache, built there once; and
// whether the entry is marked due (a change that failed part-way marks it, so
// that the monitor rebuilds it whole).
Keys cachedTree(Filer *filer, bool *due) {
    ULDARStatus st{1, nullptr};
    CachedFilerEntry *e = FilerCache_lockEntry(filer, &st);
    Keys k;
    if (e) {
        k = treeKeys(&e->deviceLists);
        *due = e->lastRefresh == 0;
        FilerCache_releaseEntry();
    }
    clearULDARStatus(&st);
    return k;
}

// The entries the cache holds for the system.
int entriesOf(const Filer *filer) {
    ULDARStatus st{1, nullptr};
    int n = 0;
    if (WSIList *entries = lockCachedFilers(&st)) {
        for (WSIList *p = WSIList_getFirst(entries); p; p = WSIList_getNext(p)) {
            auto *e = static_cast<CachedFilerEntry *>(WSIList_getElement(p));
            n += e->filer && strcasecmp(e->filer->systemId, filer->systemId) == 0;
        }
        FilerCache_releaseEntry();
    }
    clearULDARStatus(&st);
    return n;
}

// Before each run of an update row: the system's entry is built, and whole.
// An update that failed part-way marked the entry due, and the monitor would
// rebuild it; so does the row, also after an open finding left it otherwise.
void ensureCached(Filer *filer) {
    static std::map<std::string, Keys> first;
    startCacheOnce();
    bool due = false;
    Keys tree = cachedTree(filer, &due);
    auto known = first.find(filer->systemId);
    if (tree.size() > 2 && !due && (known == first.end() || known->second == tree)) {
        if (known == first.end()) first[filer->systemId] = tree;
        return;
    }
    ULDARStatus st{1, nullptr};
    FilerCache_deleteEntry(filer, &st);
    clearULDARStatus(&st);
    FilerCache_addEntry(filer, 1, &st);
    if (checkStatus(&st)) ADD_FAILURE() << str(st.message);
    clearULDARStatus(&st);
    // One entry per system: a build that asks the cache about its own system
    // must not leave a second, unbuilt one beside it.
    EXPECT_EQ(entriesOf(filer), 1) << filer->systemId;
    if (known == first.end()) first[filer->systemId] = cachedTree(filer, &due);
}

// A cache update of an object that did not change on the system: it passes
// with the tree as it was. One that fails leaves the tree as it was too, or
// marks the entry due, so that the monitor rebuilds it whole; any other tree
// after a failure turns the failure into one that names it.
Read cacheUpdate(Filer *(*filer)(), void (*update)(Filer *, const char *, ULDARStatus *), const char *object) {
    auto before = std::make_shared<std::optional<Keys>>();
    return [=](ULDARStatus *st, Keys *k) {
        Filer *f = filer();
        bool due = false;
        if (!*before) *before = cachedTree(f, &due);
        update(f, object, st);
        *k = cachedTree(f, &due);
        if (checkStatus(st) && !due && *k != **before) {
            clearULDARStatus(st);
            setULDARStatus(st, 0, "a failed update left the tree changed and the entry not due");
        }
        return true;
    };
}

// --- provisioning ------------------------------------------------------------
// What the system holds of one volume: whether it exists, and its size field.
Keys volumeOnSystem(Sim &sim, const char *name) {
    Keys k;
    sim.server().withModel([&](nlohmann::json &m) {
        if (nlohmann::json *v = findByName(m["volumes"], name))
            k = {name, v->contains("size") ? (*v)["size"].dump() : (*v)["size-total"].dump()};
    });
    return k;
}

template <Sim &(*S)()>
Family volumeCreate(const char *name) {
    Family f = row(name, "provisioning", "createFlexibleVolume of a new 20 MB volume, then the system's volume",
                   [](ULDARStatus *st, Keys *k) {
                       createFlexibleVolume(S().filer(), "sweep_new", 20u << 20, "aggr1", "none", st);
                       *k = checkStatus(st) ? Keys{} : volumeOnSystem(S(), "sweep_new");
                       return true;
                   });
    // The volume goes again after each run, outside the sweep.
    auto call = f.call;
    f.call = [call](const Arm &arm) {
        Outcome o = call(arm);
        dropVolume(S(), "sweep_new");
        ULDARStatus st{1, nullptr};
        FilerCache_deleteVolume(S().filer(), "sweep_new", &st);
        clearULDARStatus(&st);
        return o;
    };
    return f;
}

// A snapshot put on the system before each run, deleted by the call.
bool snapshotDelete(ULDARStatus *st, Keys *k) {
    deleteSnapshot(cluster(), "vol2", "sweep_snap", st);
    bool present = false;
    Sim::cluster().server().withModel([&](nlohmann::json &m) {
        if (nlohmann::json *v = findByName(m["volumes"], "vol2"))
            present = findByName((*v)["snapshots"], "sweep_snap") != nullptr;
    });
    *k = {present ? "still there" : "deleted"};
    return true;
}

void putSnapshot() {
    Sim::cluster().server().withModel([](nlohmann::json &m) {
        nlohmann::json *v = findByName(m["volumes"], "vol2");
        if (v && !findByName((*v)["snapshots"], "sweep_snap"))
            (*v)["snapshots"].push_back({{"name", "sweep_snap"}, {"access-time", 1768200000}, {"busy", false},
                                         {"dependency", ""}, {"total", 1024}, {"cumulative-total", 1024}});
    });
}

bool quotaSwitch(ULDARStatus *st, Keys *k) {
    turnQuotaOffAndOn(cluster(), "vol1", st);
    *k = {"switched"};
    return true;
}

// --- crash reporting: preparing the handler, listing the dumps ---------------
bool crashReporting(ULDARStatus *st, Keys *k) {
    static const std::string dir = [] {
        std::string d = testsupport::makeTempDir("alloc-crash");
        for (const char *n : {"a.dmp", "b.dmp", "c.dmp"}) std::ofstream(d + "/" + n) << "x";
        return d;
    }();
    if (!wsi::installCrashHandler()) setULDARStatus(st, 0, "crash handler not installed");
    WSIList *found = findFilesInDirectory(dir.c_str(), "*.dmp");
    wsi::removeCrashHandler();
    if (!found) return false;
    *k = keysOf<char>(found, [](const char *n) { return std::string(n); });
    std::sort(k->begin(), k->end());
    WSIList_free(found, wsifree);
    return true;
}

// A row with an open finding (see Family::openFinding).
[[maybe_unused]] Family open(Family f, const char *finding) {
    f.openFinding = finding;
    return f;
}

// A row that also takes these failure texts: those a step reports when the
// step before it lost its lack of memory without a word, so that the call
// fails all the same, in other words.
Family alsoTaking(Family f, std::initializer_list<const char *> texts) {
    for (const char *t : texts) f.memoryFailures.insert(std::string(t) + " (errno 0)");
    return f;
}

constexpr const char *kArrayTagLost = "VREX Blaster: Failed to identify element array tag ";
constexpr const char *kPoolLost = "VREX Blaster: WorkerThreadPool creation failed";

}  // namespace

std::vector<Family> libraryFamilies() {
    auto cached = [](Family f, Filer *(*filer)()) {
        f.realWaits = true;
        auto call = f.call;
        f.call = [call, filer](const Arm &arm) {
            ensureCached(filer());
            return call(arm);
        };
        return f;
    };
    Family snapshot = row("snapshot_delete_cluster", "provisioning", "deleteSnapshot of a snapshot put there first",
                          snapshotDelete);
    auto snapshotCall = snapshot.call;
    snapshot.call = [snapshotCall](const Arm &arm) {
        putSnapshot();
        return snapshotCall(arm);
    };
    std::vector<Family> rows = {
        row("system_info_seven", kReaders, "getULDARSysInfoVREX (7-Mode)", systemInfo(seven)),
        row("system_info_cluster", kReaders, "getULDARSysInfoVREX (cluster mode)", systemInfo(cluster)),
        row("aggregates_seven", kReaders, "aggregate bundle and getAggregateInfoVREX of aggr1 (7-Mode)",
            aggregatesSeven),
        alsoTaking(row("volumes_seven", kReaders,
                       "volume bundle (with its per-volume run on the worker pool) and getVolumeInfoVREX of vol1 "
                       "with its snapshots (7-Mode)",
                       volumesSeven, false, true, true),
                   {kArrayTagLost, kPoolLost}),
        alsoTaking(row("luns_seven", kReaders,
                       "LUN bundle of every LUN (with its per-LUN run on the worker pool) and getLunInfoVREX of "
                       "vol1 (7-Mode)",
                       lunsSeven, false, true, true),
                   {kArrayTagLost, kPoolLost}),
        alsoTaking(row("worker_pool", "worker pool",
                       "VREXBlast_LUNData over the LUN list: reservation, serial number, occupied size (7-Mode)",
                       workerPool, false, true, true),
                   {kArrayTagLost, kPoolLost}),
        row("volumes_cluster", kReaders, "getVolumeIterVREXCMode of every volume", volumesCluster),
        alsoTaking(row("shares_seven", kReaders, "getShareInfosVREX: CIFS shares with access lists, NFS exports (7-Mode)",
                       shares(seven, "vol0")),
                   // An iteration page whose reply was lost is not asked for
                   // again (the system has moved on): the step fails in its
                   // own words.
                   {"Failed to cifs-share-acl-list-iter-next API", "Failed to cifs-share-acl-list-iter-end API",
                    "Failed to locate access-rights iter"}),
        row("shares_cluster", kReaders, "getShareInfosVREX: CIFS shares with access lists (cluster mode)",
            shares(cluster, "vs1_root")),
        row("quotas_cluster", kReaders, "getQuotaInfosVREX of /vol/vol1", quotasCluster),
        row("snapshots_cluster", kReaders, "getSnapshotInfoVREXCMode of every volume", snapshotsCluster),
        row("filesystems_cluster", kReaders, "getLocalFSInfoVREX of vol1", fileSystemsCluster),
        row("qtrees_seven", kReaders, "getQTreeInfo of every volume (7-Mode)", qtrees(seven)),
        row("qtrees_cluster", kReaders, "getQTreeInfo of every volume (cluster mode)", qtrees(cluster)),
        row("disks_seven", kReaders, "disk bundle and getDiskInfoVREX (7-Mode)", disksSeven),
        row("igroups_seven", kReaders, "igroup bundle and getIGroupInfoVREX of ig_esx (7-Mode)", igroupsSeven),
        row("luns_cluster", kReaders, "getLunInfoVREXCMode of every LUN", lunsCluster),
        row("ip_interfaces_seven", kReaders, "getIPInfoVREX (7-Mode)", ipInterfaces(seven)),
        row("ip_interfaces_cluster", kReaders, "getIPInfoVREX (cluster mode)", ipInterfaces(cluster)),
        row("fc_ports_seven", kReaders, "getFCPInterfaceInfoVREX", fcPorts(getFCPInterfaceInfoVREX, seven)),
        row("fc_ports_cluster", kReaders, "getFCPInterfaceInfoVREXCMode", fcPorts(getFCPInterfaceInfoVREXCMode, cluster)),
        row("iscsi_ports_seven", kReaders, "getISCSIInterfaceInfoVREX", iscsiPorts(getISCSIInterfaceInfoVREX, seven)),
        row("iscsi_ports_cluster", kReaders, "getISCSIInterfaceInfoVREXCMode",
            iscsiPorts(getISCSIInterfaceInfoVREXCMode, cluster)),
        row("perf_counters_seven", kReaders, "perfGetCounter of aggregate total_transfers (7-Mode)", perfCounter(seven)),
        row("perf_counters_cluster", kReaders, "perfGetCounter of aggregate total_transfers (cluster mode)",
            perfCounter(cluster)),
        row("mirrors_seven", kReaders, "getReplicorInfo and getVUnitInfo (7-Mode)", mirrorsSeven),
        alsoTaking(row("cache_build_seven", "cache build",
                       "one full build of a 7-Mode entry (probe, per-system data, tree, bulk runs on the pool)",
                       cacheBuild(seven, true), true, false, true),
                   {kArrayTagLost, kPoolLost}),
        row("cache_build_cluster", "cache build", "one full build of a cluster-mode entry (probe, per-system data, tree)",
            cacheBuild(cluster, false), true, true, true),
        alsoTaking(cached(row("cache_update_volume_seven", "cache updates", "FilerCache_modifyVolume of vol1 (7-Mode)",
                              cacheUpdate(seven, FilerCache_modifyVolume, "vol1")),
                          seven),
                   {kArrayTagLost, kPoolLost}),
        cached(row("cache_update_volume_cluster", "cache updates", "FilerCache_modifyVolume of vol1 (cluster mode)",
                   cacheUpdate(cluster, FilerCache_modifyVolume, "vol1")),
               cluster),
        cached(row("cache_update_lun_cluster", "cache updates", "FilerCache_modifyLUN of /vol/vol1/lun0 (cluster mode)",
                   cacheUpdate(cluster, FilerCache_modifyLUN, "/vol/vol1/lun0")),
               cluster),
        cached(volumeCreate<Sim::cluster>("volume_create_cluster"), cluster),
        snapshot,
        row("quota_switch_cluster", "provisioning", "turnQuotaOffAndOn of vol1", quotaSwitch),
        row("crash_reporting", "crash reporting", "installCrashHandler, the dump listing, removeCrashHandler",
            crashReporting, true),
    };
    return rows;
}

}  // namespace reliability
