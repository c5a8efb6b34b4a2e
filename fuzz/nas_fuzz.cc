// Fuzz entry point for the file-storage readers: CIFS shares with their
// access lists and NFS exports, quotas, snapshots, qtrees and local file
// systems, in the 7-Mode and the cluster-mode forms, each fed the replies of
// the input (served_replies.h) as a storage system would send them. Whatever
// the replies hold, a reader either fails with its status set or hands out
// complete records; a second run with one allocation failing must not crash
// or leak.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <wbemuldari/blast.h>
#include <wbemuldari/cache_entries.h>
#include <wbemuldari/filesystems.h>
#include <wbemuldari/pool.h>
#include <wbemuldari/qtrees.h>
#include <wbemuldari/quotas.h>
#include <wbemuldari/shares.h>
#include <wbemuldari/snapshots.h>
#include <wbemuldari/volumes.h>

#include "fuzz/fuzz_support.h"
#include "fuzz/reader_checks.h"
#include "fuzz/served_replies.h"
#include "inventory/quotas.h"
#include "inventory/volumes.h"

namespace {

using fuzz::Run;

bool completeShare(const ShareInfo *s) {
    if (!s->name || !s->acls || (s->protocol != 1 && s->protocol != 2)) return false;
    for (WSIList *a = WSIList_getFirst(s->acls); a; a = WSIList_getNext(a))
        if (!a || !static_cast<ACLInfo *>(WSIList_getElement(a))->user) return false;
    return true;
}

void shares(Run &r) {
    fuzz::DeviceLists lists(r);
    ShareFilter filter{};
    filter.name = r.text();
    WSIList *l = getShareInfosVREX(r.filer(), &filter, lists.get(), r.status());
    r.listOrFailure(l);
    fuzz::eachRecord<ShareInfo>(r, l, completeShare);
    WSIList_free(l, [](void *p) { freeShareInfo(static_cast<ShareInfo *>(p)); });
}

void quotas(Run &r) {
    fuzz::DeviceLists lists(r);
    WSIList *l = getQuotaInfosVREX(r.filer(), r.text(), lists.get(), r.status());
    r.listOrFailure(l);
    fuzz::eachRecord<QuotaInfo>(r, l, [](const QuotaInfo *q) { return q->target && q->volume && q->quotaType; });
    WSIList_free(l, [](void *p) { freeQuotaInfo(static_cast<QuotaInfo *>(p)); });
}

void quotasSwitched(Run &r) {
    // The whole report, with cached volumes whose quotas are switched off and
    // on first when they have rules (7-Mode systems are never asked).
    const std::vector<std::string> volumes = {"vol0", "vol1"};
    WSIList *l = inv::listQuotas(r.filer(), r.text(), "vol0", volumes, r.status());
    r.listOrFailure(l);
    fuzz::eachRecord<QuotaInfo>(r, l, [](const QuotaInfo *q) { return q->target && q->volume && q->quotaType; });
    WSIList_free(l, [](void *p) { freeQuotaInfo(static_cast<QuotaInfo *>(p)); });
}

bool completeSnapshot(const SnapshotInfo *s) { return s->name && s->dependency && s->volumeName; }

void snapshotsCluster(Run &r) {
    WSIList *l = getSnapshotInfoVREXCMode(r.filer(), r.text(), nullptr, r.status());
    r.listOrFailure(l);
    fuzz::eachRecord<SnapshotInfo>(r, l, completeSnapshot);
    freeSnapshotInfoList(l);
}

void snapshotsSeven(Run &r) {
    // 7-Mode snapshots come from each volume's "snapshot-list-info", whose
    // "snapshots" children are read one by one.
    Element *reply = r.ask("snapshot-list-info", "volume", r.text() ? r.text() : "vol0");
    WSIList *l = WSIList_new();
    ElementIterator *it = createIterator(getChildElement(reply, "snapshots"));
    for (Element *e = it ? getNextElement(it) : nullptr; e && l; e = getNextElement(it))
        addOneSnapshot(r.status(), e, r.text(), l);
    releaseIterator(it);
    fuzz::eachRecord<SnapshotInfo>(r, l, completeSnapshot);
    freeSnapshotInfoList(l);
    freeElement(reply);
}

void volumeBulk(Run &r) {
    // The 7-Mode per-volume bulk run (one worker, so that the replies go out
    // in the input's order): each volume's reserve and snapshots, read as the
    // volume listing reads them.
    Element *volumes = r.ask("volume-list-info");
    WSIList *bulk = VREXBlast_volumeData(r.filer(), volumes, nullptr, 1, nullptr, r.status());
    r.listOrFailure(bulk);
    r.clear();
    WSIList *l = WSIList_new();
    for (WSIList *p = WSIList_getFirst(bulk); p && l; p = WSIList_getNext(p)) {
        auto *result = static_cast<VREXBlastResult *>(WSIList_getElement(p));
        (void)VREXBlast_getVolumePercentReserved(result);
        Element *reply = VREXBlast_getVolumeSnapshots(result);
        ElementIterator *it = createIterator(getChildElement(reply, "snapshots"));
        for (Element *e = it ? getNextElement(it) : nullptr; e; e = getNextElement(it))
            addOneSnapshot(r.status(), e, "vol1", l);
        releaseIterator(it);
    }
    fuzz::eachRecord<SnapshotInfo>(r, l, completeSnapshot);
    freeSnapshotInfoList(l);
    VREXBlast_free(bulk);
    freeElement(volumes);
}

void qtrees(Run &r) {
    WSIList *l = WSIList_new();
    if (l) getQTreeInfo(r.status(), r.filer(), r.text(), l);
    // Any of a qtree's texts may be missing from its record: only the record must be there.
    fuzz::eachRecord<QTreeInfo>(r, l, [](const QTreeInfo *) { return true; });
    freeQTreeInfo(l);
}

void fileSystems(Run &r) {
    VolumeInfo *v = inv::newVolumeRecord();
    if (!v) return;
    v->name = wsistrdup("vol1");
    v->uuid = wsistrdup("11111111-2222-3333-4444-555555555555");
    v->junctionPath = wsistrdup("/vol1");
    WSIList *l = (v->name && v->uuid && v->junctionPath) ? getLocalFSInfoVREX(r.filer(), v, r.text(), r.status())
                                                          : nullptr;
    if (v->name && v->uuid && v->junctionPath) r.listOrFailure(l);
    fuzz::eachRecord<LocalFSInfo>(r, l, [](const LocalFSInfo *f) {
        return f->mountPath && f->absolutePath && f->fsName;
    });
    WSIList_free(l, [](void *p) { freeLocalFSInfo(static_cast<LocalFSInfo *>(p)); });
    freeVolume(v);
}

// Selector: the low bit is the family (1: cluster mode), the rest the reader.
constexpr fuzz::Reader kReaders[] = {
    {"shares", shares, fuzz::kBoth},
    {"quotas", quotas, fuzz::kCluster},
    {"snapshots", snapshotsCluster, fuzz::kCluster},
    {"snapshots", snapshotsSeven, fuzz::kSeven},
    {"qtrees", qtrees, fuzz::kBoth},
    {"file systems", fileSystems, fuzz::kBoth},
    {"quotas", quotasSwitched, fuzz::kCluster},
    {"volume bulk", volumeBulk, fuzz::kSeven, true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::runReaders(kReaders, sizeof kReaders / sizeof kReaders[0], data, size);
}
