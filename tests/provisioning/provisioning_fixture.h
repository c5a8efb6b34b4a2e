// A simulated storage system of either family whose cache entry the cache
// built in full, and a summary of a device tree, so that an updated entry can
// be held against a full build of the changed system.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "cache/build.h"
#include "cache/device_nodes.h"
#include "cache/system_data.h"
#include "foundation/platform.h"
#include "inventory/inventory_fixture.h"
#include "support/hand_filled_cache.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/volumes.h"
#include "wbemuldari/cache_update.h"

namespace provisioning_test {

using inventory_test::sampleModel;
using inventory_test::SimSystem;
using inventory_test::Status;

inline std::vector<DeviceNode *> nodesOf(const FilerDeviceLists *lists, int kind) {
    std::vector<DeviceNode *> out;
    for (WSIList *p = firstValidNode(lists->devices[kind]); p; p = nextValidNode(p))
        out.push_back(static_cast<DeviceNode *>(WSIList_getElement(p)));
    return out;
}

// What an update must get right about the objects it touches: their figures
// and where they hang.
struct Summary {
    std::map<std::string, std::tuple<uint64_t, uint64_t, uint64_t, int>> aggregates;  // total, used, available, online
    std::map<std::string, std::tuple<uint64_t, uint64_t, uint64_t, int, std::string>> volumes;  // + parent
    std::map<std::string, std::tuple<uint64_t, std::string>> luns;  // size, parent
    std::map<std::string, int> nodes[DEVICE_KIND_COUNT];             // every other kind: name -> count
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
    for (int kind : {DEVICE_KIND_LOCAL_FS, DEVICE_KIND_IGROUP, DEVICE_KIND_SHARE, DEVICE_KIND_QUOTA})
        for (DeviceNode *n : nodesOf(lists, kind))
            if (n->name) ++s.nodes[kind][std::string(n->name) + " in " + parentName(n)];
    return s;
}

inline void PrintTo(const Summary &s, std::ostream *os) {
    for (auto &[k, v] : s.aggregates) *os << "\n aggr " << k << " " << std::get<0>(v) << "/" << std::get<1>(v) << "/" << std::get<2>(v);
    for (auto &[k, v] : s.volumes)
        *os << "\n vol " << k << " " << std::get<0>(v) << "/" << std::get<1>(v) << "/" << std::get<2>(v) << " in "
            << std::get<4>(v);
    for (auto &[k, v] : s.luns) *os << "\n lun " << k << " " << std::get<0>(v) << " in " << std::get<1>(v);
    for (auto &kind : s.nodes)
        for (auto &[k, n] : kind) *os << "\n node " << k << " x" << n;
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
        FilerCache_addEntry(filer(), 1, &st);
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
    // A full build of the system as it is now.
    Summary rebuilt() {
        Status st;
        FilerDeviceLists lists{};
        FilerSpecificData data{};
        initFilerSpecificData(&data, filer(), &st);
        setFilerDeviceListsToDefaults(&lists, &st);
        buildFilerDevices(&data, &st, filer()->serverInfo, filer(), 4, nullptr, &lists);
        EXPECT_FALSE(st.failed()) << st.text();
        Summary s = summarize(&lists);
        freeFilerDeviceLists(&lists);
        freeFilerSpecificData(&data, filer());
        return s;
    }

private:
    SimSystem sim_;
};

}  // namespace provisioning_test
