// Switching quotas off and on. Cluster-mode systems run each switch as a job
// and refuse a new one while an earlier job for the volume still exists, so
// those refusals are ridden out with a pause and another try.
#include "provisioning/quota_switch.h"

#include <stdio.h>
#include <string.h>

#include "inventory/record_walk.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::ElemPtr;

constexpr char kSource[] = "QuotaInfo:";
constexpr int kJobAttempts = 10;
constexpr int kStatusPolls = 30;

void fail(ULDARStatus *status, const char *text) {
    _setULDARStatus(status, 0, text, "turnQuotaOffAndOn", __FILE__, __LINE__);
}

// The system's refusal of an earlier job that is still in place.
bool jobStillExists(Element *reply) {
    const char *text = reply ? getResultErrorString(reply) : nullptr;
    return text && strstr(text, "Failed to load job") && strstr(text, "Job exists");
}

ElemPtr invokeQuotaJob(Filer *filer, Element *request) {
    ElemPtr reply;
    for (int attempt = 0; attempt < kJobAttempts; ++attempt) {
        reply = inv::invoke(filer->serverInfo, request);
        if (filer->filerType != 1 || inv::passed(reply.get()) || !jobStillExists(reply.get())) return reply;
        waitSeconds(1);
    }
    return reply;
}

ElemPtr volumeRequest(const char *api, const char *volume, const char *createFailure, const char *addFailure,
                      ULDARStatus *status) {
    ElemPtr r = inv::newElement(api);
    if (!r) {
        fail(status, createFailure);
    } else if (!volume || !addStringElement(r.get(), "volume", volume)) {
        fail(status, addFailure);
        r.reset();
    }
    return r;
}

// The refusal's text with the system's address, posted as a debug message.
std::string postRefusal(Element *reply, ServerInfo *server) {
    char *text = getErrorWithIP(reply, server);
    std::string posted = text ? text : "<No error message returned>";
    wsifree(text);
    postDebugMessage(kSource, posted.c_str());
    return posted;
}

}  // namespace

namespace prov {

QuotaSwitch switchQuotaOffAndOn(Filer *filer, const char *volume, ULDARStatus *status, std::string *why) {
    if (!filer || !filer->serverInfo) {
        fail(status, "Invalid parameters");
        return QuotaSwitch::Failed;
    }
    ServerInfo *server = filer->serverInfo;
    ElemPtr off = volumeRequest("quota-off", volume, "QuotaInfo: Failed to create 'quota-off' api",
                                "QuotaInfo: Failed to add 'volume' parameter to quota-off API", status);
    if (!off) return QuotaSwitch::Failed;
    // Quotas that were off already refuse to go off; switching on still counts.
    if (ElemPtr reply = invokeQuotaJob(filer, off.get()); !inv::passed(reply.get())) postRefusal(reply.get(), server);

    ElemPtr on = volumeRequest("quota-on", volume, "QuotaInfo: Failed to create 'quota-on' api",
                               "QuotaInfo: Failed to add 'volume' parameter to quota-on API", status);
    if (!on) return QuotaSwitch::Failed;
    if (ElemPtr reply = invokeQuotaJob(filer, on.get()); !inv::passed(reply.get())) {
        std::string text = postRefusal(reply.get(), server);
        if (why) *why = text;
        return QuotaSwitch::NotOn;
    }

    ElemPtr ask = volumeRequest("quota-status", volume, "QuotaInfo: Failed to create 'quota-status' api",
                                "QuotaInfo: Failed to add 'volume' parameter to quota-on API", status);
    if (!ask) return QuotaSwitch::Failed;
    for (int poll = 0; poll < kStatusPolls; ++poll) {
        ElemPtr reply = inv::invoke(server, ask.get());
        if (!inv::passed(reply.get())) {
            setErrorULDARI(status, reply.get(), server);
            return QuotaSwitch::Failed;
        }
        if (strCompare(getStringElement(reply.get(), "status"), "on") == 0) return QuotaSwitch::On;
        waitSeconds(1);
    }
    char text[255];
    snprintf(text, sizeof text, "quota was not turned on for volume %s", volume);
    postDebugMessage(kSource, text);
    if (why) *why = text;
    return QuotaSwitch::NotOn;
}

}  // namespace prov

extern "C" {

WBEMULDARI_API void turnQuotaOffAndOn(Filer *filer, const char *volume, ULDARStatus *status) {
    std::string why;
    // A caller that just changed quota rules must not be told they are in
    // force when quotas did not come back on.
    if (prov::switchQuotaOffAndOn(filer, volume, status, &why) == prov::QuotaSwitch::NotOn)
        fail(status, why.c_str());
}

}  // extern "C"
