// Fuzz entry point for the inventory readers of aggregates and volumes: a
// fuzzed reply tree read as an aggregate list, as cluster-mode volume records
// and as a 7-Mode volume listing. Whatever the reply holds, a reader either
// fails with its status set or hands out complete records; a second run with
// one allocation failing must not crash or leak.
#include <stdint.h>
#include <string.h>

#include <string>

#include <wbemuldari/aggregates.h>
#include <wbemuldari/cache_entries.h>
#include <wbemuldari/volumes.h>
#include <wbemuldari/vrexinfo.h>

#include "cache/device_nodes.h"
#include "fuzz/fuzz_support.h"
#include "inventory/volumes.h"

namespace {

void checkVolumes(WSIList *out, bool complete) {
    for (WSIList *p = WSIList_getFirst(out); p; p = WSIList_getNext(p)) {
        auto *v = static_cast<VolumeInfo *>(WSIList_getElement(p));
        if (!complete) continue;
        if (!v->name || !v->uuid || !v->state || !v->raidStatus || !v->aggregateName)
            fuzz::violated("a volume record without one of its texts");
        if (!v->snapshots || !v->plexNames) fuzz::violated("a volume record without its lists");
        for (WSIList *s = WSIList_getFirst(v->snapshots); s; s = WSIList_getNext(s)) {
            auto *snap = static_cast<SnapshotInfo *>(WSIList_getElement(s));
            if (!snap->name || !snap->dependency || !snap->volumeName) fuzz::violated("an incomplete snapshot");
        }
    }
}

void run(const std::string &xml, const std::string &filter, bool complete) {
    Element *tree = getElemFromRawXMLInput(xml.c_str());
    if (!tree) return;
    const char *name = filter.empty() ? nullptr : filter.c_str();

    ULDARStatus st{1, nullptr};
    AggregateInfo *a = getAggregateInfoVREX(tree, name, nullptr, &st);
    if (complete) {
        if (!a != (checkStatus(&st) != 0)) fuzz::violated("an aggregate and a failure, or neither");
        if (a && (!a->name || !a->uuid || !a->state || !a->mirrorStatus || !a->extentStatus))
            fuzz::violated("an incomplete aggregate");
    }
    clearULDARStatus(&st);

    // Every child of "attributes-list" as a cluster-mode record.
    WSIList *out = WSIList_new();
    ElementIterator *it = createIterator(getChildElement(tree, "attributes-list"));
    for (Element *rec; it && (rec = getNextElement(it)) && !checkStatus(&st);) inv::addOneVolumeCMode(&st, rec, out);
    releaseIterator(it);
    checkVolumes(out, complete);
    freeVolumeInfo(out);
    clearULDARStatus(&st);

    // The tree as a 7-Mode volume listing under the aggregate just read.
    if (a) {
        FilerDeviceLists lists{};
        setFilerDeviceListsToDefaults(&lists, &st);
        DeviceNode *node = checkStatus(&st) ? nullptr
                                            : addCompleteDeviceNode(a, a->name, DEVICE_KIND_AGGREGATE, nullptr,
                                                                    &lists, &st);
        if (node) {
            Filer filer{};
            filer.systemId = const_cast<char *>("FUZZ");
            FilerVREXInfo bundle{};
            bundle.filer = &filer;
            bundle.volumes.reply = tree;
            out = WSIList_new();
            getVolumeInfoVREX(&bundle, name, node, out, &st);
            checkVolumes(out, complete);
            freeVolumeInfo(out);
            a = nullptr;  // the node owns it now
        }
        freeFilerDeviceLists(&lists);
        clearULDARStatus(&st);
    }
    freeAggregate(a);
    freeElement(tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    std::string filter = in.text();
    std::string xml = in.rest();
    run(xml, filter, true);
    fuzz::FailingAllocation failing(fuzz::failurePoint(data, size));
    run(xml, filter, false);
    return 0;
}
