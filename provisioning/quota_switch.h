// The quota switch as the library's own callers use it: they need to tell a
// switch that could not be asked for from quotas that did not come on.
#pragma once

#include <string>

#include "wbemuldari/quota_switch.h"

namespace prov {

enum class QuotaSwitch {
    On,          // quotas report "on"
    NotOn,       // "quota-on" was refused or quotas never came on; posted, status untouched
    Failed,      // a request could not be built, or "quota-status" failed; status set
};

// turnQuotaOffAndOn without turning NotOn into a failure; `why` receives the
// posted text of a NotOn outcome.
QuotaSwitch switchQuotaOffAndOn(Filer *filer, const char *volume, ULDARStatus *status, std::string *why);

}  // namespace prov
