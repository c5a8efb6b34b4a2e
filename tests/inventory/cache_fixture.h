// Cache entries and device nodes filled directly by a test, standing in for
// the full build that fills them from a storage system; and the 7-Mode reply
// bundle gathered from a simulated system the way the build gathers it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/device_nodes.h"
#include "support/hand_filled_cache.h"
#include "cache/system_data.h"
#include "inventory/disk_fields.h"
#include "inventory/inventory_fixture.h"
#include "inventory/sysinfo_records.h"
#include "invoke/vrexinfo.h"
#include "wbemuldari/aggregates.h"
#include "wbemuldari/blast.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/volumes.h"

namespace inventory_test {

// The device cache running for one scope.
struct CacheRunning {
    CacheRunning() { testing_support::startHandFilledCache(); }
    ~CacheRunning() { stopFilerCache(); }
};

// The members of one parent node, for the roll-ups. Disk records are the
// fixture's own (the leading disk fields) and are taken back before the nodes go.
class MemberList {
public:
    MemberList() {
        ULDARStatus st{1, nullptr};
        setFilerDeviceListsToDefaults(&lists_, &st);
        clearULDARStatus(&st);
    }
    ~MemberList() {
        for (auto &[node, disk] : disks_) {
            if (node->valid && node->record == disk) node->record = nullptr;
            wsifree(disk->name);
            wsifree(disk->raidState);
            wsifree(disk->raidType);
            wsifree(disk);
        }
        freeFilerDeviceLists(&lists_);
    }
    MemberList(const MemberList &) = delete;
    MemberList &operator=(const MemberList &) = delete;

    // The parent's member list (empty until something is added).
    WSIList *list() { return parent(DEVICE_KIND_RAID_GROUP)->members; }

    DeviceNode *addDisk(const char *name, const char *raidState, const char *raidType, uint64_t blocks) {
        auto *d = static_cast<inv::DiskFields *>(wsicalloc(1, sizeof(inv::DiskFields)));
        d->name = wsistrdup(name);
        d->raidState = wsistrdup(raidState);
        d->raidType = wsistrdup(raidType);
        d->physicalBlocks = blocks;
        DeviceNode *n = place(d, d->name, DEVICE_KIND_DISK);
        disks_.push_back({n, d});
        return n;
    }
    // A complete member carrying a record of kind 1 (RAIDInfo) or 2 (PlexInfo).
    template <class T>
    DeviceNode *addRecord(int kind, T *record) {
        return place(record, record->name, kind);
    }
    DeviceNode *addNameOnly(const char *name, int kind = DEVICE_KIND_DISK) {
        ULDARStatus st{1, nullptr};
        DeviceNode *n = addNamedDeviceNode(name, kind, parent(deviceKindDescriptor(kind)->parentKind), &lists_, &st);
        clearULDARStatus(&st);
        return n;
    }
    // Deletes a member the way the cache removes a device.
    void remove(DeviceNode *node) {
        for (auto &[n, disk] : disks_)
            if (n == node) n->record = nullptr;
        unlinkDeviceNode(node);
        deleteDeviceNode(node);
    }

private:
    DeviceNode *parent(int kind) {
        if (!parent_) {
            ULDARStatus st{1, nullptr};
            parent_ = addNamedDeviceNode("parent", kind, nullptr, &lists_, &st);
            clearULDARStatus(&st);
        }
        return parent_;
    }
    DeviceNode *place(void *record, char *name, int kind) {
        ULDARStatus st{1, nullptr};
        DeviceNode *n = addCompleteDeviceNode(record, name, kind, parent(deviceKindDescriptor(kind)->parentKind),
                                              &lists_, &st);
        clearULDARStatus(&st);
        return n;
    }
    FilerDeviceLists lists_{};
    DeviceNode *parent_ = nullptr;
    std::vector<std::pair<DeviceNode *, inv::DiskFields *>> disks_;
};

// One storage system's cache entry, filled by the test while it holds the
// entry. The cache must be running; its stop frees what was put in.
class CachedSystem {
public:
    explicit CachedSystem(Filer *filer) : filer_(filer) {
        with([](CachedFilerEntry *) {});
    }

