// The commands of uldar, each returning its exit status (output.h).
#pragma once
#include <string>
#include <vector>

#include "show.h"

namespace uldar {

struct AddOptions {
    std::string id, host, user = "root", family, passwordEnv;
    int port = 0;
    bool https = false, passwordStdin = false, noVerify = false;
};

// Where the password comes from: the environment variable named, one line of
// standard input, or a prompt on the terminal without echo. Never an argument.
// False (a usage error) when none of them can give one.
bool readPassword(const AddOptions &o, std::string *password, std::string *why);

int filersAdd(const AddOptions &o);
int filersList(bool asJson);
int filersRemove(const std::string &id);
// quiet: only the exit status and a failure's text, not the reply.
int callApi(const std::string &filerId, const std::string &api, const std::vector<std::string> &params,
            bool quiet = false);
int show(const ShowKind &kind, const std::string &filerId, const ShowFilters &filters, bool asJson,
         int timeoutSeconds);
int watch(bool untilBuilt, int timeoutSeconds);

// A size as people write it: bytes, or a number with k, m, g or t (1024-based).
bool parseSize(const std::string &text, uint64_t *bytes);
// volume create / resize through the library, which brings the cache in step;
// then the cache's record of the volume is shown.
struct VolumeOptions {
    std::string filer, name, aggregate, size, spaceReserve = "none";
    int timeoutSeconds = 120;
};
int volumeCreate(const VolumeOptions &o);
int volumeResize(const VolumeOptions &o);
// Creates or resizes a volume on one system whose cache entry is built, and
// shows what the cache then holds of it; false with the failure reported.
bool changeVolume(Filer *f, const std::string &name, const std::string &aggregate, uint64_t size,
                  const std::string &spaceReserve, bool create);
// quota off: "quota-off" for the volume. quota on: the library's switch off
// and on again, which waits until the system reports quotas on (how changed
// rules take effect).
int quotaSwitch(const std::string &filerId, const std::string &volume, bool on);
// The two switches on one system's own connection; false with the failure
// reported.
bool quotaOff(Filer *f, const std::string &volume);
bool quotaOn(Filer *f, const std::string &volume);

// Removing or switching things leaves the cache as it was until its next
// refresh: this makes the system's entry due (FilerCache_invalidateEntry, as
// a provider does), waits until the monitor has rebuilt it, and is false with
// the failure reported when no new entry came, so that what is shown next is
// what the system holds.
bool refreshEntry(Filer *f, int timeoutSeconds);
// snapshot delete through the library, then the cache's snapshots of the
// volume once its entry was rebuilt.
struct SnapshotOptions {
    std::string filer, volume, snapshot;
    int timeoutSeconds = 120;
};
int snapshotDelete(const SnapshotOptions &o);
// Deletes the snapshot on one system whose cache entry is built and shows the
// cache's snapshots of the volume afterwards; false with the failure reported.
bool removeSnapshot(Filer *f, const std::string &volume, const std::string &snapshot, int timeoutSeconds);
// Shows one kind of the cache's objects of one volume, under a heading line.
bool showVolumeObjects(Filer *f, const char *kind, const std::string &volume, const std::string &heading);

// The cache-progress display of watch and demo: one line per system, live on a
// terminal, plain lines (each change once) otherwise.
void beginCacheProgress();
void showCacheProgress(const std::vector<Filer *> &filers, const std::vector<CacheState> &states);

struct DemoOptions {
    std::string vrexsim, models;
    int timeoutSeconds = 120;
};
int demo(const DemoOptions &o);

}  // namespace uldar
