// The registry, call, show and watch commands of uldar.
#include "commands.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <strings.h>

namespace uldar {

namespace {

using json = nlohmann::json;

// A line from a stream without its line end; false at end of input.
bool readLine(FILE *in, std::string *out) {
    // getline allocates the buffer and may do so even when it fails, so it is freed on both paths.
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&line, &cap, in);
    if (n >= 0) {
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        // Assigned by length, so a zero byte inside the line does not cut it short. "abc\r\n"
        // arrives with n = 5 and leaves as "abc" with n = 3.
        out->assign(line, size_t(n));
        // The line may be a password, so the whole buffer is wiped before it goes back to the
        // heap. explicit_bzero is used because a plain memset ahead of free may be optimised away.
        explicit_bzero(line, cap);
    }
    free(line);
    return n >= 0;
}

bool promptWithoutEcho(const std::string &prompt, std::string *out) {
    // Talks to the controlling terminal directly, so the prompt stays visible and out of the
    // output when stdout is redirected. Without such a terminal the open fails and the caller
    // reports it.
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    FILE *tty = fdopen(fd, "r+");
    // After a successful fdopen the stream owns the descriptor and fclose closes it; only in this
    // failure case must it be closed by hand.
    if (!tty) {
        close(fd);
        return false;
    }
    termios saved{};
    bool haveTerm = tcgetattr(fd, &saved) == 0;
    if (haveTerm) {
        // Only echo is switched off, in a copy; saved stays untouched so that the terminal can be
        // put back exactly as it was. TCSAFLUSH also drops anything typed before the prompt.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    fprintf(tty, "%s", prompt.c_str());
    // The prompt has no line end, so it must be pushed out before the read or the user would wait
    // at a blank line.
    fflush(tty);
    bool got = readLine(tty, out);
    if (haveTerm) tcsetattr(fd, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the line is ended here.
    fprintf(tty, "\n");
    fclose(tty);
    return got;
}

// The registry's systems, or the failure already reported.
bool loadFilers(Filers &filers, int *exitCode) {
    // The exit code is written only on failure; on success the caller's value stands.
    std::string why;
    if (filers.load(&why)) return true;
    fail(why);
    *exitCode = kExitFailure;
    return false;
}

// The systems a command is about: the one named, or every one registered.
bool selectFilers(const Filers &filers, const std::string &id, std::vector<Filer *> *out) {
    // An empty id means every registered system. Finding none is a failure, so after success the
    // list holds at least one system and callers may use its first element.
    if (!id.empty()) {
        Filer *f = filers.find(id);
        if (!f) {
            fail("no storage system \"" + id + "\" in the registry");
            return false;
        }
        out->push_back(f);
        return true;
    }
    *out = filers.all();
    if (out->empty()) fail("the registry lists no storage systems (add one with: uldar filers add)");
    return !out->empty();
}

// Reads the registry, picks the systems named (all when id is empty), and
// starts the library with its cache; false with the failure reported.
bool startOn(const std::string &id, Filers &filers, std::vector<Filer *> *selected, Library &lib, int *code) {
    *code = kExitFailure;
    // The code starts as failure, so each early return below reports one without setting it again.
    // The registry and the id are checked before the library is started, so a mistyped id costs no
    // start-up.
    std::string why;
    if (!loadFilers(filers, code) || !selectFilers(filers, id, selected)) return false;
    if (!lib.start(&why)) {
        fail(why);
        return false;
    }
    lib.startCache();
    *code = kExitOk;
    return true;
}

// The registered system of that identifier, with the API client started (no
// cache); null with the failure reported and *code set.
Filer *startOne(const std::string &id, Filers &filers, Library &lib, int *code) {
    *code = kExitFailure;
    // Follows the same order as startOn, but needs exactly one id and leaves the cache off, which
    // suits commands that send a single request.
    std::string why;
    if (!loadFilers(filers, code)) return nullptr;
    Filer *f = filers.find(id);
    if (!f) {
        fail("no storage system \"" + id + "\" in the registry");
        return nullptr;
    }
    if (!lib.start(&why)) {
        fail(why);
        return nullptr;
    }
    *code = kExitOk;
    return f;
}

// Written by the signal handler and read by the loop in watch; volatile sig_atomic_t is the type
// the language lets a handler set.
volatile sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }

}  // namespace

bool readPassword(const AddOptions &o, std::string *password, std::string *why) {
    // The sources are tried in a fixed order: environment variable, standard input, prompt. Once
    // one of the first two is chosen, its failure is final and the next is not tried.
    if (!o.passwordEnv.empty()) {
        const char *v = getenv(o.passwordEnv.c_str());
        // A variable that is set but empty counts as not set.
        if (!v || !*v) {
            *why = "the environment variable " + o.passwordEnv + " is not set";
            return false;
        }
        *password = v;
        return true;
    }
    if (o.passwordStdin) {
        if (readLine(stdin, password) && !password->empty()) return true;
        *why = "no password on standard input";
        return false;
    }
    // The prompt appears only if standard input is a terminal, so a script gets the error message
    // instead of hanging on a question.
    if (isatty(STDIN_FILENO) && promptWithoutEcho("Password for " + o.user + "@" + o.host + ": ", password))
        return true;
    *why = "no password: give --password-env VAR or --password-stdin, or run on a terminal";
    return false;
}

int filersAdd(const AddOptions &o) {
    Record r;
    r.id = o.id;
    r.host = o.host;
    r.user = o.user;
    r.port = o.port;
    r.comType = o.https ? KESTRO_TRANSPORT_HTTPS : KESTRO_TRANSPORT_HTTP;
    std::string why;
    if (!readPassword(o, &r.password, &why)) {
        fail(why);
        return kExitUsage;
    }
    // An empty text means the record is acceptable. The check runs before the network is used, so
    // a bad field is reported as a usage error without contacting the system.
    if (std::string problem = recordFieldProblem(r); !problem.empty()) {
        fail("cannot register \"" + o.id + "\": " + problem);
        return kExitUsage;
    }
    // Three states: 1 is cluster mode, 0 is 7-Mode, and -1 means not given, to be settled by the
    // system's own answer below.
    int family = o.family == "cluster-mode" ? 1 : o.family == "7-mode" ? 0 : -1;
    if (!o.noVerify) {
        // Ask the system before registering it: a wrong password or address
        // shows now, not at the cache's next refresh.
        std::string message;
        Library lib;
        if (!lib.start(&message)) {
            fail(message);
            return kExitFailure;
        }
        // An unknown family (-1) is asked as a plain filer; the answer then decides what is
        // registered.
        int type = family == 1 ? KESTRO_SERVER_CLUSTER : KESTRO_SERVER_FILER;
        ServerInfo *server = createServerInfo(r.host.c_str(), r.user.c_str(), r.password.c_str(), type,
                                              r.comType, r.port);
        // Each step runs only if the one before gave a result, so a failed allocation ends as a
        // null reply and is handled by the same error branch as a refused request.
        Element *request = server ? createElement("system-get-version") : nullptr;
        Element *reply = request ? invokeServerElement(server, request) : nullptr;
        freeElement(request);
        if (checkResultStatus(reply) != 1) {
            ULDARStatus st = {1, nullptr};
            setErrorULDARI(&st, reply, server);
            // The message is copied into a string and reported before clearULDARStatus, which must
            // come last because it releases the status's text.
            fail(std::string(st.message ? st.message : "the storage system did not answer"));
            clearULDARStatus(&st);
            freeElement(reply);
            destroyServerInfo(server);
            return kExitFailure;
        }
        const char *clustered = getStringElement(reply, "is-clustered");
        // A family given on the command line wins over the answer. If it was not given, only the
        // value "true" makes it cluster mode; a missing element means 7-Mode.
        if (family < 0) family = clustered && strcmp(clustered, "true") == 0 ? 1 : 0;
        freeElement(reply);
        destroyServerInfo(server);
    } else if (family < 0) {
        fail("--no-verify needs --family 7-mode or cluster-mode");
        return kExitUsage;
    }
    r.filerType = family;
    r.deviceType = family ? KESTRO_SERVER_CLUSTER : KESTRO_SERVER_FILER;
    std::vector<Record> records;
    if (!readRegistry(&records, &why)) {
        fail(why);
        return kExitFailure;
    }
    // Ids are unique without regard to case: with "Lab1" registered, "lab1" is refused.
    // filersRemove compares the same way, so one id cannot match two systems added here.
    for (const Record &e : records) {
        if (strcasecmp(e.id.c_str(), r.id.c_str()) == 0) {
            fail("\"" + r.id + "\" is already registered (remove it first)");
            return kExitFailure;
        }
    }
    records.push_back(r);
    if (!writeRegistry(records, &why)) {
        fail(why);
        return kExitFailure;
    }
    note("registered " + r.id + " (" + (family ? "cluster mode" : "7-Mode") + ")");
    return kExitOk;
}

int filersList(bool asJson) {
    std::vector<Record> records;
    std::string why;
    if (!readRegistry(&records, &why)) {
        fail(why);
        return kExitFailure;
    }
    Table t({"id", "host", "port", "transport", "user", "family"}, {false, false, true});
    json items = json::array();
    for (const Record &r : records) {
        // Any transport other than HTTPS and HTTP is listed as "daemon".
        const char *transport = r.comType == KESTRO_TRANSPORT_HTTPS ? "https"
                                : r.comType == KESTRO_TRANSPORT_HTTP ? "http"
                                                                     : "daemon";
        const char *family = r.filerType ? "cluster-mode" : "7-mode";
        // The table shows a port of 0 or less as "default", while the JSON below keeps the stored
        // number.
        t.add({r.id, r.host, r.port > 0 ? std::to_string(r.port) : "default", transport, r.user, family});
        // The password is never shown, not even in JSON.
        items.push_back({{"id", r.id}, {"host", r.host}, {"port", r.port}, {"transport", transport},
                         {"user", r.user}, {"family", family}});
    }
    // Both forms are built, one is printed. An empty registry still gives valid JSON with an empty
    // "filers" array.
    if (asJson) {
        printf("%s\n", json{{"filers", items}}.dump(2).c_str());
    } else {
        t.print();
    }
    return kExitOk;
}

int filersRemove(const std::string &id) {
    std::vector<Record> records, kept;
    std::string why;
    if (!readRegistry(&records, &why)) {
        fail(why);
        return kExitFailure;
    }
    // The registry is written back whole without the matching entry. If nothing was dropped the
    // sizes are equal, and the call fails without touching the stored registry.
    for (const Record &r : records)
        if (strcasecmp(r.id.c_str(), id.c_str()) != 0) kept.push_back(r);
    if (kept.size() == records.size()) {
        fail("no storage system \"" + id + "\" in the registry");
        return kExitFailure;
    }
    if (!writeRegistry(kept, &why)) {
        fail(why);
        return kExitFailure;
    }
    note("removed " + id);
    return kExitOk;
}

bool quotaOff(Filer *f, const std::string &volume) {
    // The smart pointer frees the request on each return; the reply is a plain pointer and is
    // freed by hand once its error text has been taken.
    std::unique_ptr<Element, decltype(&freeElement)> request(createElement("quota-off"), &freeElement);
    if (!request || !addStringElement(request.get(), "volume", volume.c_str())) {
        fail("Insufficient memory");
        return false;
    }
    Element *reply = invokeServerElement(f->serverInfo, request.get());
    bool ok = checkResultStatus(reply) == 1;
    if (!ok) {
        ULDARStatus st = {1, nullptr};
        setErrorULDARI(&st, reply, f->serverInfo);
        fail(std::string(f->systemId) + ": " + (st.message ? st.message : "the storage system did not answer"));
        clearULDARStatus(&st);
    }
    freeElement(reply);
    if (ok) note(std::string(f->systemId) + ": quotas of " + volume + " are off");
    return ok;
}

bool quotaOn(Filer *f, const std::string &volume) {
    // The status starts at 1, meaning no error. Unlike quotaOff, which builds its own request,
    // this leaves the exchange to the library and only looks at the status afterwards.
    ULDARStatus st = {1, nullptr};
    turnQuotaOffAndOn(f, volume.c_str(), &st);
    if (checkStatus(&st)) {
        fail(std::string(f->systemId) + ": " + (st.message ? st.message : "the quotas were not switched on"));
        clearULDARStatus(&st);
        return false;
    }
    note(std::string(f->systemId) + ": quotas of " + volume + " are on");
    return true;
}

int quotaSwitch(const std::string &filerId, const std::string &volume, bool on) {
    int code = kExitOk;
    // Declared before the library so that it is destroyed after it: locals go in reverse order,
    // and the Filer pointers belong to this object.
    Filers filers;
    Library lib;
    Filer *f = startOne(filerId, filers, lib, &code);
    if (!f) return code;
    return (on ? quotaOn(f, volume) : quotaOff(f, volume)) ? kExitOk : kExitFailure;
}

int callApi(const std::string &filerId, const std::string &api, const std::vector<std::string> &params,
            bool quiet) {
    // Names become element names of the request as they stand: anything but
    // a plain name would change the request's markup.
    auto plainName = [](const std::string &n) {
        // The first character must be a letter or underscore, later ones may also be digits, '-',
        // '_' or '.': "system-get-version" passes, "1st" and "a b" do not. The casts matter
        // because isalpha is undefined for negative char values.
        if (n.empty() || !(isalpha((unsigned char)n[0]) || n[0] == '_')) return false;
        for (unsigned char ch : n)
            if (!isalnum(ch) && ch != '-' && ch != '_' && ch != '.') return false;
        return true;
    };
    if (!plainName(api)) {
        fail("\"" + api + "\" is not an API name");
        return kExitUsage;
    }
    std::unique_ptr<Element, decltype(&freeElement)> request(createElement(api.c_str()), &freeElement);
    if (!request) {
        fail("Insufficient memory");
        return kExitFailure;
    }
    for (const std::string &p : params) {
        // Split at the first '=', so "path=/vol/a=b" gives the name "path" and the value
        // "/vol/a=b". An empty value, as in "path=", is allowed.
        size_t eq = p.find('=');
        if (eq == std::string::npos || !plainName(p.substr(0, eq))) {
            fail("a parameter is name=value, not \"" + p + "\"");
            return kExitUsage;
        }
        if (!addStringElement(request.get(), p.substr(0, eq).c_str(), p.substr(eq + 1).c_str())) {
            fail("Insufficient memory");
            return kExitFailure;
        }
    }
    int code = kExitOk;
    Filers filers;
    Library lib;
    // The registry and library come in only after the whole request has been built, so a malformed
    // parameter is reported without starting anything.
    Filer *f = startOne(filerId, filers, lib, &code);
    if (!f) return code;
    Element *reply = invokeServerElement(f->serverInfo, request.get());
    if (checkResultStatus(reply) != 1) {
        ULDARStatus st = {1, nullptr};
        setErrorULDARI(&st, reply, f->serverInfo);
        fail(st.message ? st.message : "the storage system did not answer");
        clearULDARStatus(&st);
        freeElement(reply);
        return kExitFailure;
    }
    char *text = quiet ? nullptr : getElementAsString(reply);
    // A line end is added only if the text lacks one, so the output always ends with exactly the
    // one it needs.
    if (text) printf("%s%s", text, text[0] && text[strlen(text) - 1] == '\n' ? "" : "\n");
    freeMemory(text);
    freeElement(reply);
    return kExitOk;
}

int show(const ShowKind &kind, const std::string &filerId, const ShowFilters &filters, bool asJson,
         int timeoutSeconds) {
    int code = kExitOk;
    Filers filers;
    std::vector<Filer *> selected;
    Library lib;
    if (!startOn(filerId, filers, &selected, lib, &code)) return code;
    std::string why;
    if (!waitForCache(selected, timeoutSeconds)) {
        fail("the cache was not built within " + std::to_string(timeoutSeconds) + " s");
        return kExitFailure;
    }
    json doc = {{"filers", json::array()}};
    for (Filer *f : selected) {
        // The wait can succeed although a system's build failed, so each is tested on its own.
        // probe then asks for a reason; if it has none, the user is pointed to --verbose.
        if (!cacheState(f).cached) {
            std::string reason = probe(f);
            fail(std::string(f->systemId) + ": not in the cache: " +
                 (reason.empty() ? "its build failed (run with --verbose)" : reason));
            code = kExitFailure;
            continue;
        }
        // One system's failure does not stop the others: the loop goes on and the exit code stays
        // at failure. In JSON mode the results gather in doc and are printed once at the end,
        // keeping the output a single document.
        if (!showOne(kind, f, filters, asJson ? &doc : nullptr, &why)) {
            fail(std::string(f->systemId) + ": " + why);
            code = kExitFailure;
        }
    }
    if (asJson) printf("%s\n", doc.dump(2).c_str());
    return code;
}

namespace {

// Drawing state kept between calls: whether stdout is a terminal, and the lines last written.
// beginCacheProgress resets both.
bool gLive = false;
std::vector<std::string> gShown;

// One line per storage system: redrawn in place on a terminal, written again
// only when it changes otherwise.
void drawStates(const std::vector<Filer *> &filers, const std::vector<CacheState> &states) {
    std::vector<std::string> lines;
    // The two vectors run in parallel: states[i] belongs to filers[i], so states must be at least
    // as long.
    for (size_t i = 0; i < filers.size(); i++) {
        std::string line = std::string(filers[i]->systemId) + ": " + describe(states[i]);
        lines.push_back(line);
    }
    if (gLive) {
        // Moves the cursor up over the lines of the last drawing, three rows for three systems.
        // The first drawing skips this, or it would overwrite what stood above.
        if (!gShown.empty()) printf("\033[%zuA", gShown.size());
        // The rest of each row is erased first, so a shorter text leaves no tail of the longer one
        // it replaces.
        for (const std::string &l : lines) printf("\r\033[K%s\n", l.c_str());
    } else {
        // With output to a file or pipe, a line is written when it is new or differs from the one
        // at the same position last time; an unchanged state adds nothing.
        for (size_t i = 0; i < lines.size(); i++)
            if (i >= gShown.size() || gShown[i] != lines[i]) printf("%s\n", lines[i].c_str());
    }
    // Output to a pipe is buffered in blocks, so without the flush a reader would see the states
    // late.
    fflush(stdout);
    gShown = lines;
}

}  // namespace

void showCacheProgress(const std::vector<Filer *> &filers, const std::vector<CacheState> &states) {
    drawStates(filers, states);
}

void beginCacheProgress() {
    // Must run before a new series of drawings. Lines left over from an earlier series would make
    // the first one move the cursor up too far, or hide lines that happen to be equal.
    gLive = isatty(STDOUT_FILENO);
    gShown.clear();
}

int watch(bool untilBuilt, int timeoutSeconds) {
    int code = kExitOk;
    Filers filers;
    std::vector<Filer *> selected;
    Library lib;
    if (!startOn("", filers, &selected, lib, &code)) return code;
    beginCacheProgress();
    // In this mode waitForCache does the looping and draws through the callback; the loop further
    // down is for watching without an end.
    if (untilBuilt) {
        if (waitForCache(selected, timeoutSeconds, showCacheProgress)) return kExitOk;
        fail("the cache was not built within " + std::to_string(timeoutSeconds) + " s");
        return kExitFailure;
    }
    // With these handlers Ctrl-C ends the loop instead of the process, so the function returns
    // normally and its locals are destroyed in order.
    signal(SIGINT, onStop);
    signal(SIGTERM, onStop);
    while (!gStop) {
        std::vector<CacheState> states;
        for (Filer *f : selected) states.push_back(cacheState(f));
        drawStates(selected, states);
        // The stop flag is looked at once a round, so ending can take about half a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return kExitOk;
}

}  // namespace uldar

namespace uldar {

bool parseSize(const std::string &text, uint64_t *bytes) {
    // Needs a leading digit because stoull would also take blanks and signs, and would turn "-1"
    // into a huge number.
    if (text.empty() || !isdigit((unsigned char)text[0])) return false;
    size_t used = 0;
    unsigned long long n = 0;
    try {
        n = std::stoull(text, &used);
    } catch (...) {
        return false;
    }
    // What follows the digits must be one unit letter or nothing: "10g" gives 10 and shift 30, so
    // 10737418240 bytes, while "10gb" gives shift -1 and is refused.
    std::string unit = text.substr(used);
    int shift = unit.empty() ? 0 : unit == "k" || unit == "K" ? 10 : unit == "m" || unit == "M" ? 20
                : unit == "g" || unit == "G" ? 30 : unit == "t" || unit == "T" ? 40 : -1;
    // Tested before shifting, since bits shifted out would be lost silently. With "t" the largest
    // number allowed is 2^24 - 1 = 16777215.
    if (shift < 0 || (shift && n > (~0ULL >> shift))) return false;
    *bytes = uint64_t(n) << shift;
    // Zero is refused as a size, though it has been written to the output by then; callers should
    // use the value only after true.
    return *bytes > 0;
}

bool changeVolume(Filer *f, const std::string &name, const std::string &aggregate, uint64_t size,
                  const std::string &spaceReserve, bool create) {
    ULDARStatus st = {1, nullptr};
    if (create) {
        createFlexibleVolume(f, name.c_str(), size, aggregate.c_str(), spaceReserve.c_str(), &st);
    } else {
        // A resize works on the cached record and uses neither aggregate nor spaceReserve. Null
        // without an error means the cache has no such flexible volume; null with an error falls
        // through to the status check below.
        VolumeInfo *v = findVolume(f, nullptr, name.c_str(), VOLUME_TYPE_FLEXIBLE, &st);
        if (!v && !checkStatus(&st)) {
            fail(std::string(f->systemId) + ": the cache holds no flexible volume \"" + name + "\"");
            return false;
        }
        if (v) changeFlexibleVolumeSize(0, v, f, size, &st);
        // The record found is the caller's to free, whether the resize worked or not; the outcome
        // is kept in the status.
        freeVolume(v);
    }
    if (checkStatus(&st)) {
        fail(std::string(f->systemId) + ": " + (st.message ? st.message : "the change failed"));
        clearULDARStatus(&st);
        return false;
    }
    std::string why;
    ShowFilters filters;
    filters.name = name;
    printf("%s: volume %s %s; the cache now holds:\n", f->systemId, name.c_str(), create ? "created" : "resized");
    if (!showOne(*findShowKind("volumes"), f, filters, nullptr, &why)) {
        fail(std::string(f->systemId) + ": " + why);
        return false;
    }
    return true;
}

bool showVolumeObjects(Filer *f, const char *kind, const std::string &volume, const std::string &heading) {
    std::string why;
    ShowFilters filters;
    filters.volume = volume;
    // The heading is printed before the lookup. kind has to be a name findShowKind knows, because
    // its result is used without a test.
    printf("%s: %s; the cache now holds:\n", f->systemId, heading.c_str());
    if (showOne(*findShowKind(kind), f, filters, nullptr, &why)) return true;
    fail(std::string(f->systemId) + ": " + why);
    return false;
}

bool refreshEntry(Filer *f, int timeoutSeconds) {
    // As a provider does after a change the cache cannot follow by itself:
    // the entry is made due, and the monitor rebuilds it at once.
    const void *before = cacheState(f).entry;
    ULDARStatus st = {1, nullptr};
    FilerCache_invalidateEntry(f, &st);
    if (checkStatus(&st)) {
        fail(std::string(f->systemId) + ": " + (st.message ? st.message : "the cache entry was not made due"));
        clearULDARStatus(&st);
        return false;
    }
    // A failed refresh keeps the old entry (and so its data): only a new
    // entry holds what the system holds now.
    if (waitForCache({f}, timeoutSeconds)) {
        CacheState now = cacheState(f);
        // A finished wait is not enough: the entry must be cached and differ from the one seen
        // before. Otherwise the code falls through to ask the system for a reason.
        if (now.cached && now.entry != before) return true;
    }
    std::string reason = probe(f);
    fail(std::string(f->systemId) + ": the cache was not rebuilt" + (reason.empty() ? "" : ": " + reason));
    return false;
}

bool removeSnapshot(Filer *f, const std::string &volume, const std::string &snapshot, int timeoutSeconds) {
    ULDARStatus st = {1, nullptr};
    deleteSnapshot(f, volume.c_str(), snapshot.c_str(), &st);
    if (checkStatus(&st)) {
        fail(std::string(f->systemId) + ": " + (st.message ? st.message : "the snapshot was not deleted"));
        clearULDARStatus(&st);
        return false;
    }
    // The refresh must come first, or the listing could still show the deleted snapshot. If the
    // refresh fails, false is returned although the deletion itself was done.
    return refreshEntry(f, timeoutSeconds) &&
           showVolumeObjects(f, "snapshots", volume, "snapshot " + snapshot + " of " + volume + " deleted");
}

namespace {

// The registered system of that identifier once the started cache holds it;
// null with the failure reported and *code set.
Filer *startCached(const std::string &id, Filers &filers, Library &lib, int timeoutSeconds, int *code) {
    std::vector<Filer *> selected;
    if (!startOn(id, filers, &selected, lib, code)) return nullptr;
    // The first element exists, because startOn fails when nothing is selected. startOn has also
    // set the code to success, so it must be set back to failure on the way out.
    if (waitForCache(selected, timeoutSeconds) && cacheState(selected[0]).cached) return selected[0];
    std::string reason = probe(selected[0]);
    fail(id + ": not in the cache" + (reason.empty() ? "" : ": " + reason));
    *code = kExitFailure;
    return nullptr;
}

int volumeChange(const VolumeOptions &o, bool create) {
    uint64_t size = 0;
    // The size is checked before the cache is started, so a mistyped one is a quick usage error
    // and not a failure after a long wait.
    if (!parseSize(o.size, &size)) {
        fail("\"" + o.size + "\" is not a size (bytes, or a number with k, m, g or t)");
        return kExitUsage;
    }
    int code = kExitOk;
    Filers filers;
    Library lib;
    Filer *f = startCached(o.filer, filers, lib, o.timeoutSeconds, &code);
    if (!f) return code;
    return changeVolume(f, o.name, o.aggregate, size, o.spaceReserve, create) ? kExitOk : kExitFailure;
}

}  // namespace

int volumeCreate(const VolumeOptions &o) { return volumeChange(o, true); }
int volumeResize(const VolumeOptions &o) { return volumeChange(o, false); }

int snapshotDelete(const SnapshotOptions &o) {
    int code = kExitOk;
    Filers filers;
    Library lib;
    Filer *f = startCached(o.filer, filers, lib, o.timeoutSeconds, &code);
    if (!f) return code;
    // The timeout applies to each wait on its own, once for the first build and once for the
    // rebuild after the deletion. With 60 seconds the command can therefore wait up to about 120.
    return removeSnapshot(f, o.volume, o.snapshot, o.timeoutSeconds) ? kExitOk : kExitFailure;
}

}  // namespace uldar