    template <class T>
    DeviceNode *add(int kind, T *record) {
        DeviceNode *n = nullptr;
        with([&](CachedFilerEntry *e) {
            ULDARStatus st{1, nullptr};
            n = addCompleteDeviceNode(record, record->name, kind, nullptr, &e->deviceLists, &st);
            clearULDARStatus(&st);
        });
        return n;
    }
    void addNameOnly(int kind, const char *name) {
        with([&](CachedFilerEntry *e) {
            ULDARStatus st{1, nullptr};
            addNamedDeviceNode(name, kind, nullptr, &e->deviceLists, &st);
            clearULDARStatus(&st);
        });
    }
    // A record whose node was deleted again, as a removed device leaves it.
    template <class T>
    void addDeleted(int kind, T *record) {
        DeviceNode *n = add(kind, record);
        with([&](CachedFilerEntry *) {
            unlinkDeviceNode(n);
            deleteDeviceNode(n);
        });
    }
    void setRootVolumeName(const char *name) {
        with([&](CachedFilerEntry *e) {
            wsifree(e->deviceLists.rootVolumeName);
            e->deviceLists.rootVolumeName = wsistrdup(name);
        });
    }
    void setVersion(int32_t major, int32_t minor, int32_t third, const char *text = nullptr) {
        data([&](FilerSpecificData *d) {
            d->majorVersion = major;
            d->minorVersion = minor;
            d->thirdVersion = third;
            wsifree(d->versionText);
            d->versionText = text ? wsistrdup(text) : nullptr;
        });
    }
    void setServices(int32_t fcp, int32_t iscsi, int32_t nfs) {
        data([&](FilerSpecificData *d) {
            d->fcpStatus = fcp;
            d->iscsiStatus = iscsi;
            d->nfsStatus = nfs;
        });
    }
    void setLimits(int32_t volumes, int32_t luns) {
        data([&](FilerSpecificData *d) {
            d->maxVolumes = volumes;
            d->maxLuns = luns;
        });
    }
    // A CIFS server record with this status text; NULL removes the record.
    void setCIFSStatus(const char *status) {
        data([&](FilerSpecificData *d) {
            freeCIFSServerInfo(d->cifsServerInfo);
            d->cifsServerInfo = nullptr;
            if (!status) return;
            ULDARStatus st{1, nullptr};
            d->cifsServerInfo = newCIFSServerInfo(&st);
            d->cifsServerInfo->status = wsistrdup(status);
        });
    }
    void setRAIDSizes(const std::vector<int32_t> &sizes) {
        data([&](FilerSpecificData *d) {
            for (size_t i = 0; i < 9 && i < sizes.size(); ++i) d->raidGroupSizes[i] = sizes[i];
        });
    }

private:
    template <class F>
    void with(F f) {
        ULDARStatus st{1, nullptr};
        CachedFilerEntry *e = FilerCache_lockEntry(filer_, &st);
        EXPECT_NE(e, nullptr) << (st.message ? st.message : "");
        clearULDARStatus(&st);
        if (!e) return;
        f(e);
        FilerCache_releaseEntry();
    }
    template <class F>
    void data(F f) {
        with([&](CachedFilerEntry *e) { f(FilerCache_getFilerSpecificData(e)); });
    }
    Filer *filer_;
};

// A per-system data block of the test's own.
class SpecificData {
public:
    explicit SpecificData(Filer *filer) : filer_(filer) {
        ULDARStatus st{1, nullptr};
        initFilerSpecificData(&d_, filer, &st);
        clearULDARStatus(&st);
    }
    ~SpecificData() { freeFilerSpecificData(&d_, filer_); }
    FilerSpecificData *get() { return &d_; }
    std::vector<int32_t> raidSizes() const { return {d_.raidGroupSizes, d_.raidGroupSizes + 9}; }

private:
    Filer *filer_;
    FilerSpecificData d_{};
};

// An aggregate node (in lists of its own) whose record is read from the
// system's "aggr-list-info", with the given parity disk count.
class AggregateNode {
public:
    AggregateNode(ServerInfo *server, const char *name, uint16_t parityDisks) {
        ULDARStatus st{1, nullptr};
        setFilerDeviceListsToDefaults(&lists_, &st);
        Element *req = createElement("aggr-list-info");
        addStringElement(req, "verbose", "true");
        Element *reply = invokeServerElement(server, req);
        freeElement(req);
        AggregateInfo *a = getAggregateInfoVREX(reply, name, nullptr, &st);
        freeElement(reply);
        EXPECT_NE(a, nullptr) << (st.message ? st.message : "");
        clearULDARStatus(&st);
        if (!a) return;
        a->parityDiskCount = parityDisks;
        node_ = addCompleteDeviceNode(a, a->name, DEVICE_KIND_AGGREGATE, nullptr, &lists_, &st);
        clearULDARStatus(&st);
    }
    ~AggregateNode() { freeFilerDeviceLists(&lists_); }
    DeviceNode *node() { return node_; }

private:
    FilerDeviceLists lists_{};
    DeviceNode *node_ = nullptr;
};

// The 7-Mode reply bundle of one simulated system, filled step by step.
class Bundle {
public:
    explicit Bundle(SimSystem &sys) : sys_(sys) {
        ULDARStatus st{1, nullptr};
        r_ = newFilerVREXInfo(sys.filer(), sys.server(), 1, nullptr, &st);
        clearULDARStatus(&st);
    }
    ~Bundle() { freeFilerVREXInfo(r_); }
    FilerVREXInfo *get() { return r_; }

