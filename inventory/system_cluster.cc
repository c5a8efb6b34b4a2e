// System information as a cluster-mode system answers it: the virtual
// server's identity, the CIFS server and its SMB versions through get-iter,
// and the values this family fixes without asking.
#include "inventory/readers.h"
#include "inventory/sysinfo_records.h"
#include "inventory/system.h"
#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::fail;

// The administration or node interface answers vserver-get with 13005.
constexpr int kNotDataVserver = 13005;
constexpr char kNotDataVserverText[] =
    "Data ULDAR RED-E Rerar does not manage Administration VServer management LIFs and credentials "
    "(i.e., an interface whose login username is  usually admin), nor Node Vserver management LIFs and "
    "credentials (i.e., an interface whose login username is usually root). Please provide a Cluster "
    "VServer management LIF and credentials instead (i.e., an interface whose login username is usually "
    "vsadmin).";

// The first record of a get-iter asking for `type` with these attributes, read
// by `read`; a failed reply sets the status. Page size 1: only the first counts.
template <class Read>
void firstRecord(ServerInfo *server, const char *api, const char *type, const char **names, ULDARStatus *status,
                 const char *function, Read read) {
    // Declared before the iterator, so the request outlives it: the iterator is freed below,
    // before this owner goes out of scope.
    inv::TreePtr req(_createElement(api, __FILE__, __LINE__));
    if (!req.get()) return _setULDARStatusMemory(status, function, __FILE__, __LINE__);
    addDesiredAttributes(req.get(), type, names, status);
    // This also stops when the caller's status already held a failure on entry; no request is sent
    // then.
    if (checkStatus(status)) return;
    CModeVREXIter *it = newCModeVREXIter(server, req.get(), 1, status);
    if (!it) return;
    // Without a record `read` is not called, so callers must prepare the result they want for that
    // case.
    Element *x = getNextCModeVREXIter(it, status);
    if (x && !checkStatus(status)) {
        // An element alone is not proof of success; the reply's own status decides whether it may
        // be read.
        if (checkResultStatus(it->reply) != 1)
            setErrorULDARI(status, it->reply, server);
        else
            read(x);
    }
    // `read` has finished by now. Whatever it keeps from the element must be a copy.
    freeCModeVREXIter(it);
}

}  // namespace

namespace inv {

// After a failure the caller usually still gets a record, so it must test the status and not the
// pointer. The record is the caller's, to be freed with freeULDARSysInfo.
ULDARSysInfo *getULDARSysInfoVREXCMode(Filer *filer, ULDARStatus *status) {
    static const char kFn[] = "getULDARSysInfoVREXCMode";
    auto *info = static_cast<ULDARSysInfo *>(wsicalloc(1, sizeof(ULDARSysInfo)));
    if (!info) {
        fail(status, "Insufficient memory", kFn);
        return nullptr;
    }
    // `made` separates a request that could not be built from one that was answered with a
    // failure; the reply is examined just when it is true.
    bool made;
    inv::TreePtr reply = inv::invokeBare(filer->serverInfo, "vserver-get", &made);
    if (!made) {
        fail(status, "Insufficient memory", kFn);
        return info;
    }
    if (checkResultStatus(reply.get()) != 1) {
        // This one error gets a text telling the user which interface to configure; other errors
        // pass on what the reply says.
        if (getResultErrorNum(reply.get()) == kNotDataVserver)
            fail(status, kNotDataVserverText, kFn);
        else
            setErrorULDARI(status, reply.get(), filer->serverInfo);
        return info;
    }
    Element *attrs = getChildElement(reply.get(), "attributes");
    if (!attrs) {
        fail(status, "Failed to retrieve attributes from vserver-get API", kFn);
        return info;
    }
    Element *vs = getChildElement(attrs, "vserver-info");
    if (!vs) {
        fail(status, "Failed to retrieve vserver-info from vserver-get API", kFn);
        return info;
    }
    // The chain stops at the first failed copy. A missing uuid or name becomes "Empty", and the
    // four values not read from this reply get the same text, so a filled record has no null among
    // them.
    bool ok = copyChild(&info->systemId, vs, "uuid", "Empty") &&
              copyChild(&info->systemName, vs, "vserver-name", "Empty") &&
              copyText(&info->systemModel, "Empty") && copyText(&info->systemRevision, "Empty") &&
              copyText(&info->serialNumber, "Empty") && copyText(&info->productType, "Empty") &&
              copyText(&info->hostName, filer->hostName);
    if (!ok) {
        // A half-filled record is no record: the caller gets the empty form.
        freeULDARSysInfo(info);
        fail(status, "Insufficient memory", kFn);
        // This second allocation can fail as well, so null is still possible here.
        return static_cast<ULDARSysInfo *>(wsicalloc(1, sizeof(ULDARSysInfo)));
    }
    const char *state = getStringElement(vs, "state");
    // A missing state counts as not running.
    info->isRunning = state && strCompare(state, "running") == 0;
    info->port = filer->port;
    return info;
}

}  // namespace inv

