// What the sweeps share: simulated storage systems of both families on every
// road, handles to them, and whether the full form of a sweep was asked for.
#pragma once

#include <memory>
#include <string>

#include "vrexsim/server.h"
#include "wbemuldari/invoke.h"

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

    static constexpr const char *kUser = "root";
    static constexpr const char *kPassword = "Sweep-Pass-1";

private:
    Sim(const char *model, int serverType);
    std::unique_ptr<vrexsim::Server> server_;
    int serverType_;
};

}  // namespace reliability
