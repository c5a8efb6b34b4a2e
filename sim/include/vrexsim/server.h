// The simulated storage system's server: listeners for HTTP, HTTPS and the
// daemon socket, the envelope check, dispatch to a family's handler table,
// injected faults and the request log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vrexsim/handlers.h"

namespace vrexsim {

// Errno values of the failed replies the server itself makes.
constexpr int kErrBadXml = 13006;       // the request body is not well-formed XML
constexpr int kErrBadEnvelope = 13007;  // no declaration or DOCTYPE, wrong root, no version or xmlns
constexpr int kErrApiCount = 13003;     // the root does not hold exactly one API element
constexpr int kErrUnknownApi = 13005;   // no handler for the API
constexpr int kErrHandler = 13009;      // a handler failed with something other than ApiError

// Something going wrong on purpose, for the next `count` calls of `api` ("*" = any).
struct Fault {
    enum class Kind {
        Failed,          // results status="failed" with errnum and reason
        HttpStatus,      // an HTTP (or daemon) status other than 200, no body
        Delay,           // only the delay, then the normal reply
        Close,           // the connection is closed without any reply
        Truncated,       // Content-Length promises more than is sent, then close
        NoLength,        // body without Content-Length; the close ends it
        Malformed,       // a body that is not well-formed XML
        TooDeep,         // a reply nested deeper than 20 elements
        ExtraElement,    // kestro holds a second element after results
        NoResults,       // kestro without results
        EmptyBody,       // 200 with an empty body
    };
    std::string api = "*";
    Kind kind = Kind::Failed;
    int count = -1;  // how many matching calls it hits; -1 = every one
    int errnum = 13001;
    std::string reason = "Simulated failure";
    int status = 500;                      // for HttpStatus
    std::chrono::milliseconds delay{0};    // applied before the fault acts, whatever its kind
};

// "failed", "http-status", ... as the scenario file spells them.
const char *faultKindName(Fault::Kind kind);
std::optional<Fault::Kind> faultKindFromName(const std::string &name);

// A scenario: {"latency_ms": N, "faults": [{"api": ..., "kind": ..., ...}]}, or
// just the array of faults. Throws std::runtime_error on a malformed document.
struct Scenario {
    std::chrono::milliseconds latency{0};
    std::vector<Fault> faults;
};
Scenario parseScenario(const nlohmann::json &doc);
Scenario loadScenarioFile(const std::string &path);

enum class Transport { Http, Https, Daemon };
const char *transportName(Transport t);

// One request as the server saw it.
struct RequestRecord {
    std::string time;         // UTC, ISO 8601 with milliseconds
    std::uint64_t connection = 0;
    Transport transport = Transport::Http;
    std::string api;          // empty when the request was refused before its API was read
    // The API element's children flattened to path -> text ("query/volume-attributes/name").
    std::vector<std::pair<std::string, std::string>> params;
    // "passed", "failed", "http <status>" or "fault <kind>".
    std::string outcome;
    int errnum = 0;           // for "failed"

    // The first parameter with this path.
    std::optional<std::string> param(const std::string &path) const;
    nlohmann::json toJson() const;
};

struct ServerOptions {
    // The model: the document itself, or else the file it is read from.
    nlohmann::json model;
    std::string modelFile;

    // Loopback only; "localhost" means 127.0.0.1.
    std::string bind = "127.0.0.1";
    bool http = true;
    int httpPort = 0;  // 0 = the kernel chooses
    bool https = false;
    int httpsPort = 0;
    std::string certFile, keyFile;  // PEM, needed for HTTPS
    bool daemon = false;
    int daemonPort = 0;

    // Empty user: no authentication.
    std::string user, password;

    std::chrono::milliseconds latency{0};  // added before every reply
    std::vector<Fault> faults;
    std::string requestLog;                // JSON lines appended here when set

    // Replaces the family's table (tests).
    std::optional<HandlerTable> handlers;
    // How the server waits for latency and delay faults; the default waits on a
    // clock that stop() interrupts. Tests pass a recorder instead.
    std::function<void(std::chrono::milliseconds)> sleeper;
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();  // stops
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Opens the listeners and starts serving. Throws std::runtime_error.
    void start();
    // Closes the listeners, cuts open connections and waits for their threads.
    // A stopped server is not started again.
    void stop();

    // The bound ports, 0 for a listener that is not open.
    int httpPort() const;
    int httpsPort() const;
    int daemonPort() const;

    void addFault(Fault fault);
    void clearFaults();
    void setLatency(std::chrono::milliseconds latency);

    std::vector<RequestRecord> requests() const;
    void clearRequests();
    std::size_t countRequests(const std::string &api) const;

    // Connections accepted and not yet answered, and the most there were at
    // once since the server started or the last reset (which starts again
    // from those open now). A connection stops counting just before its
    // reply is written, so a client that keeps N calls in flight shows a
    // peak of N, however quickly it opens its next connection.
    std::size_t openConnections() const;
    std::size_t peakConnections() const;
    void resetPeakConnections();

    // Runs fn under the model lock, as a handler would.
    void withModel(const std::function<void(nlohmann::json &)> &fn);

    // The reply body the server gives to this request body (no transport,
    // no faults, no log); for handler tests that need no socket.
    std::string process(const std::string &body);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Whether text names a loopback address (127.0.0.0/8, ::1, "localhost").
bool isLoopbackAddress(const std::string &text);

}  // namespace vrexsim
