// Crash reporting: a child process installs the handler and faults; what it
// posts to the warning sink comes back through a pipe, and the dump it wrote
// must open in gdb at the faulting function.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crash.h"
#include "foundation/platform.h"
#include "support/run_command.h"
#include "wbemuldari/status.h"

namespace fs = std::filesystem;

namespace {

// The write end of the pipe. crashChild sets it in the child after the fork, so the parent's copy
// stays -1.
int gSinkFd = -1;

// Runs in the crashing child: one line per warning, written straight to the pipe.
int pipeSink(const char *source, const char *message) {
    // The newline ends one record, which is what crashChild splits on, and the bar parts source
    // from message. A message that starts with a space therefore reads "createMiniDump| Process
    // dumped to ..." in the expectations.
    std::string line = std::string(source) + "|" + message + "\n";
    ssize_t ignored = write(gSinkFd, line.data(), line.size());
    (void)ignored;
    return 0;
}

// A field of a null record: the store faults like a null pointer's, but no
// sanitizer's null check stops it before the handler sees it.
volatile int *volatile gNowhere = reinterpret_cast<int *>(16);

// Kept out of line so that the function has a frame and a name of its own for gdb to report. The
// two functions store from different code addresses, so their dumps get different names.
__attribute__((noinline)) void crashHereFirst() { *gNowhere = 1; }
__attribute__((noinline)) void crashHereSecond() { *gNowhere = 2; }
// The faulting thread is not the one that installed the handler.
void crashOnAnotherThread() { std::thread(crashHereSecond).join(); }

// termSignal stays 0 when the child exits by itself, so a failed install (exit 3) or a fault that
// returned (exit 4) shows up as a mismatch with SIGSEGV.
struct Outcome {
    int termSignal = 0;
    std::vector<std::string> warnings;  // "source|message"
};

using testing_support::runCommand;

class Crash : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's directories.
        home_ = fs::temp_directory_path() / ("crash-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left, since the tests count the
        // files they find.
        fs::remove_all(home_);
        fs::create_directories(logs());
    }
    void TearDown() override { fs::remove_all(home_); }
    fs::path logs() const { return home_ / "logs"; }

    // A child that installs the handler, runs prepare, and calls fault.
    Outcome crashChild(void (*fault)(), void (*prepare)() = nullptr) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // The child only writes. The sink's descriptor has to be in place before anything can
            // post a warning.
            close(fds[0]);
            gSinkFd = fds[1];
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);  // no dump of the system's beside ours
            // Set in the child alone, so the environment of the test process does not change. The
            // dump paths the tests expect lie under this directory.
            setenv("PEGASUS_HOME", home_.c_str(), 1);
            setMessageFuncs(nullptr, pipeSink);
            // Runs before the install, so limits and signal settings made here are already in
            // force when the fault comes.
            if (prepare) prepare();
            // _exit skips the exit handlers and the stdio buffers copied from the test process,
            // which would otherwise run or be flushed a second time.
            if (!wsi::installCrashHandler()) _exit(3);
            fault();
            _exit(4);
        }
        // The parent must give up its own write end. While it is open the pipe still has a writer,
        // and the read loop below would never see end of file.
        close(fds[1]);
        Outcome o;
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) all.append(buf, size_t(n));
        close(fds[0]);
        int status = 0;
        // Waiting comes after the pipe is drained: a child blocked on a full pipe could not end,
        // and both processes would hang.
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) o.termSignal = WTERMSIG(status);
        size_t at = 0;
        // Takes complete lines: for "a|x\nb|y\n" the newlines are at 3 and 7, giving "a|x" and
        // "b|y". Text after the last newline is dropped.
        for (size_t nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
            o.warnings.push_back(all.substr(at, nl - at));
        return o;
    }

    // A set, so two listings compare equal whatever order the directory yields. The iterator
    // throws if logs is missing, so this needs the directory to exist.
    std::set<std::string> dumps() const {
        std::set<std::string> names;
        for (auto &e : fs::directory_iterator(logs())) names.insert(e.path().filename().string());
        return names;
    }

    // gdb's backtrace of a dump in logs, with the faulting program counter.
    std::string backtrace(const std::string &dump) const {
        // The child is a fork without exec, so the running test binary is also the program that
        // the dump belongs to.
        std::string exe = fs::read_symlink("/proc/self/exe");
        // The single quotes are needed because dump names contain a space. gdb's error output is
        // merged in so that a failed check prints it.
        return runCommand("gdb -batch -nx -ex 'info registers rip' -ex bt '" + exe + "' '" + (logs() / dump).string() +
                   "' 2>&1");
    }

    fs::path home_;
};