extern "C" {

// Fixed values with no request behind them: failover counts as enabled and connected for this
// family.
WBEMULDARI_API CFStatus *getCFStatusVREXCMode(void) { return newCFStatus(1, "connected"); }

WBEMULDARI_API CIFSServerInfo *getCIFSServerInfoVREXCMode(ServerInfo *server, ULDARStatus *status) {
    static const char kFn[] = "getCIFSServerInfoVREXCMode";
    // The list ends with nullptr, and its names must match the children read below: a child that
    // is not asked for may be absent from the answer.
    static const char *names[] = {"administrative-status", "auth-style", "cifs-server", "domain-workgroup", nullptr};
    // Stays null unless `read` runs and fills it, so a reply without a record yields null.
    CIFSServerInfo *info = nullptr;
    firstRecord(server, "cifs-server-get-iter", "cifs-server-config", names, status, kFn, [&](Element *x) {
        info = newCIFSServerInfo(status);
        if (!info) return;
        bool ok = inv::copyChild(&info->status, x, "administrative-status", nullptr) &&
                  inv::copyChild(&info->authStyle, x, "auth-style", nullptr) &&
                  inv::copyChild(&info->serverName, x, "cifs-server", nullptr) &&
                  inv::copyChild(&info->domainWorkgroup, x, "domain-workgroup", nullptr);
        if (!ok) {
            freeCIFSServerInfo(info);
            // The lambda writes to the variable returned at the end, so it must be cleared here or
            // the caller would receive a freed record.
            info = nullptr;
            _setULDARStatusMemory(status, kFn, __FILE__, __LINE__);
        }
    });
    return info;
}

// Fills the two SMB flags of a record the caller already has, normally from
// getCIFSServerInfoVREXCMode. When the request fails or gives no record, both flags keep their
// former values.
WBEMULDARI_API void getCIFSVersionsVREXCMode(ServerInfo *server, ULDARStatus *status, CIFSServerInfo *info) {
    static const char *names[] = {"is-smb2-enabled", "is-smb3-enabled", nullptr};
    if (!info) return;
    firstRecord(server, "cifs-options-get-iter", "cifs-options", names, status, "getCIFSVersionsVREXCMode",
                [&](Element *x) {
                    // An option missing from the record reads as disabled.
                    info->isSMB2Enabled = getBoolElement(x, "is-smb2-enabled", 0);
                    info->isSMB3Enabled = getBoolElement(x, "is-smb3-enabled", 0);
                });
}

WBEMULDARI_API void getSystemRAIDConfigVREXCMode(ServerInfo *, FilerSpecificData *data) {
    if (!data) return;
    // Minimum, default and maximum for RAID0, RAID4 and RAID-DP in turn, the slot order
    // getSystemRAIDConfigVREX fills from a reply. RAID-DP, at slots 6 to 8, thus gets 3, 16 and
    // 28.
    static const int32_t kFixed[9] = {1, 8, 26, 2, 8, 14, 3, 16, 28};
    for (int i = 0; i < 9; ++i) data->raidGroupSizes[i] = kFixed[i];
}

// Appends the fixed value 1 without asking the system; the 7-Mode getBatteryInfo passes on the
// number it reads.
WBEMULDARI_API void getBatteryInfoCMode(void *, ULDARStatus *status, Filer *, WSIList *out) {
    if (out) inv::appendBattery(out, 1, status, "getBatteryInfoCMode");
}

// The same 10 that getFileSystemStatusVREX gives when the text it reads does not start with '1'.
WBEMULDARI_API uint16_t getFileSystemStatusVREXCMode(void) { return 10; }

}  // extern "C"
