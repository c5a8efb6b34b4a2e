// The server: listeners, one thread per connection, the two wire protocols,
// faults, dispatch under the model lock and the request log.
#include "vrexsim/server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <algorithm>

#include <openssl/crypto.h>

#include "envelope.h"
#include "jsonfile.h"
#include "net.h"
#include "wire.h"

namespace vrexsim {

using detail::Answer;
using detail::Envelope;
using detail::firstUnknownMember;
using detail::joinNames;
using detail::readJsonFile;
using detail::ReplyDoc;

namespace {

// Loads a model, opens loopback listeners and answers each connection with one reply. Control runs
// from start() to an acceptLoop() thread per transport, then to a detached connection() thread
// that calls serve(), answer() and dispatch(), which looks up the handler by API name. Separate
// mutexes guard the model, the faults with the latency, the log and the connections, so a slow
// delay does not hold up other requests. prepare() must have chosen the handler table before
// dispatch() runs; start() and process() both see to that. stop() joins the acceptors, then waits
// until the last connection has removed itself.
std::string nowText() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
    return out;
}

// The sizes must match first, because CRYPTO_memcmp reads a.size() bytes from both strings. It
// goes through all of them, so its time does not tell where the first difference is.
bool sameSecret(const std::string &a, const std::string &b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A model handed in as JSON wins over the file. A null model means none was handed in, and the
// error messages use the same test to decide whether to name the file.
nlohmann::json loadModel(const ServerOptions &o) {
    if (!o.model.is_null()) return o.model;
    if (o.modelFile.empty()) throw std::runtime_error("no model given");
    return readJsonFile(o.modelFile, "model file");
}

// A model file's member that its family does not know would be ignored in
// silence, so the file is refused. Documents handed in by a test are left
// alone: some are malformed on purpose.
void refuseUnknownModelMembers(const ServerOptions &o, const nlohmann::json &model, const KnownMembers &known) {
    if (!o.model.is_null()) return;
    std::string unknown = firstUnknownMember(model, known);
    if (unknown.empty()) return;
    std::vector<std::string> names;
    // The unknown member comes as a dotted path, and the part before the last dot picks the list
    // of allowed names. For "a.b.c" that is "a.b"; for a plain "c" it is empty, which stands for
    // the top level of the model.
    auto dot = unknown.rfind('.');
    std::string where = dot == std::string::npos ? "" : unknown.substr(0, dot);
    for (const auto &[path, allowed] : known)
        if (path == where) names = allowed;
    throw std::runtime_error("model file " + o.modelFile + ": " + unknown + ": unknown key (" +
                             (where.empty() ? "a " + model.value("family", std::string()) + " model" : where) +
                             " has " + joinNames(names) + ")");
}

}  // namespace

const char *transportName(Transport t) {
    switch (t) {
    case Transport::Http: return "http";
    case Transport::Https: return "https";
    case Transport::Daemon: return "daemon";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new transport has no case.
    return "unknown";
}

// If a path occurs more than once, the first value is returned. An empty value that was sent stays
// distinct from a missing one, which gives nullopt.
std::optional<std::string> RequestRecord::param(const std::string &path) const {
    for (const auto &[k, v] : params)
        if (k == path) return v;
    return std::nullopt;
}

nlohmann::json RequestRecord::toJson() const {
    nlohmann::json p = nlohmann::json::array();
    // Each parameter becomes a two-element array, not an object member, so order and repeated
    // paths survive in the log.
    for (const auto &[k, v] : params) p.push_back({k, v});
    nlohmann::json j = {{"time", time}, {"connection", connection}, {"transport", transportName(transport)},
                        {"api", api}, {"params", p}, {"outcome", outcome}};
    if (outcome == "failed" || outcome == "fault failed") j["errno"] = errnum;
    return j;
}

// No name is resolved: apart from the literal "localhost", only numeric addresses can pass.
bool isLoopbackAddress(const std::string &text) {
    if (text == "localhost") return true;
    in_addr a4{};
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

// The shared state of the server, with each group of fields below the mutex that guards it. It
// must outlive the detached connection threads, which hold a plain pointer to it; stop() waits for
// them for that reason.
struct Server::Impl {
    ServerOptions opt;
    nlohmann::json model;
    std::mutex modelMu;
    HandlerMemo memo;  // guarded by modelMu, like the model it was drawn from
    // Not owned: it points into opt.handlers or at a family's table. prepare() sets it once,
    // before any dispatch, so it is read without a lock.
    const HandlerTable *table = nullptr;

    std::mutex faultMu;
    std::vector<Fault> faults;
    std::chrono::milliseconds latency{0};

    mutable std::mutex logMu;
    std::vector<RequestRecord> log;
    std::ofstream logFile;

    std::unique_ptr<detail::TlsContext> tls;
    std::unique_ptr<detail::Listener> httpL, httpsL, daemonL;
    // An eventfd that every acceptor polls beside its listener, so that stop() can end a poll that
    // has no timeout.
    int wakeFd = -1;
    std::vector<std::thread> acceptors;
    bool started = false;

    mutable std::mutex connMu;
    std::condition_variable connCv;
    // The streams belong to their connection threads. A thread removes its entry under connMu
    // before it destroys the stream, so a pointer found here under that lock is still valid.
    std::map<std::uint64_t, detail::Stream *> conns;
    // Connections accepted and not yet answered (a reply written, or closed
    // without one), and the most there were at once since the last reset.
    // A connection stops counting before its reply is written, so a client
    // cannot be counted twice while it reads one reply and opens the next.
    std::set<std::uint64_t> unanswered;
    std::size_t peakConns = 0;
    std::atomic<std::uint64_t> nextConn{1};
    // Never set back to false, which is why start() refuses a server that was stopped.
    std::atomic<bool> stopping{false};

    std::mutex sleepMu;
    std::condition_variable sleepCv;

    std::once_flag prepared;

    // The model and the table it selects.
    void prepare() {
        // If loading throws, call_once leaves the flag unset and the next call tries again.
        // Callers that arrive meanwhile wait for the result.
        std::call_once(prepared, [this] {
            model = loadModel(opt);
            if (opt.handlers) {
                // With its own handler table a server needs no "family" in the model, and the
                // model's members are not checked.
                table = &*opt.handlers;
                return;
            }
            // A missing family leaves f null, while one that is not a string leaves f set and the
            // name empty. Both end in the last branch, where f selects the wording of the error.
            const nlohmann::json *f = model.is_object() && model.contains("family") ? &model["family"] : nullptr;
            std::string family = f && f->is_string() ? f->get<std::string>() : std::string();
            if (family == "7-mode") {
                table = &sevenModeHandlers();
                refuseUnknownModelMembers(opt, model, sevenModeModelMembers());
            } else if (family == "cluster-mode") {
                table = &clusterHandlers();
                refuseUnknownModelMembers(opt, model, clusterModelMembers());
            } else {
                std::string which = opt.model.is_null() ? "model file " + opt.modelFile + ": " : "model: ";
                throw std::runtime_error(which + (f ? "family: must be \"7-mode\" or \"cluster-mode\", not " + f->dump()
                                                    : "family: missing: must be \"7-mode\" or \"cluster-mode\""));
            }
        });
    }

    // Called without any lock held. A sleeper from the options replaces the real wait; otherwise
    // the wait ends early once stop() has set the flag.
    void sleep(std::chrono::milliseconds d) {
        if (d.count() <= 0) return;
        if (opt.sleeper) return opt.sleeper(d);
        std::unique_lock lk(sleepMu);
        sleepCv.wait_for(lk, d, [&] { return stopping.load(); });
    }

    // The earliest fault that matches wins, and "*" matches every API. A positive count is used
    // up: with 2, the first call leaves 1 and the second removes the fault. A count of zero or
    // less stays until clearFaults(). The result is a copy, as the entry may be erased here.
    std::optional<Fault> takeFault(const std::string &api) {
        std::lock_guard lk(faultMu);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->api != "*" && it->api != api) continue;
            Fault f = *it;
            if (it->count > 0 && --it->count == 0) faults.erase(it);
            return f;
        }
        return std::nullopt;
    }

    // The normal reply: the envelope's failure, an unknown API, or the handler's work.
    ReplyDoc dispatch(Envelope &env) {
        ReplyDoc reply(env.xmlns);
        // An envelope that could not be read is answered before the table or the model is touched.
        if (env.error) {
            reply.fail(*env.error);
            return reply;
        }
        auto h = table->find(env.apiName);
        if (h == table->end()) {
            reply.fail({kErrUnknownApi, "Unable to find API: " + env.apiName});
            return reply;
        }
        // Held while the handler runs, so requests work on the model one at a time. The guard
        // object below is declared later and so destroyed earlier, which means the memo is cleared
        // while the lock is still held.
        std::lock_guard lk(modelMu);
        // Listings read the model and never change it; any other API may have,
        // whether it passed or failed, so what was remembered is dropped.
        struct ForgetAfterChange {
            HandlerMemo &memo;
            bool reads;
            ~ForgetAfterChange() {
                if (!reads) memo.clear();
            }
        } forget{memo, env.apiName.size() >= 5 && env.apiName.ends_with("-iter")};
        // Whatever a handler throws becomes a failed reply. An ApiError keeps its own number and
        // reason; other exceptions are reported under kErrHandler.
        try {
            Call call{model, env.api, reply.results, &memo};
            h->second(call);
        } catch (const ApiError &e) {
            reply.fail(e);
        } catch (const std::exception &e) {
            reply.fail({kErrHandler, "Internal error in " + env.apiName + ": " + e.what()});
        } catch (...) {
            reply.fail({kErrHandler, "Internal error in " + env.apiName});
        }
        return reply;
    }

    void record(RequestRecord rec) {
        std::lock_guard lk(logMu);
        if (logFile.is_open()) {
            // Request text may hold bytes that are not UTF-8, on which dump() would throw by
            // default; the replace mode writes a substitute character. Each record takes one line
            // and is flushed, so it can be read while the server runs.
            logFile << rec.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
            logFile.flush();
        }
        log.push_back(std::move(rec));
    }

    // What to send for one request body; the record gets its API, parameters and outcome.
    Answer answer(const std::string &body, RequestRecord &rec) {
        Envelope env;
        detail::readEnvelope(body, env);
        rec.api = env.apiName;
        rec.params = detail::flattenParams(env.api);
        // Taken only after the envelope is read, since faults are matched by API name. The delay
        // is served before dispatch(), so other requests can use the model meanwhile.
        std::optional<Fault> fault = takeFault(env.apiName);
        if (fault) sleep(fault->delay);

        Answer a;
        // A Delay fault has done its work by now, and the request keeps its real outcome. Other
        // kinds are logged as "fault" and their name.
        if (fault && fault->kind != Fault::Kind::Delay) {
            rec.outcome = std::string("fault ") + faultKindName(fault->kind);
            if (fault->kind == Fault::Kind::Failed) rec.errnum = fault->errnum;
            // When this returns false the request still goes through dispatch(), so the handler
            // runs and may change the model. ExtraElement depends on that, as its element is added
            // to a finished reply.
            if (detail::fillFaultAnswer(*fault, env.xmlns, a)) return a;
        }
        ReplyDoc reply = dispatch(env);
        // An outcome set by a fault is kept; otherwise the status in the reply is logged.
        if (rec.outcome.empty()) {
            std::string status = reply.results.attribute("status").value();
            rec.outcome = status;
            if (status == "failed") rec.errnum = reply.results.attribute("errno").as_int();
        }
        if (fault && fault->kind == Fault::Kind::ExtraElement) reply.kestro.append_child("extra");
        a.body = reply.text();
        return a;
    }

    // Handles the single request of a connection. If the handshake fails or the request is
    // dropped, it returns without a log entry, and connection() does the cleanup.
    void serve(std::uint64_t id, detail::Stream &s, Transport t) {
        if (!s.handshake()) return;
        detail::Reader r(s);
        detail::WireRequest req =
            t == Transport::Daemon ? detail::readDaemonRequest(r) : detail::readHttpRequest(r);
        if (req.dropped) return;
        RequestRecord rec;
        rec.time = nowText();
        rec.connection = id;
        rec.transport = t;
        Answer a;
        // Credentials are checked only if a user is configured, and only for a request that was
        // read properly, so an earlier error status is not replaced by 401. A refused request uses
        // up no fault and reaches no handler.
        if (req.status == 200 && !opt.user.empty() && !(sameSecret(req.user, opt.user) && sameSecret(req.password, opt.password)))
            req.status = 401;
        if (req.status != 200) {
            a.mode = Answer::Mode::Status;
            a.status = req.status;
            rec.outcome = "http " + std::to_string(req.status);
        } else {
            a = answer(req.body, rec);
            if (a.mode == Answer::Mode::Status) rec.outcome += " " + std::to_string(a.status);
        }
        std::chrono::milliseconds lat;
        {
            // Copied under the lock and slept on after it is released, so that setLatency() and
            // other connections need not wait.
            std::lock_guard lk(faultMu);
            lat = latency;
        }
        sleep(lat);
        // Logged before the reply is written, so a client that has its reply can already find its
        // request in requests().
        record(std::move(rec));
        answered(id);
        if (a.mode == Answer::Mode::Close) return;
        std::string out = t == Transport::Daemon ? detail::daemonReply(a) : detail::httpReply(a);
        if (s.writeAll(out)) s.finish();
    }

    // Erasing an id twice does no harm: connection() does it again for exchanges that ended before
    // this call. The entry in conns stays, so stop() still waits for the reply to be written.
    void answered(std::uint64_t id) {
        std::lock_guard lk(connMu);
        unanswered.erase(id);
    }

    void connection(std::uint64_t id, std::unique_ptr<detail::Stream> s, Transport t) {
        // A peer that vanishes mid-reply must not kill the process; SIGPIPE is
        // raised in the writing thread, so blocking it here is enough.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        try {
            serve(id, *s, t);
        } catch (const std::exception &) {
            // a lost connection (or memory) ends this exchange only
        }
        // acceptLoop() holds this lock from before the thread starts until the id is registered,
        // so the erasing below cannot come before the insertion.
        std::lock_guard lk(connMu);
        conns.erase(id);
        unanswered.erase(id);
        s.reset();
        // Notified with the lock held: stop() cannot return from its wait, and the Impl cannot be
        // destroyed, until this thread lets go.
        connCv.notify_all();
    }

