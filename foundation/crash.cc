// The fault handler of the host process. Installed when the library loads,
// it handles one fault: it reports the crash through the warning sink and,
// unless a dump of the same faulting code address is already there, writes
// an ELF core file of the whole process into the "logs" directory beside the
// registry file. The dump is written by a forked child, which holds an exact
// copy of the crashed process's memory, so the crashed process itself is not
// changed by the writing. Inside the handler only system calls are made:
// every path, name and buffer it needs is prepared at install time.
#include "foundation/crash.h"

#include <asm/prctl.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <mutex>

#include "foundation/crash_core.h"
#include "wbemuldari/filer.h"
#include "wbemuldari/status.h"

namespace {

constexpr const char kSource[] = "createMiniDump";
constexpr const char kDumpPrefix[] = "RED-E Rerar";
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kPathMax = 4096;

// Prepared at install time, read by the handler.
struct Prepared {
    bool haveDirectory = false;
    char dumpDirectory[kPathMax] = "";
    long utcOffset = 0;  // seconds east of UTC when the handler was installed
    wsi::crash::ProcessFacts facts{};
};

Prepared gPrepared;
struct sigaction gPrevious[sizeof kSignals / sizeof kSignals[0]];
bool gInstalled = false;
std::mutex gInstallLock;

long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0) { return syscall(n, a, b, c, d); }

// A text of at most 511 characters, built without the C library's
// formatting (which may allocate or lock).
class Text {
public:
    Text &add(const char *s) {
        while (s && *s && used_ < sizeof buf_ - 1) buf_[used_++] = *s++;
        buf_[used_] = '\0';
        return *this;
    }
    Text &addUnsigned(unsigned long v) {
        char digits[24];
        int n = 0;
        do digits[n++] = char('0' + v % 10); while ((v /= 10) != 0);
        while (n > 0 && used_ < sizeof buf_ - 1) buf_[used_++] = digits[--n];
        buf_[used_] = '\0';
        return *this;
    }
    Text &addHex(unsigned long v) {
        char digits[24];
        int n = 0;
        do digits[n++] = "0123456789abcdef"[v % 16]; while ((v /= 16) != 0);
        while (n > 0 && used_ < sizeof buf_ - 1) buf_[used_++] = digits[--n];
        buf_[used_] = '\0';
        return *this;
    }
    // Two digits, zero-filled.
    Text &add2(unsigned v) {
        char d[3] = {char('0' + v / 10 % 10), char('0' + v % 10), '\0'};
        return add(d);
    }
    const char *c_str() const { return buf_; }
    size_t size() const { return used_; }
    bool full() const { return used_ >= sizeof buf_ - 1; }

private:
    char buf_[512] = "";
    size_t used_ = 0;
};

void warn(const Text &t) { postWarningMessage(kSource, t.c_str()); }

// The local time as "%Y_%m_%d-%H_%M_%S.dmp", from the clock and the offset
// known at install time (the time-zone database cannot be read here).
void addLocalTime(Text &t) {
    struct timespec now {};
    sys(SYS_clock_gettime, CLOCK_REALTIME, long(&now));
    long long secs = now.tv_sec + gPrepared.utcOffset;
    long long days = secs / 86400, rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = (long long)yoe + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    t.addUnsigned((unsigned long)y).add("_").add2(m).add("_").add2(d).add("-");
    t.add2(unsigned(rem / 3600)).add("_").add2(unsigned(rem / 60 % 60)).add("_").add2(unsigned(rem % 60));
    t.add(".dmp");
}

// The name of a dump already written for this address ("RED-E Rerar-<a>-...
// .dmp") into found; false when there is none or the directory cannot be read.
bool findExistingDump(const char *prefix, size_t prefixLen, char *found, size_t foundSize) {
    int fd = int(sys(SYS_open, long("."), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) return false;
    alignas(8) char buf[8192];
    bool hit = false;
    for (;;) {
        long n = sys(SYS_getdents64, fd, long(buf), sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n && !hit;) {
            auto *e = reinterpret_cast<struct dirent64 *>(buf + at);
            at += e->d_reclen;
            const char *name = e->d_name;
            size_t len = strlen(name);
            if (len >= prefixLen + 4 && memcmp(name, prefix, prefixLen) == 0 &&
                memcmp(name + len - 4, ".dmp", 4) == 0) {
                size_t k = len < foundSize - 1 ? len : foundSize - 1;
                memcpy(found, name, k);
                found[k] = '\0';
                hit = true;
            }
        }
        if (hit) break;
    }
    sys(SYS_close, fd);
    return hit;
}

void crashHandler(int signo, siginfo_t *info, void *context) {
    int saved = errno;
    if (createMiniDump(signo, info, context) == 1) {
        // The dump is written: no second one from the system.
        struct rlimit none = {0, 0};
        sys(SYS_setrlimit, RLIMIT_CORE, long(&none));
    }
    errno = saved;
    // The action is the default again. A fault of the code re-faults when
    // the handler returns; a signal sent by someone is raised once more.
    if (info && info->si_code <= 0) sys(SYS_tgkill, sys(SYS_getpid), sys(SYS_gettid), signo);
}

// What the core file's process notes say, read while reading is safe.
void prepareFacts(wsi::crash::ProcessFacts &f) {
    f = wsi::crash::ProcessFacts{};
    char exe[kPathMax];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        const char *base = strrchr(exe, '/');
        base = base ? base + 1 : exe;
        size_t len = strlen(base);
        memcpy(f.fname, base, len < sizeof f.fname - 1 ? len : sizeof f.fname - 1);
    }
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t r = read(fd, f.psargs, sizeof f.psargs - 1);
        for (ssize_t i = 0; i < r; ++i)
            if (f.psargs[i] == '\0') f.psargs[i] = ' ';
        while (r > 0 && f.psargs[r - 1] == ' ') f.psargs[--r] = '\0';
        close(fd);
    }
    fd = open("/proc/self/auxv", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t r = read(fd, f.auxv, sizeof f.auxv);
        f.auxvSize = r > 0 ? size_t(r) : 0;
        close(fd);
    }
}

}  // namespace

