// The API client's diagnostic log and home directory.
#include "apiclient/kestro_log.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include <wbemuldari/status.h>

#include "foundation/settings.h"

namespace {

// Checked before a write, not after it: the line that takes the log past this size still lands in
// the old file, and the next one starts a new file.
constexpr off_t kRotateBytes = 3000000;
constexpr const char *kLogName = "application";
// Indexed by level, 0 to 7, which writeLine ensures; padded to five characters so that the columns
// line up.
constexpr const char *kLevelNames[] = {"EMERG", "ALERT", " CRIT", "ERROR", " WARN", "NOTIC", " INFO", "DEBUG"};

std::mutex gMu;                 // guards gHome and serialises writes and rotation
char gHome[4096];
bool gHasHome = false;
// One flag for both streams, never cleared: the first line whose stream is not a terminal ends the
// echo for the rest of the process.
std::atomic<bool> gEchoStopped{false};
std::atomic<bool> gTracing{false};

// Home from SCRIPT_FILENAME: what stands before its first bin, sbin or
// web/cgi-bin component.
bool homeFromScript(const char *script, std::string &out) {
    // The slashes make these match whole components only, so "/srv/k/web/cgi-bin/x" matches the
    // last mark but not "/bin/", and gives "/srv/k".
    static constexpr const char *kMarks[] = {"/bin/", "/sbin/", "/web/cgi-bin/"};
    const char *first = nullptr;
    for (const char *m : kMarks) {
        const char *at = strstr(script, m);
        if (at && (!first || at < first)) first = at;
    }
    if (!first) return false;
    // A script such as "/bin/tool" has nothing before the mark; its home is the root, not an empty
    // path.
    out = first == script ? std::string("/") : std::string(script, (size_t)(first - script));
    return true;
}

// The caller holds gMu. A negative copy names the live file, 0 the newest rotated one; a path that
// does not fit is refused rather than cut short.
bool logPathLocked(int copy, char *buf, size_t size) {
    if (!gHasHome) return false;
    int n = copy < 0 ? snprintf(buf, size, "%s/log/%s.log", gHome, kLogName)
                     : snprintf(buf, size, "%s/log/%s-%d.log", gHome, kLogName, copy);
    return n > 0 && (size_t)n < size;
}

void rotateLocked(const char *live) {
    struct stat st;
    if (stat(live, &st) != 0 || st.st_size < kRotateBytes) return;
    char older[4200], newer[4200];
    // Oldest first, as rename replaces its target: 1 becomes 2, 0 becomes 1, then the live file
    // becomes 0. The former 2 is lost, so at most three old copies remain.
    for (int i = 1; i >= 0; --i) {
        if (logPathLocked(i, newer, sizeof newer) && logPathLocked(i + 1, older, sizeof older))
            rename(newer, older);
    }
    if (logPathLocked(0, newer, sizeof newer)) rename(live, newer);
}

void echo(int level, const char *line) {
    if (gEchoStopped.load()) return;
    FILE *stream = (level == KESTRO_LOG_NOTICE || level == KESTRO_LOG_INFO) ? stdout : stderr;
    if (!isatty(fileno(stream))) {
        gEchoStopped.store(true);
        return;
    }
    fputs(line, stream);
    fflush(stream);
}

void writeLine(int level, const char *format, va_list args) {
    if (level < 0 || level > 7) level = KESTRO_LOG_DEBUG;
    char message[2048];
    // Longer messages are cut to 2047 characters; the newline check below runs on the cut text, so
    // the line still ends in one.
    vsnprintf(message, sizeof message, format, args);

    WSITimeVal now;
    wsi_gettimeofday(&now, nullptr);
    time_t t = (time_t)now.tv_sec;
    struct tm lt;
    localtime_r(&t, &lt);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &lt);

    char prefix[64];
    snprintf(prefix, sizeof prefix, "[%d:0x%x]: ", (int)getpid(), (unsigned)syscall(SYS_gettid));
    size_t len = strlen(message);
    const char *tail = (len && message[len - 1] == '\n') ? "" : "\n";
    char line[2300];
    snprintf(line, sizeof line, "%s [%s:%s]: %s%s%s", stamp, kLogName, kLevelNames[level], prefix, message, tail);

    // Formatting is done by now; the lock keeps another thread from rotating between the size
    // check and the write.
    std::lock_guard<std::mutex> lock(gMu);
    char path[4200];
    if (logPathLocked(-1, path, sizeof path)) {
        rotateLocked(path);
        // Opened anew for each line, so that a write after a rotation goes to the fresh file. If
        // this fails, the line is still echoed.
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            size_t n = strlen(line);
            (void)!write(fd, line, n);
            close(fd);
        }
    }
    echo(level, line);
}

}  // namespace

extern "C" void kestro_settle_home(void) {
    std::string home;
    bool has = false;
    try {
        if (const char *dir = wsi::settings::clientHomeDir()) {
            home = dir;
            for (char &c : home)
                if (c == '\\') c = '/';
            has = true;
        } else if (const char *script = wsi::settings::scriptFilename()) {
            has = homeFromScript(script, home);
        }
    } catch (...) {
        // An exception, such as a failed string allocation, must not leave a C function; it counts
        // as having no home.
        has = false;
    }
    std::lock_guard<std::mutex> lock(gMu);
    // Strictly less leaves room for the terminating null.
    gHasHome = has && home.size() < sizeof gHome;
    if (gHasHome) memcpy(gHome, home.c_str(), home.size() + 1);
}

extern "C" int kestro_home(char *buf, size_t size) {
    std::lock_guard<std::mutex> lock(gMu);
    if (!gHasHome || !buf || strlen(gHome) >= size) return 0;
    memcpy(buf, gHome, strlen(gHome) + 1);
    return 1;
}

extern "C" int kestro_log_path(int copy, char *buf, size_t size) {
    std::lock_guard<std::mutex> lock(gMu);
    return buf && logPathLocked(copy, buf, size) ? 1 : 0;
}

extern "C" void kestro_log(int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(level, format, args);
    va_end(args);
}

extern "C" void kestro_set_tracing(int on) { gTracing.store(on != 0); }

extern "C" void kestro_trace(const char *format, ...) {
    // Tested before any formatting, so a trace that is off costs little more than its arguments.
    if (!gTracing.load()) return;
    va_list args;
    va_start(args, format);
    writeLine(KESTRO_LOG_DEBUG, format, args);
    va_end(args);
}
