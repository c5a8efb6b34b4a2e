// A simulated storage system of either family whose cache entry holds its
// aggregates, volumes and LUNs as a full build leaves them, filled by the
// test from the system's own listings; and a summary of a device tree, so
// that an updated entry can be held against a tree read afresh.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "cache/device_nodes.h"
#include "foundation/platform.h"
#include "inventory/inventory_fixture.h"
#include "invoke/vrexinfo.h"
#include "support/hand_filled_cache.h"
#include "wbemuldari/pool.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/volumes.h"
#include "wbemuldari/vrexinfo.h"

namespace provisioning_test {

using inventory_test::sampleModel;
using inventory_test::SimSystem;
using inventory_test::Status;

// Adds each record of `records` (taking it) as a node of kind under parent.
template <class Record, class Name>
void adopt(WSIList *records, int kind, DeviceNode *parent, FilerDeviceLists *lists, ULDARStatus *st, Name name) {
    while (WSIList *p = WSIList_getFirst(records)) {
        auto *r = static_cast<Record *>(WSIList_getElement(p));
        WSIList_remove(records, r);
        if (!addCompleteDeviceNode(r, name(r), kind, parent, lists, st)) ADD_FAILURE() << "node not added";
    }
    WSIList_free(records, nullptr);
}

inline std::vector<DeviceNode *> nodesOf(const FilerDeviceLists *lists, int kind) {
    std::vector<DeviceNode *> out;
    for (WSIList *p = firstValidNode(lists->devices[kind]); p; p = nextValidNode(p))
        out.push_back(static_cast<DeviceNode *>(WSIList_getElement(p)));
    return out;
}

// The aggregates, volumes and LUNs of the system, read from its listings.
inline void readTree(Filer *f, FilerDeviceLists *lists, ULDARStatus *st) {
    ServerInfo *server = f->serverInfo;
    lists->rootVolumeName = getRootVolumeNameVREX(server, st);
    if (f->filerType) {
        WSIList *volumes = WSIList_new();
        getVolumeIterVREXCMode(f, server, nullptr, volumes, st);
        adopt<VolumeInfo>(volumes, DEVICE_KIND_VOLUME, nullptr, lists, st, [](VolumeInfo *v) { return v->name; });
        WSIList *luns = getLunInfoVREXCMode(f, nullptr, lists, st);
        while (WSIList *p = WSIList_getFirst(luns)) {
            auto *l = static_cast<LunInfo *>(WSIList_getElement(p));
            WSIList_remove(luns, l);
            char *vol = getVolumeNameFromLUNPath(l->path, st);
            DeviceNode *vn = findDeviceNodeByName(vol, lists->devices[DEVICE_KIND_VOLUME]);
            wsifree(vol);
            if (vn) addVolumeInfoToLUNCMode(static_cast<VolumeInfo *>(vn->record), l, st);
            if (!vn || !addCompleteDeviceNode(l, l->path, DEVICE_KIND_LUN, vn, lists, st)) freeLun(l);
        }
        WSIList_free(luns, nullptr);
        return;
    }
    FilerVREXInfo &b = *newFilerVREXInfo(f, server, 1, nullptr, st);
    b.rootVolumeName = lists->rootVolumeName ? wsistrdup(lists->rootVolumeName) : nullptr;
    auto run = [&](const char *api, VREXResult *r, const char *elem, const char *array) {
        Element *req = createVerboseAPI(nullptr, nullptr, api, std::strcmp(api, "aggr-list-info") == 0, st);
        runAPI(req, server, nullptr, "name", elem, array, r, st);
        freeElement(req);
    };
    run("aggr-list-info", &b.aggregates, "aggr-info", "aggregates");
    run("volume-list-info", &b.volumes, "volume-info", "volumes");
    run("lun-list-info", &b.luns, "lun-info", "luns");
    run("lun-stats-list-info", &b.lunStats, "lun-stats-info", "lun-stats");
    b.lunBulk = VREXBlast_LUNData(f, b.luns.reply, 4, nullptr, st);
    ElementIterator *it = createIterator(b.aggregates.array);
    for (Element *a; it && (a = getNextElement(it));) {
        AggregateInfo *ai = getAggregateInfoVREX(b.aggregates.reply, getStringElement(a, "name"), nullptr, st);
        if (ai && !addCompleteDeviceNode(ai, ai->name, DEVICE_KIND_AGGREGATE, nullptr, lists, st)) freeAggregate(ai);
    }
    releaseIterator(it);
    for (DeviceNode *an : nodesOf(lists, DEVICE_KIND_AGGREGATE)) {
        WSIList *volumes = WSIList_new();
        getVolumeInfoVREX(&b, nullptr, an, volumes, st);
        adopt<VolumeInfo>(volumes, DEVICE_KIND_VOLUME, an, lists, st, [](VolumeInfo *v) { return v->name; });
    }
    for (DeviceNode *vn : nodesOf(lists, DEVICE_KIND_VOLUME)) {
        WSIList *luns = WSIList_new();
        getLunInfoVREX(&b, nullptr, vn, luns, st);
        adopt<LunInfo>(luns, DEVICE_KIND_LUN, vn, lists, st, [](LunInfo *l) { return l->path; });
    }
    freeFilerVREXInfo(&b);
}

// What an update must get right about the objects it touches: their figures
// and where they hang.
struct Summary {
    std::map<std::string, std::tuple<uint64_t, uint64_t, uint64_t, int>> aggregates;  // total, used, available, online
    std::map<std::string, std::tuple<uint64_t, uint64_t, uint64_t, int, std::string>> volumes;  // + parent
    std::map<std::string, std::tuple<uint64_t, std::string>> luns;  // size, parent
    bool operator==(const Summary &) const = default;
};

inline std::string parentName(const DeviceNode *n) { return n->parent && n->parent->name ? n->parent->name : ""; }

inline Summary summarize(const FilerDeviceLists *lists) {
    Summary s;
    for (DeviceNode *n : nodesOf(lists, DEVICE_KIND_AGGREGATE))
        if (auto *a = n->kind == DEVICE_KIND_AGGREGATE ? static_cast<AggregateInfo *>(n->record) : nullptr)
            s.aggregates[n->name] = {a->sizeTotal, a->sizeUsed, a->sizeAvailable, a->isOnline};
    for (DeviceNode *n : nodesOf(lists, DEVICE_KIND_VOLUME))
        if (auto *v = n->kind == DEVICE_KIND_VOLUME ? static_cast<VolumeInfo *>(n->record) : nullptr)
            s.volumes[n->name] = {v->sizeTotal, v->sizeUsed, v->sizeAvailable, v->isOnline, parentName(n)};
    for (DeviceNode *n : nodesOf(lists, DEVICE_KIND_LUN))
        if (auto *l = n->kind == DEVICE_KIND_LUN ? static_cast<LunInfo *>(n->record) : nullptr)
            s.luns[n->name] = {l->size, parentName(n)};
    return s;
}

inline void PrintTo(const Summary &s, std::ostream *os) {
    for (auto &[k, v] : s.aggregates) *os << "\n aggr " << k << " " << std::get<0>(v) << "/" << std::get<1>(v) << "/" << std::get<2>(v);
    for (auto &[k, v] : s.volumes)
        *os << "\n vol " << k << " " << std::get<0>(v) << "/" << std::get<1>(v) << "/" << std::get<2>(v) << " in "
            << std::get<4>(v);
    for (auto &[k, v] : s.luns) *os << "\n lun " << k << " " << std::get<0>(v) << " in " << std::get<1>(v);
}

// A simulated system with the cache running and its entry built by hand.
class CachedSim {
public:
    explicit CachedSim(bool cluster, nlohmann::json model = {})
        : sim_(model.is_null() ? sampleModel(cluster ? "cluster-mode.json" : "seven-mode.json") : std::move(model),
               cluster) {
        // No monitor: nothing may swap the entry the test built for a refreshed one.
        testing_support::startHandFilledCache();
        Status st;
        CachedFilerEntry *e = FilerCache_lockEntry(filer(), &st);
        EXPECT_NE(e, nullptr) << st.text();
        if (!e) return;
        readTree(filer(), &e->deviceLists, &st);
        e->cached = 1;
        e->lastRefresh = 1000;
        FilerCache_releaseEntry();
        EXPECT_FALSE(st.failed()) << st.text();
    }
    ~CachedSim() {
        // The stop's settling pause passes on the fake clock.
        wsi::ScopedFakeClock clock;
        stopFilerCache();
    }

    Filer *filer() { return sim_.filer(); }
    vrexsim::Server &sim() { return sim_.sim(); }

    // The cached tree's summary, and whether the entry is due.
    Summary cached(bool *due = nullptr) {
        Status st;
        Summary s;
        if (CachedFilerEntry *e = FilerCache_lockEntry(filer(), &st)) {
            s = summarize(&e->deviceLists);
            if (due) *due = e->lastRefresh == 0;
            FilerCache_releaseEntry();
        }
        return s;
    }
    // The tree read afresh from the system as it is now.
    Summary rebuilt() {
        Status st;
        FilerDeviceLists lists{};
        setFilerDeviceListsToDefaults(&lists, &st);
        readTree(filer(), &lists, &st);
        EXPECT_FALSE(st.failed()) << st.text();
        Summary s = summarize(&lists);
        freeFilerDeviceLists(&lists);
        return s;
    }

private:
    SimSystem sim_;
};

}  // namespace provisioning_test
