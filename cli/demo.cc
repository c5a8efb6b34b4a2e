// `uldar demo`: two simulated storage systems (one of each family) on ports
// the kernel chooses, a registry for them in a fresh folder, the block that
// receives the cache's "ready" message, the library loaded as a provider
// loads it, the cache built before your eyes, and then what it holds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "commands.h"

extern char **environ;

namespace uldar {

namespace {

namespace fs = std::filesystem;

// The setting that names the block the cache writes "ready" into. The demo
// gives its run a block of its own, so that it never writes into the block of
// a CIM server (or of another demo) on the same machine.
constexpr const char *kReadyBlockSetting = "WBEMULDARI_READY_BLOCK";
constexpr size_t kReadyBlockSize = 256;
constexpr const char *kPasswordVariable = "ULDAR_DEMO_PASSWORD";

// One simulator child: stopped and reaped when this goes.
struct Simulator {
    pid_t pid = -1;
    int port = 0;
    ~Simulator() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Starts vrexsim on a model with HTTP on a port of the kernel's choosing and
// reads the port from the one line of JSON it prints once it listens.
bool startSimulator(const std::string &vrexsim, const std::string &model, const std::string &log,
                    Simulator *sim, std::string *why) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = {vrexsim, "--model", model, "--http-port", "0", "--user", "root",
                                     "--password-env", kPasswordVariable, "--request-log", log};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&sim->pid, vrexsim.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        sim->pid = -1;
        *why = "cannot start " + vrexsim + ": " + strerror(rc);
        return false;
    }
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    close(out[0]);
    auto ports = nlohmann::json::parse(line, nullptr, false);
    if (!ports.is_object() || !ports.contains("http") || !ports["http"].is_number_integer()) {
        *why = "the simulator for " + model + " did not start";
        return false;
    }
    sim->port = ports["http"].get<int>();
    return true;
}

std::string randomPassword() {
    unsigned char bytes[12] = {};
    FILE *r = fopen("/dev/urandom", "rb");
    if (r) {
        if (fread(bytes, 1, sizeof bytes, r) != sizeof bytes) bytes[0] = 0;
        fclose(r);
    }
    std::string out;
    char hex[3];
    for (unsigned char b : bytes) {
        snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// The block the cache writes "ready" into, as the CIM server would create it.
struct ReadyBlock {
    std::string name = "/uldar-demo-" + std::to_string(getpid());
    char *view = nullptr;
    bool created = false;
    bool open(std::string *why) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        created = fd >= 0;
        if (fd < 0 || ftruncate(fd, kReadyBlockSize) != 0) {
            *why = "cannot create the shared block " + name + ": " + strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        void *v = mmap(nullptr, kReadyBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (v == MAP_FAILED) {
            *why = std::string("cannot map the shared block: ") + strerror(errno);
            return false;
        }
        view = static_cast<char *>(v);
        memset(view, 0, kReadyBlockSize);
        return true;
    }
    void clear() {
        if (view) memset(view, 0, kReadyBlockSize);
    }
    bool ready() const { return view && strncasecmp(view, "ready", 5) == 0; }
    ~ReadyBlock() {
        if (view) munmap(view, kReadyBlockSize);
        if (created) shm_unlink(name.c_str());
    }
};

std::string besideMe(const std::string &relative) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? relative : (self.parent_path() / relative).lexically_normal().string();
}

}  // namespace

int demo(const DemoOptions &o) {
    std::string vrexsim = o.vrexsim.empty() ? besideMe("../sim/vrexsim") : o.vrexsim;
    std::string models = o.models.empty() ? ULDAR_MODELS_DIR : o.models;
    std::string why;

    char folder[] = "/tmp/uldar-demo.XXXXXX";
    if (!mkdtemp(folder)) {
        fail(std::string("cannot make a folder: ") + strerror(errno));
        return kExitFailure;
    }
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{folder};
    setenv("PEGASUS_HOME", folder, 1);
    // A password for this run only, handed to the simulators through the environment.
    std::string password = randomPassword();
    setenv(kPasswordVariable, password.c_str(), 1);

    Simulator seven, cluster;
    if (!startSimulator(vrexsim, models + "/seven-mode.json", std::string(folder) + "/seven.log", &seven, &why) ||
        !startSimulator(vrexsim, models + "/cluster-mode.json", std::string(folder) + "/cluster.log", &cluster,
                        &why)) {
        fail(why);
        return kExitFailure;
    }
    printf("simulated storage systems: 7-Mode on port %d, cluster mode on port %d\n", seven.port, cluster.port);

    std::vector<Record> records(2);
    const struct {
        const char *id;
        int port;
        int family;
    } systems[] = {{"SIM-7MODE", seven.port, 0}, {"SIM-CLUSTER", cluster.port, 1}};
    for (size_t i = 0; i < 2; i++) {
        records[i].id = systems[i].id;
        records[i].host = "127.0.0.1";
        records[i].user = "root";
        records[i].password = password;
        records[i].port = systems[i].port;
        records[i].filerType = systems[i].family;
        records[i].deviceType = systems[i].family ? KESTRO_SERVER_CLUSTER : KESTRO_SERVER_FILER;
    }
    if (!writeRegistry(records, &why)) {
        fail(why);
        return kExitFailure;
    }
    printf("registry written to %s/cfilers.dat\n", folder);

    ReadyBlock block;
    if (!block.open(&why)) {
        fail(why);
        return kExitFailure;
    }
    setenv(kReadyBlockSetting, block.name.c_str(), 1);
    Filers filers;
    if (!filers.load(&why)) {
        fail(why);
        return kExitFailure;
    }
    int code = kExitOk;
    {
        Library lib;
        if (!lib.start(&why)) {
            fail(why);
            return kExitFailure;
        }
        printf("\nbuilding the device cache:\n");
        static ReadyBlock *theBlock = &block;
        lib.startCache([] { theBlock->clear(); });
        beginCacheProgress();
        if (!waitForCache(filers.all(), o.timeoutSeconds, showCacheProgress)) {
            fail("the cache was not built within " + std::to_string(o.timeoutSeconds) + " s");
            return kExitFailure;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutSeconds);
        while (!block.ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!block.ready()) {
            fail("the cache never wrote \"ready\" into the shared block");
            return kExitFailure;
        }
        printf("the cache wrote \"ready\" into %s\n", block.name.c_str());

        static const char *const kShown[] = {"system", "aggregates", "volumes", "luns", "igroups", "shares"};
        for (Filer *f : filers.all()) {
            printf("\n");
            if (!cacheState(f).cached) {
                fail(std::string(f->systemId) + ": not in the cache: " + probe(f));
                code = kExitFailure;
                continue;
            }
            for (const char *kind : kShown) {
                if (!showOne(*findShowKind(kind), f, ShowFilters{}, nullptr, &why)) {
                    fail(std::string(f->systemId) + ": " + why);
                    code = kExitFailure;
                }
            }
        }
        // Changes, each followed by what the cache then holds of the volume.
        for (Filer *f : filers.all()) {
            printf("\n");
            if (!changeVolume(f, "uldar_demo", "aggr1", uint64_t(1) << 30, "none", true) ||
                !changeVolume(f, "uldar_demo", "", uint64_t(2) << 30, "", false))
                code = kExitFailure;
        }
        // vol1 of each sample holds snapshots that are neither busy nor
        // backing a LUN, and quota rules.
        for (Filer *f : filers.all()) {
            printf("\n");
            const char *snapshot = f->filerType ? "hourly.1" : "weekly.0";
            if (!removeSnapshot(f, "vol1", snapshot, o.timeoutSeconds)) code = kExitFailure;
            printf("\n");
            if (!quotaOff(f, "vol1") || !quotaOn(f, "vol1") || !refreshEntry(f, o.timeoutSeconds) ||
                !showVolumeObjects(f, "quotas", "vol1", "quotas of vol1 switched off and on"))
                code = kExitFailure;
        }
        printf("\nunloading the library\n");
    }
    return code;
}

}  // namespace uldar