extern "C" int createMiniDump(int signo, siginfo_t *info, void *context) {
    // The handler removes itself first, so that a fault inside it gets the
    // system's default handling.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : kSignals) sigaction(s, &dfl, nullptr);

    Text t;
    warn(t.add(" RED-E Rerar has crashed, attempting to generate a dump file"));
    if (!gPrepared.haveDirectory) {
        warn(Text().add(" Error: could not find log directory."));
        return 0;
    }
    const char *dir = gPrepared.dumpDirectory;
    if (sys(SYS_chdir, long(dir)) != 0) {
        int err = errno;
        warn(Text().add(" Error ").addUnsigned(unsigned(err)).add(": chdir to ").add(dir).add(" dir failed."));
        return 0;
    }
    if (!context) return 0;
    unsigned long address = (unsigned long)static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP];

    // One dump per faulting address. The hyphen after the address keeps a
    // dump of 0x4011 from hiding a fault at 0x40112.
    Text prefix;
    prefix.add(kDumpPrefix).add("-").addHex(address).add("-");
    char existing[256];
    if (findExistingDump(prefix.c_str(), prefix.size(), existing, sizeof existing)) {
        warn(Text().add(" Dump exists: Already dumped error at address '").addHex(address)
                 .add("'. Please check the dump file at ").add(dir).add("/").add(existing).add("."));
        return 0;
    }

    Text name;
    name.add(prefix.c_str());
    addLocalTime(name);
    // Owner-only: the dump holds everything the process held, passwords too;
    // never through a link planted in the directory.
    int fd = int(sys(SYS_open, long(name.c_str()), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd < 0) {
        int err = errno;
        warn(Text().add(" Error ").addUnsigned(unsigned(err)).add(": Cannot open ").add(dir).add("/")
                 .add(name.c_str()).add("."));
        return 0;
    }

    wsi::crash::FaultState fault{};
    fault.signo = signo;
    if (info) fault.info = *info;
    fault.context = context;
    fault.tid = pid_t(sys(SYS_gettid));
    sys(SYS_arch_prctl, ARCH_GET_FS, long(&fault.fsBase));
    sys(SYS_arch_prctl, ARCH_GET_GS, long(&fault.gsBase));

    int err = 0;
    long child = sys(SYS_fork);
    if (child == 0) {
        int rc = wsi::crash::writeCore(fd, gPrepared.facts, fault);
        sys(SYS_exit_group, rc > 255 ? EIO : rc);
    }
    if (child < 0) {
        err = errno;
    } else {
        int wstatus = 0;
        long w;
        while ((w = sys(SYS_wait4, child, long(&wstatus), 0, 0)) == -1 && errno == EINTR) {
        }
        if (w == -1)
            err = errno;
        else if (WIFEXITED(wstatus))
            err = WEXITSTATUS(wstatus);
        else
            err = EIO;  // the writer itself was killed
    }
    sys(SYS_close, fd);
    if (err == 0) {
        warn(Text().add(" Process dumped to ").add(dir).add("/").add(name.c_str()).add("."));
        return 1;
    }
    // No partial dump stays behind.
    sys(SYS_unlink, long(name.c_str()));
    warn(Text().add(" Error ").addUnsigned(unsigned(err)).add(": Cannot write to ").add(dir).add("/")
             .add(name.c_str()).add("."));
    return 0;
}

namespace wsi {

bool installCrashHandler() {
    std::lock_guard<std::mutex> g(gInstallLock);
    Prepared p;
    ULDARStatus st = {1, nullptr};
    char *home = buildDatFilePath(&st);
    if (home && !checkStatus(&st)) {
        size_t n = strlen(home);
        static constexpr char kLogs[] = "/logs";
        if (n + sizeof kLogs <= sizeof p.dumpDirectory) {
            memcpy(p.dumpDirectory, home, n);
            memcpy(p.dumpDirectory + n, kLogs, sizeof kLogs);
            p.haveDirectory = true;
        }
    }
    wsifree(home);
    clearULDARStatus(&st);
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local)) p.utcOffset = local.tm_gmtoff;
    prepareFacts(p.facts);
    gPrepared = p;

    struct sigaction sa {};
    sa.sa_sigaction = crashHandler;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        struct sigaction old {};
        if (sigaction(kSignals[i], &sa, &old) != 0) return false;
        if (!gInstalled) gPrevious[i] = old;
    }
    gInstalled = true;
    return true;
}

void removeCrashHandler() {
    std::lock_guard<std::mutex> g(gInstallLock);
    if (!gInstalled) return;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        struct sigaction current {};
        // Only our own handler is taken back; one installed after it stays.
        if (sigaction(kSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
            current.sa_sigaction == crashHandler)
            sigaction(kSignals[i], &gPrevious[i], nullptr);
    }
    gInstalled = false;
}

}  // namespace wsi