    // "volume-list-info" for every volume.
    void loadVolumes() {
        ULDARStatus st{1, nullptr};
        Element *req = createVerboseAPI(nullptr, "volume", "volume-list-info", 1, &st);
        runAPI(req, sys_.server(), nullptr, "name", "volume-info", "volumes", &r_->volumes, &st);
        freeElement(req);
        EXPECT_EQ(checkStatus(&st), 0) << (st.message ? st.message : "");
        clearULDARStatus(&st);
    }
    void setRootVolumeName(const char *name) {
        wsifree(r_->rootVolumeName);
        r_->rootVolumeName = wsistrdup(name);
    }
    // For every listed volume its snapshot reserve and snapshot list, as the
    // per-volume bulk run fetches them; a volume where either fails gets none.
    void loadPerVolume() {
        Element *vols = getChildElement(r_->volumes.reply, "volumes");
        ElementIterator *it = createIterator(vols);
        for (Element *v; (v = getNextElement(it));) {
            const char *name = getStringElement(v, "name");
            Element *reserve = ask("snapshot-get-reserve", "volume", name);
            Element *snaps = ask("snapshot-list-info", "volume", name);
            if (checkResultStatus(reserve) == 1 && checkResultStatus(snaps) == 1)
                add(r_->volumeBulk, name, getIntElement(reserve, "percent-reserved", 0), snaps);
            else
                freeElement(snaps);
            freeElement(reserve);
        }
        releaseIterator(it);
    }
    // A per-volume result of the test's own; `snapshots` is a whole results
    // text, or NULL for none.
    void addPerVolume(const char *name, int32_t percent, const char *snapshots) {
        add(r_->volumeBulk, name, percent, snapshots ? getElemFromRawXMLInput(snapshots) : nullptr);
    }
    // The raw reserve counters of all volumes in one performance reply.
    void loadReserveInstances() {
        clearVREXResult(&r_->reserveInstances);
        r_->reserveInstances.reply = perfRequest(nullptr);
    }
    // The raw reserve counters of one volume, as a per-volume result.
    void addReservePerVolume(const char *name) { add(r_->reserveBulk, name, 0, perfRequest(name)); }

private:
    Element *ask(const char *api, const char *param, const char *value) {
        Element *req = createElement(api);
        addStringElement(req, param, value);
        Element *reply = invokeServerElement(sys_.server(), req);
        freeElement(req);
        return reply;
    }
    Element *perfRequest(const char *instance) {
        static const char *counters[] = {"wv_fsinfo_blks_total", "wv_fsinfo_blks_reserve", "wv_fsinfo_blks_used",
                                         "wv_fsinfo_blks_used_by_plane0", "wv_fsinfo_blks_blks_rsrv_holes",
                                         "wv_fsinfo_blks_blks_rsrv_overwrite", "wv_fsinfo_blks_overwrite_slider_pct",
                                         "wvblk_snap_reserve", "wv_fsinfo_blks_snap_reserve_pct"};
        Element *req = createElement("perf-object-get-instances");
        addStringElement(req, "objectname", "volume");
        if (instance) addStringElement(addChildElement(req, createElement("instances")), "instance", instance);
        Element *list = addChildElement(req, createElement("counters"));
        for (const char *c : counters) addStringElement(list, "counter", c);
        Element *reply = invokeServerElement(sys_.server(), req);
        freeElement(req);
        EXPECT_EQ(checkResultStatus(reply), 1);
        return reply;
    }
    void add(WSIList *&list, const char *name, int32_t percent, Element *reply) {
        if (!list) list = WSIList_new();
        auto *b = static_cast<VREXBlastResult *>(wsicalloc(1, sizeof(VREXBlastResult)));
        b->name = wsistrdup(name);
        b->flagOrPercent = percent;
        b->reply = reply;
        WSIList_append(list, b);
    }
    SimSystem &sys_;
    FilerVREXInfo *r_ = nullptr;
};

}  // namespace inventory_test
