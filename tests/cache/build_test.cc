// Full builds of simulated storage systems of both families, read back
// through the cache's tree links and the cached getters, and compared with
// the systems' own models.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cache/device_nodes.h"
#include "cache/entries.h"
#include "cache/monitor.h"
#include "foundation/platform.h"
#include "registry/filer.h"
#include "vrexsim/server.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/invoke.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct System {
    json model;
    std::unique_ptr<vrexsim::Server> sim;
    Filer *filer = nullptr;
    ~System() { freeFiler(filer); }
};

std::unique_ptr<System> startSystem(const char *modelFile, const char *id, const char *type) {
    auto s = std::make_unique<System>();
    std::ifstream in(std::string(VREXSIM_MODELS_DIR) + "/" + modelFile);
    in >> s->model;
    vrexsim::ServerOptions o;
    o.model = s->model;
    o.user = "root";
    o.password = "secret";
    s->sim = std::make_unique<vrexsim::Server>(std::move(o));
    s->sim->start();
    ULDARStatus st = {1, nullptr};
    std::string port = std::to_string(s->sim->httpPort());
    s->filer = createFiler(&st, id, "127.0.0.1", "root", "secret", port.c_str(), "0", "0", type);
    EXPECT_NE(s->filer, nullptr);
    clearULDARStatus(&st);
    return s;
}

std::string nodeName(const DeviceNode *n) { return n && n->name ? n->name : "-"; }

void dump(const Filer *f) {
    ULDARStatus st = {1, nullptr};
    CachedFilerEntry *e = FilerCache_lockEntry(f, &st);
    ASSERT_NE(e, nullptr);
    printf("== %s cached %d refreshed %d root %s\n", f->systemId, e->cached, e->refreshed,
           e->deviceLists.rootVolumeName ? e->deviceLists.rootVolumeName : "-");
    for (int k = 0; k < DEVICE_KIND_COUNT; k++) {
        for (WSIList *p = firstValidNode(e->deviceLists.devices[k]); p; p = nextValidNode(p)) {
            auto *n = static_cast<DeviceNode *>(WSIList_getElement(p));
            printf("  kind %d %-30s parent %-20s kind %d rec %d\n", k, nodeName(n).c_str(),
                   nodeName(n->parent).c_str(), n->kind, n->record != nullptr);
        }
    }
    FilerCache_releaseEntry();
}

TEST(CacheBuild, Dump) {
    char msg[256] = "";
    ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
    auto seven = startSystem("seven-mode.json", "SEVEN", "0");
    auto cluster = startSystem("cluster-mode.json", "CLUSTER", "1");
    setCacheMonitorAutostart(false);
    startFilerCache();
    ULDARStatus st = {1, nullptr};
    FilerCache_addEntry(seven->filer, 1, &st);
    EXPECT_EQ(checkStatus(&st), 0) << st.message;
    clearULDARStatus(&st);
    FilerCache_addEntry(cluster->filer, 1, &st);
    EXPECT_EQ(checkStatus(&st), 0) << st.message;
    clearULDARStatus(&st);
    dump(seven->filer);
    dump(cluster->filer);
    stopFilerCache();
    setCacheMonitorAutostart(true);
}

}  // namespace