const std::string kCrashed = "createMiniDump| RED-E Rerar has crashed, attempting to generate a dump file";
// Group 1 is the faulting address in hex, without "0x". The digit groups after it cannot be known
// beforehand, so they are matched by shape.
const std::regex kDumpName("RED-E Rerar-([0-9a-f]+)-[0-9]{4}_[0-9]{2}_[0-9]{2}-[0-9]{2}_[0-9]{2}_[0-9]{2}\\.dmp");

// The three children share one logs directory, and the second and third depend on the file left by
// the first. Being forks of one process, they have the same code at the same addresses, so a
// repeated fault repeats its address.
TEST_F(Crash, OneDumpPerAddressThatGdbOpensAtTheFault) {
    Outcome first = crashChild(crashHereFirst);
    EXPECT_EQ(first.termSignal, SIGSEGV);
    auto names = dumps();
    ASSERT_EQ(names.size(), 1u);
    std::string file = *names.begin();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(file, m, kDumpName)) << file;
    // Copied out because m refers into the matched string and is filled again further down.
    std::string address = m[1];
    EXPECT_EQ(first.warnings, (std::vector<std::string>{
                                  kCrashed, "createMiniDump| Process dumped to " + logs().string() + "/" + file + "."}));
    // The mask keeps the nine permission bits: the owner may read and write, and group and others
    // get nothing.
    EXPECT_EQ(fs::status(logs() / file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The debugger finds the faulting function at the address in the name.
    std::string bt = backtrace(file);
    EXPECT_NE(bt.find("crashHereFirst"), std::string::npos) << bt;
    EXPECT_NE(bt.find("0x" + address), std::string::npos) << bt;
    EXPECT_NE(bt.find("SIGSEGV"), std::string::npos) << bt;

    // The same address again: no new dump, and the warning names the old one.
    Outcome again = crashChild(crashHereFirst);
    // The child still dies of the original signal when the handler writes no dump.
    EXPECT_EQ(again.termSignal, SIGSEGV);
    EXPECT_EQ(dumps(), names);
    EXPECT_EQ(again.warnings, (std::vector<std::string>{
                                  kCrashed, "createMiniDump| Dump exists: Already dumped error at address '" +
                                                address + "'. Please check the dump file at " +
                                                logs().string() + "/" + file + "."}));

    // Another address, on another thread: a second dump, open at that fault.
    Outcome other = crashChild(crashOnAnotherThread);
    EXPECT_EQ(other.termSignal, SIGSEGV);
    auto after = dumps();
    ASSERT_EQ(after.size(), 2u);
    // Taking out the known name leaves the new dump as the sole entry.
    after.erase(file);
    ASSERT_TRUE(std::regex_match(*after.begin(), m, kDumpName));
    EXPECT_NE(m[1], address);
    bt = backtrace(*after.begin());
    EXPECT_NE(bt.find("crashHereSecond"), std::string::npos) << bt;
    EXPECT_NE(bt.find("0x" + std::string(m[1])), std::string::npos) << bt;
}

TEST_F(Crash, WithoutLogsDirectoryNothingIsWritten) {
    fs::remove(logs());
    Outcome o = crashChild(crashHereFirst);
    EXPECT_EQ(o.termSignal, SIGSEGV);
    EXPECT_EQ(o.warnings, (std::vector<std::string>{
                              kCrashed, "createMiniDump| Error 2: chdir to " + logs().string() + " dir failed."}));
    // Counts entries in home_ because logs is gone. Zero shows that the handler neither recreated
    // it nor wrote beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 0);
}

TEST_F(Crash, ADumpThatCannotBeMadeLeavesNoFile) {
    // The prepare functions capture nothing, as they must to convert to plain function pointers.
    // The warning is just a beginning because the address and time in the file name differ between
    // runs.
    struct Case {
        const char *what;
        void (*prepare)();
        std::string warning;  // its beginning
    } cases[] = {
        {"the file cannot grow past 64 KiB, so the dump fails part-way",
         [] {
             // Writing past the limit raises SIGXFSZ, whose default action ends the process. With
             // it ignored, the write fails with error 27 instead and the handler can report that.
             signal(SIGXFSZ, SIG_IGN);
             struct rlimit small = {64 * 1024, 64 * 1024};
             setrlimit(RLIMIT_FSIZE, &small);
         },
         "createMiniDump| Error 27: Cannot write to " + logs().string() + "/RED-E Rerar-"},
        {"no descriptor can be opened, so neither the listing nor the file",
         [] {
             // The limit stops new descriptors but leaves open ones alone, so the warnings still
             // get through the pipe.
             struct rlimit none = {0, 0};
             setrlimit(RLIMIT_NOFILE, &none);
         },
         "createMiniDump| Error 24: Cannot open " + logs().string() + "/RED-E Rerar-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = crashChild(crashHereFirst, c.prepare);
        EXPECT_EQ(o.termSignal, SIGSEGV);
        ASSERT_EQ(o.warnings.size(), 2u);
        EXPECT_EQ(o.warnings[0], kCrashed);
        // rfind from position 0 returns 0 exactly when the text begins with the expected words.
        EXPECT_EQ(o.warnings[1].rfind(c.warning, 0), 0u) << o.warnings[1];
        EXPECT_TRUE(std::regex_search(o.warnings[1], kDumpName)) << o.warnings[1];
        EXPECT_TRUE(dumps().empty());
    }
}

TEST_F(Crash, RemovedHandlerLeavesTheSystemDefault) {
    Outcome o = crashChild(crashHereFirst, [] {
        wsi::installCrashHandler();
        wsi::removeCrashHandler();
        wsi::removeCrashHandler();
    });
    // The child installs once more after prepare: one handler, one dump.
    EXPECT_EQ(o.termSignal, SIGSEGV);
    EXPECT_EQ(dumps().size(), 1u);
}

// ---------------------------------------------------------------------------
// Matching files.

std::vector<std::string> names(WSIList *list) {
    std::vector<std::string> out;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p))
        out.push_back(static_cast<const char *>(WSIList_getElement(p)));
    // Frees the list together with its strings, so the caller must not use it again. The names
    // were copied out above.
    WSIList_free(list, wsifree);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Crash, FilesMatchInsideTheirDirectoryOnly) {
    for (const char *n : {"a-1.dmp", "a-12.dmp", "b.dmp", "a-1.txt", ".hidden.dmp"})
        std::ofstream(logs() / n) << "x";
    // Read as a pattern, "[x]" would mean a single "x". The file inside is found only if the
    // directory name is taken literally.
    fs::create_directories(home_ / "[x]");
    std::ofstream(home_ / "[x]" / "in-brackets.dmp") << "x";
    std::ofstream(home_ / "outside.dmp") << "x";
    std::string dir = logs().string();
    using V = std::vector<std::string>;
    struct Case {
        const char *pattern;
        V want;
    } cases[] = {
        {"a-1*.dmp", {"a-1.dmp", "a-12.dmp"}},
        {"a-1-*.dmp", {}},
        {"*.dmp", {".hidden.dmp", "a-1.dmp", "a-12.dmp", "b.dmp"}},
        {nullptr, {".hidden.dmp", "a-1.dmp", "a-1.txt", "a-12.dmp", "b.dmp"}},
        {"?.dmp", {"b.dmp"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "(null)");
        WSIList *found = findFilesInDirectory(dir.c_str(), c.pattern);
        // A pattern without matches gives an empty list; null is kept for refused arguments.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(names(found), c.want);
    }
    // Never another directory: not through the pattern, and the directory's
    // own name is no pattern.
    EXPECT_EQ(findFilesInDirectory(dir.c_str(), "../*.dmp"), nullptr);
    EXPECT_EQ(names(findFilesInDirectory((home_ / "[x]").c_str(), "*.dmp")), V{"in-brackets.dmp"});
    // "?x?" would match "[x]" if directories were expanded too. The empty result shows that
    // wildcards work in the last component alone.
    EXPECT_EQ(names(getMatchingFiles((home_ / "?x?" / "*.dmp").c_str())), V{});
    EXPECT_EQ(names(getMatchingFiles((home_ / "no-such" / "*").c_str())), V{});
    EXPECT_EQ(findFilesInDirectory(nullptr, "*"), nullptr);
    EXPECT_EQ(findFilesInDirectory("", "*"), nullptr);
    EXPECT_EQ(getMatchingFiles(nullptr), nullptr);
    EXPECT_EQ(getMatchingFiles(""), nullptr);
    EXPECT_EQ(findFilesInDirectory(std::string(600, 'd').c_str(), "*"), nullptr) << "never a cut path";
}

TEST_F(Crash, MatchingFilesOutOfMemory) {
    for (const char *n : {"a.dmp", "b.dmp", "c.dmp"}) std::ofstream(logs() / n) << "x";
    std::string pattern = (logs() / "*.dmp").string();
    // Fails the first allocation, then the second, and so on until a call gets through. A failure
    // at any point must give null, not a shorter list.
    for (long nth = 1;; ++nth) {
        wsi::failAllocationAt(nth);
        WSIList *found = getMatchingFiles(pattern.c_str());
        wsi::failAllocationAt(0);
        if (found) {
            EXPECT_EQ(names(found).size(), 3u);
            break;
        }
        // Ends the test if no call ever succeeds.
        ASSERT_LT(nth, 50);
    }
}

}  // namespace
