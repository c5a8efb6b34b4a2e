// Version, identity, failover and protocol service state of the system.
#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Answers read-only questions about the system by copying sections of the JSON model into the
// result element. Missing values mostly fall back to a fixed default instead of failing the call.
// The protocol service handlers check the licence first, so an unlicensed service gives no state.
void systemGetVersion(Call &c) {
    json &v = section(c.model, "version");
    addText(c.results, "version", str(v, "version", "ULDAR Release 8.1 7-Mode"));
    addBool(c.results, "is-clustered", flag(v, "is-clustered"));
    copyFields(c.results, v, {"build-timestamp"});
}

void systemGetInfo(Call &c) {
    pugi::xml_node info = c.results.append_child("system-info");
    copyFields(info, section(c.model, "system-info"),
               {"system-name", "system-id", "system-model", "system-machine-type", "vendor-id", "system-serial-number",
                "system-revision", "prod-type", "number-of-processors", "memory-size", "cpu-processor-type",
                "partner-system-id", "partner-system-name"});
}

void cfStatus(Call &c) {
    json &cf = section(c.model, "cf");
    // A section without a licensed key counts as licensed; the model has to say false to get the
    // refusal.
    if (!flag(cf, "licensed", true)) fail(kENotLicensed, "cluster failover is not licensed");
    addBool(c.results, "is-enabled", flag(cf, "is-enabled"));
    addText(c.results, "state", str(cf, "state", "ERROR"));
    copyFields(c.results, cf, {"partner", "partner-id", "takeover-by-partner-possible"});
}

// The FCP and iSCSI status APIs answer the same shape.
Handler serviceStatus(const char *service) {
    // The lambda keeps the pointer, not the text, so the name must outlive the handler table; the
    // string literals passed at registration do.
    return [service](Call &c) {
        requireLicensed(c.model, service);
        addBool(c.results, "is-available", flag(section(c.model, service), "available"));
    };
}

void nfsStatus(Call &c) {
    requireLicensed(c.model, "nfs");
    addBool(c.results, "is-enabled", flag(section(c.model, "nfs"), "enabled"));
}

void cifsStatus(Call &c) {
    requireLicensed(c.model, "cifs");
    json &cifs = section(c.model, "cifs");
    // An unconfigured service reports stopped whatever status is stored: configured false with
    // status started still answers stopped.
    addText(c.results, "status", flag(cifs, "configured", true) ? str(cifs, "status", "stopped") : "stopped");
}

}  // namespace

void addSystemHandlers(HandlerTable &t) {
    t["system-get-version"] = systemGetVersion;
    t["system-get-info"] = systemGetInfo;
    t["cf-status"] = cfStatus;
    t["fcp-service-status"] = serviceStatus("fcp");
    t["iscsi-service-status"] = serviceStatus("iscsi");
    t["nfs-status"] = nfsStatus;
    t["cifs-status"] = cifsStatus;
}

}  // namespace vrexsim::seven
