// Every allocation of the disk, igroup, LUN and port readers failing in turn:
// each run ends either complete or with a failure text, and (under the
// address sanitizer) with nothing left allocated.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dispatch/blast_results.h"
#include "foundation/platform.h"
#include "inventory/disks.h"
#include "inventory/igroups.h"
#include "inventory/luns.h"
#include "inventory/ports.h"
#include "invoke/vrexinfo.h"
#include "wbemuldari/cache_entries.h"

namespace {

// Runs each reader again and again, with a later allocation failing each time, until one run comes
// out complete. A reply is parsed into a tree once, before the failing runs begin, and the tree is
// freed when the test ends. The functions handed to sweep build records from such a tree, judge
// whether the outcome is complete, free what they made and return the verdict. For an incomplete
// run sweep then demands that the status was set to failed, so a reader that quietly returns less
// than the whole reply is caught.
struct Tree {
    Element *e;
    explicit Tree(const char *xml) : e(getElemFromRawXMLInput(xml)) {}
    ~Tree() { freeElement(e); }
};

// Runs fn with the nth allocation failing, for n = 1, 2, ... until a run is
// complete (the readers swallow no lack of memory); fn returns whether its
// outcome was complete.
void sweep(const char *what, const std::function<bool(ULDARStatus *)> &fn) {
    // The bound only ends the sweep of a reader that never completes: after 1999 incomplete runs
    // the failure at the bottom is reported.
    for (long n = 1; n < 2000; ++n) {
        ULDARStatus st = {1, nullptr};
        wsi::failAllocationAt(n);
        bool complete = fn(&st);
        // A run may need fewer than n allocations, and then the failure is still pending. It is
        // taken back here, before the checks and the clearing of the status.
        wsi::failAllocationAt(0);
        if (!complete) {
            EXPECT_EQ(st.ok, 0) << what << " at allocation " << n;
        }
        clearULDARStatus(&st);
        if (complete) {
            // Completing at n = 1 would mean that a failing first allocation went unnoticed, or
            // that the reader made none through the wrappers and the sweep tested nothing.
            EXPECT_GT(n, 1) << what;
            return;
        }
    }
    ADD_FAILURE() << what << " never ran without failing";
}

TEST(ReaderAllocation, DisksLunsGroupsAndPortsFailCleanly) {
    Tree disks("<results status=\"passed\"><disk-details><disk-detail-info><name>a</name>"
               "<raid-state>spare</raid-state><serial-number>s</serial-number></disk-detail-info>"
               "<disk-detail-info><name>b</name><raid-state>present</raid-state></disk-detail-info>"
               "</disk-details></results>");
    sweep("disks", [&](ULDARStatus *st) {
        WSIList *l = WSIList_new();
        // The list is made while allocations may fail too. The test records that failure itself,
        // because sweep expects a failed status for every incomplete run; the reader is then still
        // called, with a null list.
        if (!l) setULDARStatusMemory(st);
        getDiskInfoVREX(disks.e, nullptr, l, st);
        bool complete = l && WSIList_getLength(l) == 2;
        freeDiskInfo(l);
        return complete;
    });

    Tree lun("<lun-info><path>/vol/v/l</path><serial-number>s</serial-number><uuid>u</uuid>"
             "<backing-snapshot>/vol/v/.snapshot/x/l</backing-snapshot></lun-info>");
    sweep("cluster LUN record", [&](ULDARStatus *st) {
        LunInfo *l = getLunInfoCModeResults(lun.e, st);
        LunInfo *c = l ? copyLun(l) : nullptr;
        bool complete = c != nullptr;
        // copyLun takes no status, so a failed copy has to be recorded here or sweep would see an
        // incomplete run with ok still 1.
        if (l && !c) _setULDARStatus(st, 0, "copy", "test", __FILE__, __LINE__);
        freeLun(l);
        freeLun(c);
        return complete;
    });

    Tree listing("<results status=\"passed\"><luns><lun-info><path>/vol/v/l</path><uuid>u</uuid>"
                 "</lun-info></luns></results>");
    Tree stats("<results status=\"passed\"><lun-stats/></results>");
    sweep("7-Mode LUN listing", [&](ULDARStatus *st) {
        FilerVREXInfo b = {};
        // The replies belong to the trees outside, so only lunBulk is freed at the end of a run.
        b.luns.reply = listing.e;
        b.lunStats.reply = stats.e;
        b.lunBulk = WSIList_new();
        VREXBlastResult *r = b.lunBulk ? newVREXBlastResult("/vol/v/l") : nullptr;
        if (r) snprintf(r->serialNumber, sizeof r->serialNumber, "%s", "sn");
        // Until the append succeeds the result belongs to this function, and afterwards
        // VREXBlast_free of the list covers it. Either pointer may be null when this branch frees
        // them.
        if (!r || !WSIList_append(b.lunBulk, r)) {
            freeVREXBlastResult(r);
            VREXBlast_free(b.lunBulk);
            _setULDARStatus(st, 0, "setup", "test", __FILE__, __LINE__);
            return false;
        }
        VolumeInfo v = {};
        v.name = const_cast<char *>("v");
        v.state = const_cast<char *>("online");
        DeviceNode n = {};
        n.kind = DEVICE_KIND_VOLUME;
        n.record = &v;
        WSIList *out = WSIList_new();
        if (!out) setULDARStatusMemory(st);
        getLunInfoVREX(&b, nullptr, &n, out, st);
        bool complete = out && WSIList_getLength(out) == 1;
        freeLunInfo(out);
        VREXBlast_free(b.lunBulk);
        return complete;
    });

    Tree group("<initiator-group-info><initiator-group-name>g</initiator-group-name>"
               "<initiator-group-os-type>linux</initiator-group-os-type>"
               "<initiator-group-type>iscsi</initiator-group-type>"
               "<initiator-group-uuid>u</initiator-group-uuid><initiators><initiator-info>"
               "<initiator-name>iqn.a</initiator-name></initiator-info></initiators></initiator-group-info>");
    sweep("igroup record", [&](ULDARStatus *st) {
        IGroupInfo *g = getIGroupInfoCModeResults(group.e, st);
        IGroupInfo *c = g ? copyIGroup(g) : nullptr;
        if (g && !c) _setULDARStatus(st, 0, "copy", "test", __FILE__, __LINE__);
        bool complete = c && WSIList_getLength(c->initiators) == 1;
        freeIGroup(g);
        freeIGroup(c);
        return complete;
    });

    Tree portal("<e><interface-name>e0a</interface-name><ip-address>10.0.0.1</ip-address></e>");
    sweep("iSCSI endpoint", [&](ULDARStatus *st) {
        ISCSIProtEndPt *e = createISCSIProtEndPt(portal.e, "iqn.node", 0, st);
        ISCSIProtEndPt *c = e ? copyISCSIProtEndPt(e, st) : nullptr;
        bool complete = c != nullptr;
        freeISCSIProtEndPt(e);
        freeISCSIProtEndPt(c);
        return complete;
    });
}

}  // namespace
