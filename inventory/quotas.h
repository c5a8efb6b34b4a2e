// What the quota listing and the cache queries on quotas share inside the
// library.
#pragma once

#include <string>
#include <vector>

#include "wbemuldari/quotas.h"

namespace inv {

QuotaInfo *copyQuotaInfo(const QuotaInfo *quota);
void freeQuotaElement(void *quota);

// The quota target a report record names: the parenthesised part dropped
// ("user1(x)rest" gives "user1rest"), at most 511 characters. False when the
// record is not to be listed (nothing follows the "(").
bool reworkQuotaTarget(const char *target, std::string *out);

// getQuotaInfosVREX given what it reads from the device lists: the cached
// root volume name and the names of the cached volumes.
WSIList *listQuotas(Filer *filer, const char *volumePath, const char *rootVolume,
                    const std::vector<std::string> &cachedVolumes, ULDARStatus *status);

}  // namespace inv
