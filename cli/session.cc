// The registry, the library's start and stop, and the cache states for uldar.
#include "session.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace uldar {

namespace {

// Reads and replaces the registry of storage systems, runs the library's client and device cache,
// and reports what the cache holds. A registry write goes to a temporary file, which is renamed
// over the live one once that has been copied aside. A Filers list lends out the Filer pointers
// that cacheState(), waitForCache() and probe() can work on, so it has to outlive their use.
// Failures come back as text for the caller to print.
bool gVerbose = false;
std::mutex gSinkMu;

int onWarning(const char *source, const char *message) {
    if (!gVerbose) return 0;
    // Held for one whole line, so messages posted from several threads do not mix.
    std::lock_guard<std::mutex> g(gSinkMu);
    fprintf(stderr, "[%s] %s\n", source ? source : "", message ? message : "");
    return 0;
}

int onDebug(const char *source, const char *message) { return onWarning(source, message); }

// Takes the status's text (or a fallback) and clears the record.
std::string takeStatus(ULDARStatus *st, const char *fallback) {
    std::string text = st->message && *st->message ? st->message : fallback;
    clearULDARStatus(st);
    return text;
}

using Path = std::unique_ptr<char, decltype(&wsifree)>;

void wipe(std::string &s) {
    // explicit_bzero, because a compiler may drop an ordinary memset on memory that is about to be
    // released. The string keeps its length.
    if (!s.empty()) explicit_bzero(s.data(), s.size());
}

}  // namespace

Record::~Record() { wipe(password); }

std::string recordFieldProblem(const Record &r) {
    const std::pair<const char *, const std::string *> fields[] = {
        {"system identifier", &r.id}, {"user", &r.user}, {"password", &r.password}};
    for (const auto &[what, text] : fields) {
        if (text->empty()) return std::string("the ") + what + " is empty";
        if (text->find(':') != std::string::npos) return std::string("the ") + what + " may not hold ':'";
    }
    if (r.host.empty()) return "the host is empty";
    if (r.host.find('-') != std::string::npos) return "the host may not hold '-'";
    // A newline would split the one-line record. The loop takes unsigned char so that UTF-8 bytes
    // from 0x80 up do not turn negative and fail the test against 0x20.
    for (const std::string *t : {&r.id, &r.host, &r.user, &r.password})
        for (unsigned char c : *t)
            if (c < 0x20 || c == 0x7f) return "a field holds a control character";
    return "";
}

// Appends to *out without emptying it. The strings are copied because filers frees the library's
// records on return; a null field becomes an empty one.
bool readRegistry(std::vector<Record> *out, std::string *why) {
    Filers filers;
    if (!filers.load(why)) return false;
    for (Filer *f : filers.all()) {
        Record r;
        r.id = f->systemId ? f->systemId : "";
        r.host = f->hostName ? f->hostName : "";
        r.user = f->userName ? f->userName : "";
        r.password = f->password ? f->password : "";
        r.comType = f->comType;
        r.port = f->port;
        r.deviceType = f->deviceType;
        r.filerType = f->filerType;
        out->push_back(r);
    }
    return true;
}

bool writeRegistry(const std::vector<Record> &records, std::string *why) {
    ULDARStatus st = {1, nullptr};
    // Each path is built only if the one before it succeeded, so testing tmp covers all three.
    Path dat(buildFilerDatPath(&st), &wsifree);
    Path back(dat ? buildFilerBackPath(&st) : nullptr, &wsifree);
    Path tmp(back ? buildFilerTmpPath(&st) : nullptr, &wsifree);
    if (!tmp) {
        *why = takeStatus(&st, "cannot name the registry files");
        return false;
    }
    // Owner-only from creation: the records hold passwords.
    int fd = open(tmp.get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The mode given to open() applies only to a file it creates; fchmod() also narrows a
    // temporary file left over from an earlier run.
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        *why = std::string("cannot write ") + tmp.get() + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        // The descriptor passes to the stream only when fdopen() succeeds, so it is closed by hand
        // here.
        close(fd);
        *why = std::string("cannot write ") + tmp.get();
        return false;
    }
    for (const Record &r : records) {
        if (checkStatus(&st)) break;
        std::string host = r.host;
        // An IPv6 host such as fe80::1 is stored as fe80--1, since ':' separates the fields.
        for (char &c : host)
            if (c == ':') c = '-';
        std::string text = r.id + ':' + host + ':' + r.user + ':' + std::to_string(r.comType) + ':' +
                           std::to_string(r.port) + ':' + std::to_string(r.deviceType) + ':' +
                           r.password + ':' + std::to_string(r.filerType);
        basicEncode(text.data());
        writeFilerToDisk(&st, file, text.c_str());
        wipe(text);
    }
    // The data has to reach the disk before the rename, or a crash could leave the live name on an
    // incomplete file. On the next line fclose() stands first so that it runs even after a failed
    // flush.
    bool written = fflush(file) == 0 && fsync(fileno(file)) == 0;
    written = fclose(file) == 0 && written;
    if (checkStatus(&st) || !written) {
        *why = takeStatus(&st, "cannot write the temporary registry file");
        unlink(tmp.get());
        return false;
    }
    // The file being replaced becomes the backup the library repairs from.
    if (access(dat.get(), F_OK) == 0) {
        // Has to come before the rename, after which dat names the new records. If the copy fails,
        // the live file stays in place.
        copyFilerDat(&st, dat.get(), back.get());
        if (checkStatus(&st)) {
            *why = takeStatus(&st, "cannot keep the backup");
            unlink(tmp.get());
            return false;
        }
    }
    if (rename(tmp.get(), dat.get()) != 0) {
        *why = std::string("cannot rename ") + tmp.get() + ": " + strerror(errno);
        unlink(tmp.get());
        return false;
    }
    return true;
}

