// What the sweeps share: simulated storage systems of both families on every
// road, handles to them, and whether the full form of a sweep was asked for.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "vrexsim/server.h"
#include "wbemuldari/cache_entries.h"
#include "wbemuldari/filer.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/server.h"

namespace reliability {

// WBEMULDARI_SWEEP=full (make reliability) widens the sweeps; make test runs
// the quick form, which still drives every allocation point of one call per
// family.
bool fullSweep();

// The roads to a storage system, as the handle names them.
struct Road {
    const char *name;
    int transportType;  // KESTRO_TRANSPORT_*
};
extern const Road kRoads[3];

// A simulated system of one family with HTTP, HTTPS and daemon listeners,
// trusted by the library, started on first use and stopped after the last
// test.
class Sim {
public:
    static Sim &seven();
    static Sim &cluster();

    vrexsim::Server &server() { return *server_; }
    int port(int transportType) const;
    // A new handle over that road (destroyServerInfo), with the given
    // time-out in seconds.
    ServerInfo *connect(int transportType, int timeoutSec = 30) const;
    int serverType() const { return serverType_; }
    // The storage system's record over HTTP, made on first use and kept
    // (with its handle) until the simulated system stops.
    Filer *filer();
    bool isCluster() const { return serverType_ == KESTRO_SERVER_CLUSTER; }
    ~Sim();

    static constexpr const char *kUser = "root";
    static constexpr const char *kPassword = "Sweep-Pass-1";

private:
    Sim(const char *model, int serverType);
    std::unique_ptr<vrexsim::Server> server_;
    int serverType_;
    Filer *filer_ = nullptr;
};

// The system's time with every timed wait ending at once, for as long as it
// is in scope: retry pauses pass without the clock moving on, so the
// deadlines of calls in flight keep to the real time. A waiter that is
// signalled (the worker pool's, when its last worker ends) just asks again.
class ScopedInstantWaits : public wsi::Clock {
public:
    ScopedInstantWaits() { wsi::setClock(this); }
    ~ScopedInstantWaits() override { wsi::setClock(nullptr); }
    void realtime(int64_t *sec, int32_t *usec) override { wsi::systemRealtime(sec, usec); }
    int64_t monotonicMs() override { return wsi::systemMonotonicMs(); }
    bool onWait(int64_t) override { return true; }
};

// What identifies a built tree: the root volume and iSCSI node names, then
// every valid node of every kind ("<kind> <name> < <parent>", with " (name
// only)" for a node without its record).
std::vector<std::string> treeKeys(const FilerDeviceLists *lists);

// Whether a tree that a build handed out as built holds what the build's own
// rules let it hold, given the whole tree: never a node the whole tree lacks;
// without the iSCSI node name (its error is cleared in both families); with
// keepsLevels (7-Mode) lacking any nodes or holding them without their
// records (the levels after an error are not built); otherwise lacking only
// nodes of the kinds in leftOut.
// mayLack, when given, names further nodes the tree may lack.
bool builtByItsRules(const std::vector<std::string> &whole, const std::vector<std::string> &got, bool keepsLevels,
                     const std::set<int> &leftOut,
                     const std::function<bool(const std::string &)> &mayLack = nullptr);
// The nodes one tree has and the other lacks, as lines "- node" and "+ node".
std::string treeDifference(const std::vector<std::string> &whole, const std::vector<std::string> &got);

// Starts the device cache without its monitor, once, for the rows that build
// and update entries; it stops with the simulated systems.
void startCacheOnce();

// The object of a model list with that "name", or null.
nlohmann::json *findByName(nlohmann::json &list, const std::string &name);
// Takes the volume of that name out of the simulated system's model.
void dropVolume(Sim &sim, const char *name);

}  // namespace reliability
