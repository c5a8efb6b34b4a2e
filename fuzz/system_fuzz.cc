// Fuzz entry point for the readers of a whole system: version and system
// information, cluster failover, service states, the CIFS server, RAID
// configuration and batteries, performance counters and space reservation,
// SNMP counts, mirror relationships and vunits, in the 7-Mode and the
// cluster-mode forms, each fed the replies of the input (served_replies.h) as
// a storage system would send them. Whatever the replies hold, a reader
// either fails with its status set or hands out complete records; a second
// run with one allocation failing must not crash or leak.
#include <stdint.h>
#include <string.h>

#include <string>

#include <wbemuldari/blast.h>
#include <wbemuldari/cache_entries.h>
#include <wbemuldari/mirrors.h>
#include <wbemuldari/perf.h>
#include <wbemuldari/pool.h>
#include <wbemuldari/system.h>
#include <wbemuldari/sysinfo_records.h>

#include "fuzz/fuzz_support.h"
#include "fuzz/reader_checks.h"
#include "fuzz/served_replies.h"

namespace {

using fuzz::Run;

ServerInfo *server(Run &r) { return r.filer()->serverInfo; }

void version(Run &r) {
    char *text = nullptr;
    int32_t major = -1, minor = -1, third = -1, clustered = 0;
    getSystemVersionVREX(r.filer(), &text, &major, &minor, &third, &clustered, r.status());
    r.recordOrFailure(text, text != nullptr);
    wsifree(text);
    r.clear();
    ULDARSysInfo *info = getULDARSysInfoVREX(r.filer(), r.status());
    if (r.checked() && !info && !r.failed()) fuzz::violated("no system information and no failure");
    freeULDARSysInfo(info);
}

void services(Run &r) {
    if (!r.cluster()) {
        CFStatus *cf = getCFStatusVREX(server(r), r.status());
        r.recordOrFailure(cf, cf && cf->state);
        freeCFStatus(cf);
        r.clear();
        (void)getFileSystemStatusVREX(server(r), r.status());
        r.clear();
        (void)getFCPStatusVREX(server(r), r.status());
        r.clear();
        (void)getISCSIStatusVREX(server(r), r.status());
        r.clear();
        (void)getNFSStatusVREX(server(r), r.status());
        return;
    }
    CIFSServerInfo *cifs = getCIFSServerInfoVREXCMode(server(r), r.status());
    if (cifs) getCIFSVersionsVREXCMode(server(r), r.status(), cifs);
    freeCIFSServerInfo(cifs);
}

void cifsSeven(Run &r) {
    CIFSServerInfo *cifs = getCIFSServerInfoVREX(server(r), r.status());
    freeCIFSServerInfo(cifs);
    r.clear();
    FilerSpecificData data{};
    getSystemRAIDConfigVREX(server(r), &data, r.status());
    r.clear();
    WSIList *batteries = WSIList_new();
    if (batteries) getBatteryInfo(nullptr, r.status(), r.filer(), batteries);
    freeBatteryInfo(batteries);
}

void counters(Run &r) {
    uint64_t value = 0, timestamp = 0;
    const char *object = r.text() ? r.text() : "volume";
    (void)perfGetCounter(r.filer(), object, "total_ops", &value, &timestamp, r.status());
    r.clear();
    (void)perfGetObjectInstanceLUN(r.filer(), "/vol/vol1/lun0", nullptr, "read_ops", &value, &timestamp,
                                   r.status());
    r.clear();
    uint64_t ops = 0, read = 0, written = 0;
    (void)getFCTargetPortInfo(r.filer(), &ops, &read, &written, nullptr, nullptr, r.status());
}

void reserve(Run &r) {
    uint64_t out[9] = {};
    (void)GetVolumeReserveInfo(r.filer(), "volume", r.text() ? r.text() : "vol1", &out[0], &out[1], &out[2],
                               &out[3], &out[4], &out[5], &out[6], &out[7], &out[8], r.status());
    r.clear();
    // The 7-Mode bundle reads the reply to this request from its tree.
    Element *request = prepareRAWVolumeReserveInfoAPI(r.filer(), r.text() ? r.text() : "vol1", r.status());
    Element *reply = request ? invokeServerElement(r.filer()->serverInfo, request) : nullptr;
    freeElement(request);
    r.clear();
    RawVolumeReserveInfo info;
    zeroRawVolumeReserveInfo(&info);
    setRAWVolumeReserveInfoVREX(reply, r.text() ? r.text() : "vol1", &info, r.status());
    freeElement(reply);
    r.clear();
    // The 7-Mode per-volume form: a bulk run of the same request, one worker.
    Element *volumes = r.ask("volume-list-info");
    VREXBlast_free(VREXBlast_RAWVolumeReserveData(r.filer(), volumes, 1, nullptr, r.status()));
    freeElement(volumes);
    r.clear();
    uint64_t space = 0;
    (void)getEntitySpaceData(r.filer(), "aggr1", "aggregate", &space, r.status());
}

void snmp(Run &r) {
    (void)getNumNodes(server(r));
    (void)getNumPortals(server(r));
    uint64_t value = 0;
    (void)getUINT64ByOID(server(r), ".1.3.6.1.3.9999.1", &value);
}

void mirrors(Run &r) {
    WSIList *l = WSIList_new();
    if (!l) return;
    getReplicorInfo(nullptr, r.status(), r.filer(), l);
    fuzz::eachRecord<ReplicorInfo>(r, l, [](const ReplicorInfo *m) {
        return m->sourceLocation && m->destinationLocation && m->state && m->status;
    });
    freeReplicorInfo(l);
    r.clear();
    WSIList *v = WSIList_new();
    if (!v) return;
    getVUnitInfo(r.status(), r.filer(), r.text(), v);
    fuzz::eachRecord<VUnitInfo>(r, v, [](const VUnitInfo *u) { return u->name != nullptr; });
    freeVUnitInfo(v);
}

// Selector: the low bit is the family (1: cluster mode), the rest the reader.
constexpr fuzz::Reader kReaders[] = {
    {"version", version, fuzz::kBoth},
    {"services", services, fuzz::kBoth},
    {"cifs", cifsSeven, fuzz::kSeven},
    {"counters", counters, fuzz::kBoth},
    {"reserve", reserve, fuzz::kBoth, true},
    {"snmp", snmp, fuzz::kSeven},
    {"mirrors", mirrors, fuzz::kSeven},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::runReaders(kReaders, sizeof kReaders / sizeof kReaders[0], data, size);
}