Filers::~Filers() { freeFilers(list_); }

bool Filers::load(std::string *why) {
    ULDARStatus st = {1, nullptr};
    // Pointers handed out earlier by all() or find() end here with the old list.
    freeFilers(list_);
    list_ = WSIList_new();
    if (!list_) {
        *why = "Insufficient memory";
        return false;
    }
    getFilersFromDiskFile(&st, list_);
    if (checkStatus(&st)) {
        *why = takeStatus(&st, "cannot read the registry");
        return false;
    }
    return true;
}

std::vector<Filer *> Filers::all() const {
    std::vector<Filer *> out;
    for (WSIList *p = WSIList_getFirst(list_); p; p = WSIList_getNext(p))
        out.push_back(static_cast<Filer *>(WSIList_getElement(p)));
    return out;
}

Filer *Filers::find(const std::string &id) const {
    for (Filer *f : all())
        if (representsSameFiler(f, id.c_str())) return f;
    return nullptr;
}

void installSinks(bool verbose) {
    gVerbose = verbose;
    setMessageFuncs(onDebug, onWarning);
}

Library::~Library() {
    if (!cacheStarted_) return;
    FilerCache_shutdownVREXUpdating(nullptr);
    stopFilerCache();
}

bool Library::start(std::string *why) {
    char message[256] = "";
    if (startULDARI(message, int(sizeof message))) return true;
    *why = std::string("the API client did not start: ") + message;
    return false;
}

void Library::startCache(void (*beforeMonitor)()) {
    startFilerCache();
    if (beforeMonitor) {
        // The monitor's first pass runs the moment it starts. On an empty
        // cache it finds nothing due and sends "ready" for nothing. Whoever
        // waits for that message gets the monitor stopped again, the registry
        // loaded, and the monitor started anew on the loaded entries.
        FilerCache_shutdownVREXUpdating(nullptr);
        beforeMonitor();
        rebuildCacheFromFile();
        startFilerCache();
    } else {
        rebuildCacheFromFile();
    }
    cacheStarted_ = true;
}

CacheState cacheState(Filer *filer) {
    CacheState s;
    ULDARStatus st = {1, nullptr};
    // An entry that was found stays locked until FilerCache_releaseEntry(), so the values are
    // copied out in between and no path may return without that call.
    CachedFilerEntry *e = FilerCache_lockEntry(filer, &st);
    clearULDARStatus(&st);
    if (!e) return s;
    s.entry = e;
    s.cached = e->cached != 0;
    s.building = e->refreshInProgress != 0;
    s.lastRefresh = e->lastRefresh;
    // Guards against an end older than the start: 100 to 102 gives 2 seconds, 100 to 97 gives 0
    // instead of a negative number.
    s.buildSeconds = e->buildEnd >= e->buildStart ? e->buildEnd - e->buildStart : 0;
    for (int kind = 0; kind < DEVICE_KIND_COUNT; kind++)
        s.devices += size_t(WSIList_getLength(FilerCache_getCurrentDevices(kind, e)));
    if (e->specificData.versionText) s.version = e->specificData.versionText;
    FilerCache_releaseEntry();
    return s;
}

std::string describe(const CacheState &s) {
    // The order of the tests matters: a refresh under way wins over cached data, and lastRefresh
    // counts only when neither holds. It then means that a try was made and left nothing in the
    // cache.
    if (s.building) return s.cached ? "cached, refreshing" : "building";
    if (s.cached)
        return "cached (built in " + std::to_string(s.buildSeconds) + " s, " + std::to_string(s.devices) +
               " devices)";
    if (s.lastRefresh) return "unreachable (retried at the next refresh)";
    return "waiting";
}

bool waitForCache(const std::vector<Filer *> &filers, int timeoutSeconds,
                  void (*onChange)(const std::vector<Filer *> &, const std::vector<CacheState> &)) {
    // A steady clock, so setting the system time does not stretch or cut the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        std::vector<CacheState> states;
        bool done = true;
        for (Filer *f : filers) {
            states.push_back(cacheState(f));
            // Having been tried is enough: a system that turned out unreachable counts as done
            // too. With no systems at all the wait ends at once.
            done = done && !states.back().building && states.back().lastRefresh != 0;
        }
        if (onChange) onChange(filers, states);
        if (done) return true;
        // Tested after a full poll, so even a timeout of 0 looks at each system once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string probe(Filer *filer) {
    Element *request = createElement("system-get-version");
    if (!request) return "Insufficient memory";
    Element *reply = invokeServerElement(filer->serverInfo, request);
    freeElement(request);
    std::string why;
    if (checkResultStatus(reply) != 1) {
        ULDARStatus st = {1, nullptr};
        // Takes the failure from reply, so reply is freed only afterwards.
        setErrorULDARI(&st, reply, filer->serverInfo);
        why = takeStatus(&st, "the storage system did not answer");
    }
    freeElement(reply);
    return why;
}

}  // namespace uldar
