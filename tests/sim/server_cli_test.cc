// The vrexsim executable: ports on stdout, settings from files and the
// environment, refusals, and a clean stop on a signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "server_fixture.h"

// Runs the simulator executable as a separate process and judges it from outside, by its output,
// its exit status and the log it leaves. Child spawns the program and holds the read ends of its
// two output pipes. A serving test reads the line of ports, sends requests to them, signals the
// process and waits for its status; the others read what the program prints before it ends by
// itself. Output is read before the wait, so that a child with much to say cannot block on a full
// pipe. The tests exist only where the build defines VREXSIM_BINARY.
extern char **environ;

namespace vrexsim::test {
namespace {

#ifdef VREXSIM_BINARY

struct Child {
    // Above 0 only while there is a process to signal and reap; -1 before the spawn, after a
    // failed one and after wait().
    pid_t pid = -1;
    int out = -1, err = -1;

    // args is taken by value because the program path is inserted in front and argv needs writable
    // characters.
    Child(std::vector<std::string> args, const std::vector<std::string> &extraEnv = {}) {
        args.insert(args.begin(), VREXSIM_BINARY);
        // These pointers lead into the strings of args, so args must stay unchanged until the
        // spawn. A null pointer ends the list, as it does for envp below.
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The extra settings go before the inherited ones, so that a lookup taking the first match
        // finds the test's value.
        std::vector<std::string> envText(extraEnv);
        for (char **e = environ; *e; ++e) envText.emplace_back(*e);
        std::vector<char *> envp;
        for (auto &e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        int o[2], e[2];
        // Close-on-exec keeps the pipe ends themselves out of the child; the copies that dup2
        // makes on 1 and 2 lack the flag and survive.
        if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        // posix_spawn returns its error instead of setting errno, and pid is unspecified after a
        // failure, hence the reset.
        if (posix_spawn(&pid, VREXSIM_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        // The parent's write ends are closed next: while one stayed open here, readAll would not
        // reach end of file.
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        out = o[0];
        err = e[0];
    }
    // Covers a test that left early on a failed ASSERT: the child is killed, then reaped so that
    // no zombie remains. After wait() the pid is -1, so a number the system has since reused is
    // not signalled.
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(out);
        ::close(err);
    }
    // One line from stdout; empty when the child ends first.
    std::string line() {
        std::string s;
        // One byte at a time, so that nothing after the newline is taken from the pipe.
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') s += c;
        return s;
    }
    // Everything the child writes to stderr / stdout until it closes them.
    std::string allErr() { return readAll(err); }
    std::string allOut() { return readAll(out); }
    // Collects blocks until read returns 0 at end of file or a negative value on an error; either
    // way the text so far is returned.
    static std::string readAll(int fd) {
        std::string s;
        char buf[512];
        ssize_t r;
        while ((r = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(r));
        return s;
    }
    // Gives the exit status, or 128 plus the signal number as shells do. A child killed by SIGTERM
    // (15) would give 143, so a 0 after the signal proves that the program handled it.
    int wait() {
        int st = 0;
        ::waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

// An API no family answers, so that the test holds whatever the tables grow into.
const std::string kNoSuchApi = envelope("<vrexsim-test-no-such-api/>");

TEST(Cli, ServesUntilTerminatedWithSettingsFromFiles) {
    TempDir dir;
    std::ofstream(dir.file("model.json")) << R"({"family": "cluster-mode"})";
    std::ofstream(dir.file("scenario.json"))
        << R"({"faults": [{"api": "vrexsim-test-no-such-api", "kind": "failed", "errno": 13114, "count": 1}]})";
    // Port 0 lets the system choose a free port, so the tests must read the real numbers from
    // stdout.
    Child c({"--model", dir.file("model.json"), "--http-port", "0", "--daemon-port", "0", "--user", "root",
             "--password-env", "VREXSIM_TEST_PW", "--scenario", dir.file("scenario.json"), "--request-log",
             dir.file("log.jsonl")},
            {"VREXSIM_TEST_PW=pw"});
    ASSERT_GT(c.pid, 0);
    // With exceptions off, an empty or broken line gives a discarded value that is no object, and
    // the assertion below can show stderr.
    nlohmann::json ports = nlohmann::json::parse(c.line(), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << c.allErr();
    ASSERT_TRUE(ports.contains("http") && ports.contains("daemon")) << ports;
    EXPECT_FALSE(ports.contains("https"));
    int http = ports["http"];

    // The scenario's fault has a count of 1, so this request uses it up and the same request next
    // gets the ordinary unknown-API answer.
    EXPECT_EQ(ParsedReply(curlPost(http, kNoSuchApi, withAuth("root:pw")).body).errnum(), 13114);
    EXPECT_EQ(ParsedReply(curlPost(http, kNoSuchApi, withAuth("root:pw")).body).errnum(), kErrUnknownApi);
    EXPECT_EQ(curlPost(http, kNoSuchApi, withAuth("root:nope")).status, 401);
    std::string daemon = rawExchange(ports["daemon"], daemonRequest("root", "pw", kNoSuchApi));
    EXPECT_EQ(ParsedReply(bodyOf(daemon)).errnum(), kErrUnknownApi) << daemon;

    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait(), 0);
    std::ifstream log(dir.file("log.jsonl"));
    int lines = 0;
    for (std::string l; std::getline(log, l);) ++lines;
    // Three HTTP requests, the one refused with 401 included, and one on the daemon port. Counted
    // after the process has ended, when the log is complete.
    EXPECT_EQ(lines, 4);
}

TEST(Cli, PasswordFileAndHttps) {
    TempDir dir;
    std::ofstream(dir.file("model.json")) << R"({"family": "7-mode"})";
    // The newline is no part of the password: the login below sends "from-file" without it.
    std::ofstream(dir.file("pw")) << "from-file\n";
    makeCertificate(dir.file("cert.pem"), dir.file("key.pem"));
    Child c({"--model", dir.file("model.json"), "--https-port", "0", "--cert", dir.file("cert.pem"), "--key",
             dir.file("key.pem"), "--user", "u", "--password-file", dir.file("pw"), "--latency-ms", "1"});
    nlohmann::json ports = nlohmann::json::parse(c.line(), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << c.allErr();
    EXPECT_FALSE(ports.contains("http"));  // only the listeners asked for
    CurlReply r = curlPost(ports["https"], kNoSuchApi, overTls(dir.file("cert.pem"), "u:from-file"));
    // HTTP succeeds although the API is unknown; that failure is reported inside the body.
    EXPECT_EQ(r.status, 200) << curl_easy_strerror(r.code);
    ::kill(c.pid, SIGINT);
    EXPECT_EQ(c.wait(), 0) << c.allErr();
}

// Every usage error and unusable setting exits with 1 and says why.
TEST(Cli, RefusesUnsafeOrIncompleteSettingsWithExitStatusOne) {
    TempDir dir;
    std::ofstream(dir.file("model.json")) << R"({"family": "7-mode"})";
    // The key is misspelt on purpose, for the "unknown key" case below.
    std::ofstream(dir.file("typo.json")) << R"({"family": "7-mode", "optons": {}})";
    std::ofstream(dir.file("scenario.json")) << R"([{"kind": "delay"}])";
    const std::string model = dir.file("model.json");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each message is a fragment to be found in stderr. VREXSIM_TEST_UNSET_VARIABLE must stay out
    // of the environment of the test run, because Child passes that environment on.
    const std::vector<Case> cases = {
        {{"--model", model, "--bind", "0.0.0.0"}, "only loopback addresses"},
        {{"--model", model, "--bind", "10.1.2.3"}, "only loopback addresses"},
        {{"--model", model, "--user", "root"}, "--user needs --password-env or --password-file"},
        {{"--model", model, "--user", "root", "--password", "pw"}, "--password"},
        {{"--model", model, "--user", "root", "--password-env", "VREXSIM_TEST_UNSET_VARIABLE"}, "is not set"},
        {{"--model", model, "--user", "root", "--password-file", dir.file("no-pw")}, "No such file or directory"},
        {{"--model", model, "--https-port", "0"}, "cert"},
        {{"--model", model, "--latency-ms", "-5"}, "--latency-ms"},
        {{"--model", model, "--http-port", "eighty"}, "--http-port"},
        {{"--model", model, "--scenario", dir.file("scenario.json")}, "[0].delay_ms: missing"},
        {{"--model", dir.file("typo.json")}, "optons: unknown key"},
        {{"--model", dir.file("missing.json")}, "missing.json: No such file or directory"},
        {{"--model", model, "--request-log", dir.file("no-dir/log.jsonl")}, "log.jsonl: No such file or directory"},
        {{"--http-port", "0"}, "--model is required"},
        {{"--model", model, "--no-such-option"}, "--no-such-option"},
    };
    for (const auto &c : cases) {
        Child child(c.args);
        std::string err = child.allErr();
        EXPECT_EQ(child.wait(), 1) << c.args.back();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(Cli, HelpAndVersionExitWithZero) {
    Child help({"--help"});
    std::string usage = help.allOut();
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(usage.find("--model"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--password-env"), std::string::npos) << usage;
    Child version({"--version"});
    EXPECT_EQ(version.line().rfind("vrexsim ", 0), 0u);
    EXPECT_EQ(version.wait(), 0);
}

#endif

}  // namespace
}  // namespace vrexsim::test
