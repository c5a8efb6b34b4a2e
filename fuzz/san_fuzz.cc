// Fuzz entry point for the block-storage readers: disks, LUNs, initiator
// groups and LUN maps, network, FC and iSCSI ports, in the 7-Mode and the
// cluster-mode forms, each fed the replies of the input (served_replies.h)
// as a storage system would send them. Whatever the replies hold, a reader
// either fails with its status set or hands out complete records; a second
// run with one allocation failing must not crash or leak.
#include <stdint.h>
#include <string.h>

#include <string>

#include <wbemuldari/cache_entries.h>
#include <wbemuldari/disks.h>
#include <wbemuldari/igroups.h>
#include <wbemuldari/blast.h>
#include <wbemuldari/luns.h>
#include <wbemuldari/pool.h>
#include <wbemuldari/ports.h>
#include <wbemuldari/volumes.h>
#include <wbemuldari/vrexinfo.h>

#include "dispatch/pool.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/reader_checks.h"
#include "fuzz/served_replies.h"
#include "inventory/igroups.h"
#include "inventory/volumes.h"

namespace {

using fuzz::Run;

void disks(Run &r) {
    // The 7-Mode disk listing is read from its reply tree.
    Element *reply = r.ask("disk-list-info");
    WSIList *out = WSIList_new();
    if (out) getDiskInfoVREX(reply, r.text(), out, r.status());
    fuzz::eachRecord<DiskInfo>(r, out, [](const DiskInfo *d) { return d->name; });
    freeDiskInfo(out);
    freeElement(reply);
    (void)getSparesVREX(r.filer()->serverInfo, r.status());
}

void lunsCluster(Run &r) {
    fuzz::DeviceLists lists(r);
    WSIList *luns = getLunInfoVREXCMode(r.filer(), r.text(), lists.get(), r.status());
    r.listOrFailure(luns);
    fuzz::eachRecord<LunInfo>(r, luns, [](const LunInfo *l) { return l->path && l->serialNumber && l->uuid; });
    freeLunInfo(luns);
}

void lunsSeven(Run &r) {
    // The 7-Mode LUNs come out of the system's list replies as the reply
    // bundle keeps them, one volume at a time.
    FilerVREXInfo bundle{};
    bundle.filer = r.filer();
    bundle.server = r.filer()->serverInfo;
    bundle.threadCount = 1;
    bundle.luns.reply = r.ask("lun-list-info");
    bundle.lunStats.reply = r.ask("lun-stats-list-info");
    // What the list lacks comes from a bulk run over its LUNs, one worker at a
    // time so that the replies go out in the input's order.
    if (!areRequiredLUNTagsPresent(bundle.luns.reply))
        bundle.lunBulk = VREXBlast_LUNData(r.filer(), bundle.luns.reply, 1, nullptr, r.status());
    r.clear();
    VolumeInfo *v = inv::newVolumeRecord();
    WSIList *out = WSIList_new();
    if (v && out && (v->name = wsistrdup("vol1")) && (v->uuid = wsistrdup("vol1-uuid")) &&
        (v->state = wsistrdup("online")) && (v->raidStatus = wsistrdup("raid_dp"))) {
        DeviceNode node{};
        node.kind = DEVICE_KIND_VOLUME;
        node.name = v->name;
        node.record = v;
        node.valid = 1;
        getLunInfoVREX(&bundle, r.text(), &node, out, r.status());
    }
    fuzz::eachRecord<LunInfo>(r, out, [](const LunInfo *l) { return l->path && l->serialNumber && l->uuid; });
    freeLunInfo(out);
    freeVolume(v);
    VREXBlast_free(bundle.lunBulk);
    clearVREXResult(&bundle.luns);
    clearVREXResult(&bundle.lunStats);
}

void groupsCluster(Run &r) {
    fuzz::DeviceLists lists(r);
    WSIList *groups = getIGroupInfoVREXCMode(lists.get(), r.status(), r.filer(), r.text());
    r.listOrFailure(groups);
    fuzz::eachRecord<IGroupInfo>(r, groups, [](const IGroupInfo *g) {
        return g->name && g->elementName && g->osType && g->groupType && g->initiators;
    });
    freeIGroupInfo(groups);
    r.clear();
    WSIList *maps = getMappedLUNInfoVREXCMode(lists.get(), r.status(), r.filer());
    r.listOrFailure(maps);
    fuzz::eachRecord<MappedLunInfo>(r, maps, [](const MappedLunInfo *m) { return m->path && m->groupName; });
    freeMappedLunList(maps);
}

void groupsSeven(Run &r) {
    // The group listing is a reply tree; the per-LUN map lookups go to the system.
    Element *reply = r.ask("igroup-list-info");
    Element *luns = r.ask("lun-list-info");
    WSIList *maps = VREXBlast_IGroupData(r.filer(), luns, 1, nullptr, r.status());
    r.clear();
    IGroupInfo *g = getIGroupInfoVREX(r.filer(), reply, maps, r.text(), r.status());
    r.recordOrFailure(g, g && g->name && g->elementName && g->osType && g->groupType && g->initiators);
    freeIGroup(g);
    VREXBlast_free(maps);
    freeElement(luns);
    freeElement(reply);
    r.clear();
    (void)findLunIDVREX(r.filer(), "/vol/vol1/lun0", r.text(), r.status());
}

void nodes(Run &r) {
    wsifree(getISCSINodeNameVREX(r.status(), r.filer()->serverInfo));
    r.clear();
    char *fc = getFCPNodeNameVREX(r.filer()->serverInfo, r.status());
    r.recordOrFailure(fc, fc != nullptr);
    wsifree(fc);
    r.clear();
    (void)getNodeState(r.status(), r.filer());
}

void ip(Run &r) {
    WSIList *l = getIPInfoVREX(r.status(), r.filer());
    r.listOrFailure(l);
    fuzz::eachRecord<IPInfo>(r, l, [](const IPInfo *i) { return i->interfaceName && i->address; });
    WSIList_free(l, [](void *p) { freeIPInfo(static_cast<IPInfo *>(p)); });
}

void fcp(Run &r) {
    WSIList *l = r.cluster() ? getFCPInterfaceInfoVREXCMode(r.filer(), r.status())
                             : getFCPInterfaceInfoVREX(r.filer(), r.status());
    r.listOrFailure(l);
    fuzz::eachRecord<FCTPInfo>(r, l, [](const FCTPInfo *f) { return f->interfaceName && f->portName; });
    WSIList_free(l, [](void *p) { freeFCTPInfo(static_cast<FCTPInfo *>(p)); });
}

void iscsi(Run &r) {
    // No list without a failure is an answer too: the system names no iSCSI node.
    WSIList *l = r.cluster() ? getISCSIInterfaceInfoVREXCMode(r.filer(), r.status())
                             : getISCSIInterfaceInfoVREX(r.filer(), r.status());
    // A portal without an address is listed as it came; the names make it.
    fuzz::eachRecord<ISCSIProtEndPt>(r, l, [](const ISCSIProtEndPt *e) {
        return e->interfaceName && e->nodeName && WSIList_getLength(e->interfaceNames) == 1;
    });
    WSIList_free(l, [](void *p) { freeISCSIProtEndPt(static_cast<ISCSIProtEndPt *>(p)); });
}

// Selector: the low bit is the family (1: cluster mode), the rest the reader.
constexpr fuzz::Reader kReaders[] = {
    {"disks", disks, fuzz::kSeven},
    {"luns", lunsCluster, fuzz::kCluster},
    {"igroups", groupsCluster, fuzz::kCluster},
    {"igroups", groupsSeven, fuzz::kSeven, true},
    {"nodes", nodes, fuzz::kBoth},
    {"ip", ip, fuzz::kBoth},
    {"fcp", fcp, fuzz::kBoth},
    {"iscsi", iscsi, fuzz::kBoth},
    {"luns", lunsSeven, fuzz::kSeven, true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::runReaders(kReaders, sizeof kReaders / sizeof kReaders[0], data, size);
}
