// What every uldar command stands on: the registry of storage systems read and
// written through the library's exports, the library started the way a
// provider starts it (sinks, API client, device cache), and a wait for the
// cache to hold each system.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <wbemuldari/wbemuldari.h>

namespace uldar {

// One registry record in the clear, as `filers add` takes it. The password is
// wiped when the record goes.
struct Record {
    std::string id, host, user, password;
    int32_t comType = KESTRO_TRANSPORT_HTTP;
    int32_t port = 0;
    int32_t deviceType = KESTRO_SERVER_FILER;
    int32_t filerType = 0;  // 1 cluster mode
    Record() = default;
    Record(const Record &) = default;
    Record &operator=(const Record &) = default;
    ~Record();
};

// Why a field cannot go into a registry record, or "" when it can. The record
// is one line of fields separated by ':', so none may hold one (the host's
// IPv6 colons are stored as '-'), and none may be empty.
std::string recordFieldProblem(const Record &r);

// The registry's records (through getFilersFromDiskFile, which repairs a
// damaged file from its backup). False with the failure text in *why.
bool readRegistry(std::vector<Record> *out, std::string *why);
// Writes the records to the temporary file (owner-only), keeps the current
// file as the backup, and renames the temporary file into place.
bool writeRegistry(const std::vector<Record> &records, std::string *why);

// The registry's storage systems as library records; freed with the list.
class Filers {
public:
    Filers() = default;
    ~Filers();
    Filers(const Filers &) = delete;
    Filers &operator=(const Filers &) = delete;
    bool load(std::string *why);
    std::vector<Filer *> all() const;
    // The one with this identifier (without case), or null.
    Filer *find(const std::string &id) const;

private:
    WSIList *list_ = nullptr;
};

// Warnings the library posts go to standard error with --verbose; otherwise
// they are held back (each failure a command reports is already in its text).
void installSinks(bool verbose);

// The library as a provider runs it. start() starts the API client;
// startCache() also starts the device cache with its monitor and loads the
// registry into it. The destructor stops the monitor, then the cache.
class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    bool start(std::string *why);
    // beforeMonitor, when set, runs once the cache exists and before its
    // monitor makes its first pass over the registered systems, so that the
    // "ready" message comes only after they were built (costs a second).
    void startCache(void (*beforeMonitor)() = nullptr);

private:
    bool cacheStarted_ = false;
};

// What the cache holds for one storage system right now.
struct CacheState {
    bool cached = false;        // built from the storage system
    bool building = false;      // a refresh runs
    int64_t lastRefresh = 0;    // seconds since 1970; 0 never tried
    int64_t buildSeconds = 0;   // of the last build
    size_t devices = 0;         // nodes over every device kind
    std::string version;
    // Which entry this was read from, only to compare: a refresh swaps in a
    // new entry, a failed one keeps the old.
    const void *entry = nullptr;
};
CacheState cacheState(Filer *filer);

// The state as one short text: "building", "cached (2 s, 41 devices)", ...
std::string describe(const CacheState &s);

// Waits (polling) until every system has been tried once by the monitor, at
// most timeoutSeconds. onChange, when set, is called with every state each
// poll. True when all were tried in time.
bool waitForCache(const std::vector<Filer *> &filers, int timeoutSeconds,
                  void (*onChange)(const std::vector<Filer *> &, const std::vector<CacheState> &) = nullptr);

// Asks the storage system for its version directly; "" when it answers, else
// the library's failure text (how a system the cache could not build is explained).
std::string probe(Filer *filer);

}  // namespace uldar
