// Starting the cache for tests that fill its entries by hand: no monitor
// thread runs, so nothing refreshes (and replaces) what the test put there.
#pragma once

#include "cache/monitor.h"
#include "wbemuldari/cache_entries.h"

namespace testing_support {

inline void startHandFilledCache() {
    setCacheMonitorAutostart(false);
    startFilerCache();
    setCacheMonitorAutostart(true);
}

}  // namespace testing_support
