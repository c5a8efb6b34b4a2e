// The client's home directory and its diagnostic log with rotation.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "apiclient/kestro_log.h"
#include "support/test_certs.h"

namespace {

// Sets or clears the two settings for one scope; home re-read on both ends.
class HomeEnv {
public:
    // Both variables are in place before the home is settled, so the settled value depends on this
    // case alone. A null argument removes the variable rather than setting it to an empty text, so
    // a value from the caller's shell cannot leak into a case.
    HomeEnv(const char *kestroDir, const char *script) {
        set("KESTRO_DIR", kestroDir);
        set("SCRIPT_FILENAME", script);
        kestro_settle_home();
    }
    // Both variables end up unset, whatever they held before the scope. Settling again after that
    // keeps a later test from finding this scope's directory.
    ~HomeEnv() {
        unsetenv("KESTRO_DIR");
        unsetenv("SCRIPT_FILENAME");
        kestro_settle_home();
    }

private:
    static void set(const char *name, const char *value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
};

// A zero return becomes a visible marker, so a case table can expect "no home" with the same
// string comparison as a path.
std::string home() {
    char buf[512];
    return kestro_home(buf, sizeof buf) ? buf : "<none>";
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Copy -1 is the live file, 0 the newest rotated copy and higher numbers are older ones. Without a
// home the result is empty.
std::string logPath(int copy) {
    char buf[512];
    return kestro_log_path(copy, buf, sizeof buf) ? buf : "";
}

}  // namespace

TEST(KestroHome, FromTheEnvironment) {
    // KESTRO_DIR wins over the script path and has its backslashes turned round. Otherwise the
    // path is cut at its first program directory: /srv/k/sbin/x/bin/y stops at sbin and gives
    // /srv/k, and web/cgi-bin is dropped as a pair. A path with no such directory gives no home.
    struct {
        const char *kestroDir, *script, *home;
    } cases[] = {
        {"C:\\kestro\\home", "/opt/x/bin/run", "C:/kestro/home"},
        {nullptr, "/opt/kestro/bin/run.cgi", "/opt/kestro"},
        {nullptr, "/opt/kestro/sbin/tool", "/opt/kestro"},
        {nullptr, "/srv/k/web/cgi-bin/api", "/srv/k"},
        {nullptr, "/srv/k/sbin/x/bin/y", "/srv/k"},
        {nullptr, "/bin/run", "/"},
        {nullptr, "/opt/kestro/lib/run", "<none>"},
        {nullptr, nullptr, "<none>"},
    };
    for (const auto &c : cases) {
        HomeEnv env(c.kestroDir, c.script);
        EXPECT_EQ(home(), c.home) << (c.script ? c.script : "-");
    }
}

TEST(KestroLog, LineFormatAndOwnerOnlyFile) {
    std::string dir = testsupport::makeTempDir("log");
    ASSERT_EQ(mkdir((dir + "/log").c_str(), 0700), 0);
    HomeEnv env(dir.c_str(), nullptr);
    ASSERT_EQ(logPath(-1), dir + "/log/application.log");
    kestro_log(KESTRO_LOG_ERROR, "first %d", 1);
    kestro_log(KESTRO_LOG_INFO, "second\n");
    kestro_log(KESTRO_LOG_CRIT, "third");
    std::string text = slurp(logPath(-1));
    // The level is padded on the left to five characters, hence the blank before INFO and CRIT.
    // "second" is logged with its own newline and must still end in just one.
    std::regex line(R"([A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \[application:(ERROR| INFO| CRIT)\]: \[\d+:0x[0-9a-f]+\]: )"
                    R"((first 1|second|third)\n)");
    std::string rest = text;
    int lines = 0;
    // Each match has to start where the last one ended, so stray text between two lines stops the
    // loop and stays in rest, where the check for an empty remainder finds it.
    for (std::smatch m; std::regex_search(rest, m, line, std::regex_constants::match_continuous); rest = m.suffix())
        ++lines;
    EXPECT_EQ(lines, 3) << text;
    EXPECT_EQ(rest, "") << text;
    struct stat st;
    ASSERT_EQ(stat(logPath(-1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KestroLog, RotatesAtThreeMillionBytes) {
    std::string dir = testsupport::makeTempDir("rotate");
    ASSERT_EQ(mkdir((dir + "/log").c_str(), 0700), 0);
    HomeEnv env(dir.c_str(), nullptr);
    auto write = [](const std::string &path, const std::string &text) { std::ofstream(path) << text; };
    write(logPath(2), "two");
    write(logPath(1), "one");
    write(logPath(0), "zero");
    // One byte short of 3,000,000. The first call therefore still appends and pushes the file over
    // the limit, and the second call rotates before it writes: zero moves to copy 1, one to copy
    // 2, and two drops out.
    write(logPath(-1), std::string(2999999, 'a'));

    kestro_log(KESTRO_LOG_ERROR, "below the limit");  // 2,999,999 bytes: no rotation yet
    EXPECT_EQ(slurp(logPath(0)), "zero");
    kestro_log(KESTRO_LOG_ERROR, "after the limit");
    EXPECT_EQ(slurp(logPath(2)), "one");
    EXPECT_EQ(slurp(logPath(1)), "zero");
    std::string old = slurp(logPath(0));
    EXPECT_EQ(old.compare(0, 2999999, std::string(2999999, 'a')), 0);
    // The search starts behind the filler, so the line must have been appended to the old content.
    EXPECT_NE(old.find("below the limit", 2999999), std::string::npos);
    std::string live = slurp(logPath(-1));
    EXPECT_NE(live.find("after the limit"), std::string::npos);
    EXPECT_EQ(live.find("below the limit"), std::string::npos);
}

TEST(KestroLog, WithoutHomeLinesAreDropped) {
    HomeEnv env(nullptr, nullptr);
    EXPECT_EQ(logPath(-1), "");
    kestro_log(KESTRO_LOG_ERROR, "nowhere to go");  // must not fail or write anywhere
}
