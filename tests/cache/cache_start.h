// Starting the cache with storage systems already registered, so that the
// monitor's first pass finds them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "cache/monitor.h"
#include "wbemuldari/cache_update.h"

namespace testing_support {

inline void startCacheWith(std::initializer_list<const Filer *> filers) {
    setCacheMonitorAutostart(false);
    startFilerCache();
    for (const Filer *f : filers) {
        ULDARStatus st = {1, nullptr};
        FilerCache_addEntry(f, 0, &st);
        EXPECT_EQ(checkStatus(&st), 0);
        clearULDARStatus(&st);
    }
    setCacheMonitorAutostart(true);
    startFilerCache();
}

}  // namespace testing_support