    void acceptLoop(detail::Listener *l, Transport t) {
        while (!stopping) {
            pollfd p[2] = {{l->fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            int rc = ::poll(p, 2, -1);
            if (stopping) break;
            if (rc <= 0 || !(p[0].revents & POLLIN)) continue;
            int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto s = std::make_unique<detail::Stream>(fd, t == Transport::Https ? tls->get() : nullptr);
            std::uint64_t id = nextConn++;
            std::lock_guard lk(connMu);
            // Tested again under connMu. stop() sets the flag before it takes that lock, so a new
            // connection is either dropped here or registered in time to be cut.
            if (stopping) break;
            detail::Stream *raw = s.get();
            try {
                std::thread(&Impl::connection, this, id, std::move(s), t).detach();
                conns[id] = raw;
                unanswered.insert(id);
                peakConns = std::max(peakConns, unanswered.size());
            } catch (const std::system_error &) {
                // no thread to serve it: the stream (and socket) go with s
            }
        }
    }
};

// Faults and latency are copied out of the options because they change while the server runs.
// Nothing is loaded or opened yet, so a bad model shows up in start() or process().
Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->opt = std::move(options);
    impl_->faults = impl_->opt.faults;
    impl_->latency = impl_->opt.latency;
}

Server::~Server() { stop(); }

// Bad options throw before the first thread starts, so such a failure leaves no acceptor running.
void Server::start() {
    Impl &m = *impl_;
    if (m.started) throw std::runtime_error("server already started");
    if (m.stopping) throw std::runtime_error("a stopped server does not start again");
    if (!isLoopbackAddress(m.opt.bind)) throw std::runtime_error("refusing to listen on non-loopback address " + m.opt.bind);
    m.prepare();
    if (!m.opt.requestLog.empty()) {
        // A failed stream open need not set errno, so it is cleared first and EIO stands in if it
        // is still zero.
        errno = 0;
        m.logFile.open(m.opt.requestLog, std::ios::app);
        if (!m.logFile)
            throw std::runtime_error("cannot open request log " + m.opt.requestLog + ": " +
                                     std::strerror(errno ? errno : EIO));
    }
    if (m.opt.https) m.tls = std::make_unique<detail::TlsContext>(m.opt.certFile, m.opt.keyFile);
    if (m.opt.http) m.httpL = std::make_unique<detail::Listener>(m.opt.bind, m.opt.httpPort);
    if (m.opt.https) m.httpsL = std::make_unique<detail::Listener>(m.opt.bind, m.opt.httpsPort);
    if (m.opt.daemon) m.daemonL = std::make_unique<detail::Listener>(m.opt.bind, m.opt.daemonPort);
    m.wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (m.wakeFd < 0) throw std::runtime_error("eventfd failed");
    // Set before the threads are created, so that stop() joins those already running if a later
    // one cannot be started.
    m.started = true;
    if (m.httpL) m.acceptors.emplace_back(&Impl::acceptLoop, &m, m.httpL.get(), Transport::Http);
    if (m.httpsL) m.acceptors.emplace_back(&Impl::acceptLoop, &m, m.httpsL.get(), Transport::Https);
    if (m.daemonL) m.acceptors.emplace_back(&Impl::acceptLoop, &m, m.daemonL.get(), Transport::Daemon);
}

// The order matters: the acceptors are joined first so that no connection can be added, then the
// open ones are cut and waited for, and only then are the listeners freed. A second call returns
// at once.
void Server::stop() {
    Impl &m = *impl_;
    if (!m.started) return;
    m.stopping = true;
    std::uint64_t one = 1;
    // An eventfd takes eight-byte writes. No acceptor reads the value, so the descriptor stays
    // readable and one write wakes them all.
    if (::write(m.wakeFd, &one, sizeof one) < 0) { /* the flag alone stops at the next event */ }
    m.sleepCv.notify_all();
    for (auto &t : m.acceptors) t.join();
    m.acceptors.clear();
    {
        std::unique_lock lk(m.connMu);
        for (auto &[id, s] : m.conns) s->cut();
        // The wait releases connMu, which the connection threads need to remove themselves.
        m.connCv.wait(lk, [&] { return m.conns.empty(); });
    }
    m.httpL.reset();
    m.httpsL.reset();
    m.daemonL.reset();
    ::close(m.wakeFd);
    m.wakeFd = -1;
    m.started = false;
}

// Zero if the transport is off, before start() and after stop().
int Server::httpPort() const { return impl_->httpL ? impl_->httpL->port : 0; }
int Server::httpsPort() const { return impl_->httpsL ? impl_->httpsL->port : 0; }
int Server::daemonPort() const { return impl_->daemonL ? impl_->daemonL->port : 0; }

void Server::addFault(Fault fault) {
    std::lock_guard lk(impl_->faultMu);
    impl_->faults.push_back(std::move(fault));
}

// A request that has already taken its fault still carries it out, as it holds a copy.
void Server::clearFaults() {
    std::lock_guard lk(impl_->faultMu);
    impl_->faults.clear();
}

void Server::setLatency(std::chrono::milliseconds latency) {
    std::lock_guard lk(impl_->faultMu);
    impl_->latency = latency;
}

std::vector<RequestRecord> Server::requests() const {
    std::lock_guard lk(impl_->logMu);
    return impl_->log;
}

// Clears only the list in memory; lines in the log file stay.
void Server::clearRequests() {
    std::lock_guard lk(impl_->logMu);
    impl_->log.clear();
}

std::size_t Server::countRequests(const std::string &api) const {
    std::lock_guard lk(impl_->logMu);
    std::size_t n = 0;
    // Requests refused with an HTTP status have an empty API name, so they count only for an empty
    // argument.
    for (const auto &r : impl_->log) n += r.api == api;
    return n;
}

std::size_t Server::openConnections() const {
    std::lock_guard lk(impl_->connMu);
    return impl_->unanswered.size();
}

std::size_t Server::peakConnections() const {
    std::lock_guard lk(impl_->connMu);
    return impl_->peakConns;
}

void Server::resetPeakConnections() {
    std::lock_guard lk(impl_->connMu);
    // Starts from the requests still waiting, not from zero: with three unanswered the new peak is
    // three.
    impl_->peakConns = impl_->unanswered.size();
}

// Call this after start() or process(): until prepare() has run, fn sees a null model, and loading
// overwrites its changes. The lock is held while fn runs, so fn must not call process() or
// withModel().
void Server::withModel(const std::function<void(nlohmann::json &)> &fn) {
    std::lock_guard lk(impl_->modelMu);
    impl_->memo.clear();  // what it remembered may point into what fn changes
    fn(impl_->model);
    impl_->memo.clear();
}

// Answers a body without a socket. Credentials, faults, latency and the request log play no part,
// but the model is shared with the connections and may change.
std::string Server::process(const std::string &body) {
    impl_->prepare();
    Envelope env;
    detail::readEnvelope(body, env);
    return impl_->dispatch(env).text();
}

}  // namespace vrexsim
