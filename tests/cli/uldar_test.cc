// uldar run as a child program against simulated storage systems: the
// registry commands, a call, the show commands' JSON, the failures and usage
// errors with their exit statuses, and the demo run to its end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vrexsim/server.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>

#include "support/test_certs.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kUldar = std::string(WBEMULDARI_BINARY_DIR) + "/cli/uldar";

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs uldar with args, the given extra environment and standard input; its
// outputs go through files so neither can fill a pipe and stall it.
Outcome spawn(const std::string &program, const std::string &home, std::vector<std::string> args,
              const std::string &input, const std::map<std::string, std::string> &env);

Outcome uldar(const std::string &home, std::vector<std::string> args, const std::string &input = "",
              const std::map<std::string, std::string> &env = {}) {
    args.insert(args.begin(), kUldar);
    return spawn(kUldar, home, std::move(args), input, env);
}

// Runs program with args (args[0] its name) and PEGASUS_HOME=home.
Outcome spawn(const std::string &program, const std::string &home, std::vector<std::string> args,
              const std::string &input, const std::map<std::string, std::string> &env) {
    std::string in = home + "/.stdin", out = home + "/.stdout", err = home + "/.stderr";
    std::ofstream(in) << input;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The test's own environment, less what this run sets for itself.
    std::map<std::string, std::string> vars = {{"PEGASUS_HOME", home}};
    for (const auto &[k, v] : env) vars[k] = v;
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++) {
        std::string name(*e, strcspn(*e, "="));
        if (!vars.count(name) && name != "NO_COLOR") envs.push_back(*e);
    }
    for (const auto &[k, v] : vars) envs.push_back(k + "=" + v);
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    for (auto &e : envs) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    Outcome r;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

json loadModel(const char *file) {
    json m;
    std::ifstream(std::string(VREXSIM_MODELS_DIR) + "/" + file) >> m;
    return m;
}

std::unique_ptr<vrexsim::Server> startSim(const json &model) {
    vrexsim::ServerOptions o;
    o.model = model;
    o.user = "root";
    o.password = "secret";
    auto s = std::make_unique<vrexsim::Server>(std::move(o));
    s->start();
    return s;
}

class Uldar : public ::testing::Test {
protected:
    void SetUp() override { home = testsupport::makeTempDir("uldar"); }
    void TearDown() override { fs::remove_all(home); }

    // Registers a system through the password's standard-input road.
    Outcome add(const std::string &id, int port, const std::string &password = "secret") {
        return uldar(home, {"filers", "add", id, "--host", "127.0.0.1", "--port", std::to_string(port),
                            "--password-stdin"},
                     password + "\n");
    }
    // The registry as the library reads it: id -> the record's fields.
    std::map<std::string, std::vector<std::string>> registry() {
        setenv("PEGASUS_HOME", home.c_str(), 1);
        ULDARStatus st = {1, nullptr};
        WSIList *filers = WSIList_new();
        getFilersFromDiskFile(&st, filers);
        EXPECT_EQ(checkStatus(&st), 0) << (st.message ? st.message : "");
        clearULDARStatus(&st);
        std::map<std::string, std::vector<std::string>> out;
        for (WSIList *p = WSIList_getFirst(filers); p; p = WSIList_getNext(p)) {
            auto *f = static_cast<Filer *>(WSIList_getElement(p));
            out[f->systemId] = {f->hostName, f->userName, f->password, std::to_string(f->port),
                                std::to_string(f->filerType), std::to_string(f->deviceType)};
        }
        freeFilers(filers);
        unsetenv("PEGASUS_HOME");
        return out;
    }
    std::string home;
};

TEST_F(Uldar, FilersAddListRemoveRoundTripThroughTheRegistryAndKeepItsBackup) {
    auto cluster = startSim(loadModel("cluster-mode.json"));
    auto seven = startSim(loadModel("seven-mode.json"));
    ASSERT_EQ(add("C1", cluster->httpPort()).status, 0);
    // The password from the environment; the family is asked of the system.
    Outcome r = uldar(home, {"filers", "add", "S7", "--host", "127.0.0.1", "--port", std::to_string(seven->httpPort()),
                         "--password-env", "SEVEN_PW"},
                  "", {{"SEVEN_PW", "secret"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string cport = std::to_string(cluster->httpPort()), sport = std::to_string(seven->httpPort());
    auto reg = registry();
    ASSERT_EQ(reg.size(), 2u);
    EXPECT_EQ(reg["C1"], (std::vector<std::string>{"127.0.0.1", "root", "secret", cport, "1", "4"}));
    EXPECT_EQ(reg["S7"], (std::vector<std::string>{"127.0.0.1", "root", "secret", sport, "0", "0"}));
    struct stat sb {};
    ASSERT_EQ(stat((home + "/cfilers.dat").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(home + "/cfilers.dat.tmp"));

    r = uldar(home, {"filers", "list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json listed = json::parse(r.out);
    ASSERT_EQ(listed["filers"].size(), 2u);
    EXPECT_EQ(listed["filers"][0]["id"], "C1");
    EXPECT_EQ(listed["filers"][0]["family"], "cluster-mode");
    EXPECT_EQ(listed["filers"][1]["family"], "7-mode");
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << "the list shows no password";
    EXPECT_EQ(add("c1", cluster->httpPort()).status, 1) << "the identifier is taken, whatever its case";

    std::string before = slurp(home + "/cfilers.dat");
    // --home names the registry's folder whatever the environment says.
    r = uldar(home, {"--home", home, "filers", "remove", "C1"}, "", {{"PEGASUS_HOME", "/nonexistent"}});
    ASSERT_EQ(r.status, 0) << r.err;
    reg = registry();
    EXPECT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg.count("S7"), 1u);
    EXPECT_EQ(slurp(home + "/cfilers.dat.back"), before) << "the replaced file is the backup";
    EXPECT_EQ(uldar(home, {"filers", "remove", "C1"}).status, 1);
}

TEST_F(Uldar, AWrongPasswordReportsTheFailureTextAndExitsOne) {
    auto cluster = startSim(loadModel("cluster-mode.json"));
    Outcome r = add("C1", cluster->httpPort(), "wrong");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Authorization failed"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(home + "/cfilers.dat")) << "nothing is registered";

    // Registered without asking, the show that finds it unbuilt says why.
    r = uldar(home, {"filers", "add", "C1", "--host", "127.0.0.1", "--port", std::to_string(cluster->httpPort()),
                     "--password-stdin", "--no-verify", "--family", "cluster-mode"},
              "wrong\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = uldar(home, {"show", "volumes", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Authorization failed"), std::string::npos) << r.err;
    EXPECT_TRUE(json::parse(r.out)["filers"].empty());
}

TEST_F(Uldar, UsageErrorsExitTwoWithTheCommandsUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string usageMentions;
    } cases[] = {
        {{}, "filers"},
        {{"show"}, "volumes"},
        {{"show", "volumes", "--bogus"}, "--aggregate"},
        {{"filers", "add", "X"}, "--password-env"},
        {{"show", "luns", "--timeout", "soon"}, "--volume"},
        {{"call", "system-get-version"}, "--filer"},
    };
    for (const Case &c : cases) {
        Outcome r = uldar(home, c.args);
        std::string what = c.args.empty() ? "(nothing)" : c.args[0] + " ...";
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.usageMentions), std::string::npos) << what << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << what;
    }
    // No password source and no terminal: a usage error, and nothing is asked.
    Outcome r = uldar(home, {"filers", "add", "X", "--host", "127.0.0.1", "--no-verify", "--family", "7-mode"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--password-env"), std::string::npos) << r.err;
    // A field the registry's record cannot hold.
    r = uldar(home, {"filers", "add", "A:B", "--host", "h", "--no-verify", "--family", "7-mode", "--password-stdin"},
              "pw\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(home + "/cfilers.dat"));
}

// On a terminal the table's heading is bold, unless NO_COLOR is set; off a
// terminal (every other test) there is no colour at all.
TEST_F(Uldar, ColourOnlyOnATerminalAndNeverWithNoColor) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) makes the terminal";
    ASSERT_EQ(uldar(home, {"filers", "add", "S7", "--host", "127.0.0.1", "--no-verify", "--family", "7-mode",
                           "--password-stdin"},
                    "pw\n")
                  .status,
              0);
    std::string line = kUldar + " filers list";
    Outcome coloured = spawn("/usr/bin/script", home, {"script", "-qec", line, "/dev/null"}, "", {});
    ASSERT_EQ(coloured.status, 0) << coloured.err;
    EXPECT_NE(coloured.out.find("\033[1m"), std::string::npos) << coloured.out;
    Outcome plain = spawn("/usr/bin/script", home, {"script", "-qec", line, "/dev/null"}, "", {{"NO_COLOR", "1"}});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("S7"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("\033["), std::string::npos) << plain.out;
}

// The library's cache, started as uldar loads it, sends "ready" like any
// other; it must not reach the block of a CIM server on the same machine
// unless WBEMULDARI_READY_BLOCK asks for it (the library's own tests show
// that the setting is followed). The server's block is made in a
// shared-memory folder of the run's own (a mount namespace), so that nothing
// else on this machine sees it or writes into it.
TEST_F(Uldar, NeverWritesReadyIntoTheCIMServersBlock) {
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare(1) makes the private folder";
    const std::string script =
        "mount -t tmpfs tmpfs /dev/shm || exit 77\n"
        "truncate -s 256 /dev/shm/PegasusULDARsharedMemory || exit 77\n"
        "\"$0\" filers list >/dev/null || exit 1\n"
        "head -c 5 /dev/shm/PegasusULDARsharedMemory | tr '\\0' -\n";
    const char *given = getenv("WBEMULDARI_READY_BLOCK");
    std::string saved = given ? given : "";
    unsetenv("WBEMULDARI_READY_BLOCK");
    Outcome own = spawn("/usr/bin/unshare", home, {"unshare", "-m", "sh", "-c", script, kUldar}, "", {});
    if (!saved.empty()) setenv("WBEMULDARI_READY_BLOCK", saved.c_str(), 1);
    if (own.status == 77 || (own.status != 0 && own.err.find("unshare") != std::string::npos))
        GTEST_SKIP() << "no private mount here: " << own.err;
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.out, "-----");
}

TEST_F(Uldar, HelpOnEveryCommandExitsZero) {
    std::vector<std::vector<std::string>> commands = {
        {},        {"filers"}, {"filers", "add"}, {"filers", "list"},   {"filers", "remove"},
        {"call"},  {"show"},   {"volume"},        {"volume", "create"}, {"volume", "resize"},
        {"snapshot"}, {"snapshot", "delete"}, {"quota"}, {"quota", "off"}, {"quota", "on"},
        {"watch"}, {"demo"}};
    for (const char *kind : {"system", "aggregates", "disks", "volumes", "luns", "igroups", "shares", "qtrees",
                             "quotas", "snapshots", "ports"})
        commands.push_back({"show", kind});
    // Side by side, each in a folder of its own: every run of uldar spends a
    // second unloading the library, however little it did.
    std::vector<Outcome> outcomes(commands.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < commands.size(); i++) {
        std::string folder = home + "/" + std::to_string(i);
        fs::create_directory(folder);
        std::vector<std::string> args = commands[i];
        args.push_back("--help");
        runs.emplace_back([&outcomes, i, folder, args] { outcomes[i] = uldar(folder, args); });
    }
    for (std::thread &t : runs) t.join();
    for (size_t i = 0; i < commands.size(); i++) {
        std::string what = "uldar";
        for (const std::string &a : commands[i]) what += " " + a;
        EXPECT_EQ(outcomes[i].status, 0) << what;
        EXPECT_NE(outcomes[i].out.find("Usage:"), std::string::npos) << what;
    }
}

TEST_F(Uldar, CallPrintsTheReplyOrTheFailure) {
    auto cluster = startSim(loadModel("cluster-mode.json"));
    ASSERT_EQ(add("C1", cluster->httpPort()).status, 0);
    Outcome r = uldar(home, {"call", "--filer", "C1", "volume-get-iter", "max-records=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<results status=\"passed\">"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<num-records>2</num-records>"), std::string::npos) << r.out;
    // The library's own cache, started at load, lists volumes too.
    EXPECT_GE(cluster->countRequests("volume-get-iter"), 1u);

    r = uldar(home, {"call", "--filer", "C1", "volume-size", "volume=nosuch", "new-size=1g"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(uldar(home, {"call", "--filer", "C1", "system-get-version", "novalue"}).status, 2);
    // Names that are not plain element names never reach the request.
    // The cache's own probes are plain system-get-version calls without
    // parameters, so any other shape would have come from these two.
    EXPECT_EQ(uldar(home, {"call", "--filer", "C1", "system-get-version", "a><b=1"}).status, 2);
    EXPECT_EQ(uldar(home, {"call", "--filer", "C1", "system-get-version/><x"}).status, 2);
    for (const vrexsim::RequestRecord &q : cluster->requests()) {
        EXPECT_EQ(q.api.find_first_of("<>/"), std::string::npos) << q.api;
        if (q.api == "system-get-version") EXPECT_TRUE(q.params.empty()) << q.params.front().first;
    }
    EXPECT_EQ(uldar(home, {"call", "--filer", "NOPE", "system-get-version"}).status, 1);
}

TEST_F(Uldar, QuotaOffAndOnChangeWhatTheSystemReports) {
    auto cluster = startSim(loadModel("cluster-mode.json"));
    // Every uldar run loads the library, whose cache builds C1 in the
    // background, and a cluster build switches quotas off and on for each
    // volume that has rules. Those rules are not listed to the cache here,
    // so only the commands under test switch quotas.
    vrexsim::Fault noRules;
    noRules.api = "quota-list-entries-iter";
    noRules.kind = vrexsim::Fault::Kind::Failed;
    noRules.errnum = 13005;
    cluster->addFault(noRules);
    ASSERT_EQ(add("C1", cluster->httpPort()).status, 0);
    auto status = [&] {
        Outcome r = uldar(home, {"call", "--filer", "C1", "quota-status", "volume=vol1"});
        size_t at = r.out.find("<status>");
        return at == std::string::npos ? r.out : r.out.substr(at + 8, r.out.find("</status>") - at - 8);
    };
    ASSERT_EQ(status(), "on");
    Outcome r = uldar(home, {"quota", "off", "--filer", "C1", "--volume", "vol1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status(), "off");
    r = uldar(home, {"quota", "on", "--filer", "C1", "--volume", "vol1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status(), "on");
    EXPECT_EQ(cluster->countRequests("quota-off"), 2u) << "on switches off and on again";
    r = uldar(home, {"quota", "on", "--filer", "C1", "--volume", "nosuch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(uldar(home, {"quota", "off", "--filer", "C1"}).status, 2);
}

TEST_F(Uldar, SnapshotDeleteLeavesTheSystemAndTheCacheWithoutIt) {
    auto cluster = startSim(loadModel("cluster-mode.json"));
    ASSERT_EQ(add("C1", cluster->httpPort()).status, 0);
    Outcome r = uldar(home, {"snapshot", "delete", "--filer", "C1", "--volume", "vol1", "--snapshot", "hourly.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> left;
    cluster->withModel([&](json &m) {
        for (const json &v : m["volumes"])
            if (v["name"] == "vol1")
                for (const json &snap : v["snapshots"]) left.insert(snap["name"]);
    });
    EXPECT_EQ(left, (std::set<std::string>{"hourly.0", "lun_clone_base"}));
    // What the cache lists afterwards: the others of vol1, and none of another volume.
    EXPECT_EQ(r.out.find("hourly.1", r.out.find("now holds")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hourly.0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("daily.0"), std::string::npos) << r.out;

    r = uldar(home, {"snapshot", "delete", "--filer", "C1", "--volume", "vol1", "--snapshot", "hourly.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Snapshot \"hourly.1\" does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(uldar(home, {"snapshot", "delete", "--filer", "C1", "--volume", "vol1"}).status, 2);
}

TEST_F(Uldar, VolumeCreateAndResizeShowInTheCache) {
    auto cluster = startSim(loadModel("cluster-mode.json"));
    ASSERT_EQ(add("C1", cluster->httpPort()).status, 0);
    Outcome r = uldar(home, {"volume", "create", "--filer", "C1", "--name", "made", "--size", "2g", "--aggregate", "aggr1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("made"), std::string::npos) << r.out;
    r = uldar(home, {"volume", "resize", "--filer", "C1", "--name", "made", "--size", "3g"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("volume made resized"), std::string::npos) << r.out;
    r = uldar(home, {"show", "volumes", "--json", "--name", "made"});
    ASSERT_EQ(r.status, 0) << r.err;
    json made = json::parse(r.out)["filers"][0]["volumes"];
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]["aggregate"], "aggr1");
    // Above 2 GiB once resized, whatever share the snapshot reserve takes.
    EXPECT_GT(made[0]["sizeTotal"].get<uint64_t>(), 2ull << 30);
    EXPECT_LE(made[0]["sizeTotal"].get<uint64_t>(), 3ull << 30);
    // The system's refusal is the failure text; a size that is not one is a usage error.
    r = uldar(home, {"volume", "create", "--filer", "C1", "--name", "made", "--size", "1g", "--aggregate", "aggr1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(uldar(home, {"volume", "resize", "--filer", "C1", "--name", "made", "--size", "lots"}).status, 2);
    EXPECT_EQ(uldar(home, {"volume", "resize", "--filer", "C1", "--name", "nosuch", "--size", "1g"}).status, 1);
}

TEST_F(Uldar, ShowVolumesJsonMatchesTheModel) {
    json model = loadModel("cluster-mode.json");
    auto cluster = startSim(model);
    auto seven = startSim(loadModel("seven-mode.json"));
    ASSERT_EQ(add("C1", cluster->httpPort()).status, 0);
    ASSERT_EQ(add("S7", seven->httpPort()).status, 0);
    Outcome r = uldar(home, {"show", "volumes", "--json", "--filer", "C1"});
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out);
    ASSERT_EQ(doc["filers"].size(), 1u);
    EXPECT_EQ(doc["filers"][0]["id"], "C1");
    std::map<std::string, json> shown;
    for (const json &v : doc["filers"][0]["volumes"]) shown[v["name"]] = v;
    size_t compared = 0;
    for (const json &m : model["volumes"]) {
        if (m.value("is-vserver-root", false)) continue;  // a virtual server's root is not listed
        std::string name = m["name"];
        ASSERT_TRUE(shown.count(name)) << name;
        const json &v = shown[name];
        EXPECT_EQ(v["uuid"], m["uuid"]) << name;
        EXPECT_EQ(v["aggregate"], m["aggregate"]) << name;
        EXPECT_EQ(v["state"], m["state"]) << name;
        EXPECT_EQ(v["sizeUsed"], m["size-used"]) << name;
        EXPECT_EQ(v["snapshotReservePercent"], m["snapshot-reserve"]) << name;
        // The size a volume reports leaves out its snapshot reserve.
        uint64_t size = m["size"];
        EXPECT_EQ(v["sizeTotal"], size - size / 100 * m["snapshot-reserve"].get<uint64_t>()) << name;
        EXPECT_EQ(v["junctionPath"], m.contains("junction-path") ? m["junction-path"] : json(nullptr)) << name;
        EXPECT_EQ(v["snapshots"], m.contains("snapshots") ? m["snapshots"].size() : 0u) << name;
        compared++;
    }
    EXPECT_EQ(compared, shown.size());

    // Every system without --filer, and a filter; the table names what the JSON holds.
    r = uldar(home, {"show", "volumes", "--json", "--aggregate", "aggr1"});
    ASSERT_EQ(r.status, 0) << r.err;
    doc = json::parse(r.out);
    ASSERT_EQ(doc["filers"].size(), 2u);
    for (const json &f : doc["filers"])
        for (const json &v : f["volumes"]) EXPECT_EQ(v["aggregate"], "aggr1");
    r = uldar(home, {"show", "volumes", "--filer", "S7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("trad1"), std::string::npos);
    EXPECT_EQ(r.out.find("\033["), std::string::npos) << "no colour off a terminal";
}

// Every show kind on both families: one JSON document naming each system,
// with the kinds each sample model holds not empty; and watch until built.
TEST_F(Uldar, EveryShowKindGivesOneJsonDocumentForBothFamilies) {
    auto cluster = startSim(loadModel("cluster-mode.json"));
    auto seven = startSim(loadModel("seven-mode.json"));
    ASSERT_EQ(add("C1", cluster->httpPort()).status, 0);
    ASSERT_EQ(add("S7", seven->httpPort()).status, 0);
    Outcome w = uldar(home, {"watch", "--until-built"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.out.find("C1: cached"), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("S7: cached"), std::string::npos) << w.out;
    // kind -> whether each family's sample holds some (cluster, 7-Mode).
    const std::vector<std::tuple<std::string, bool, bool>> kinds = {
        {"system", true, true},    {"aggregates", false, true}, {"disks", false, true},
        {"volumes", true, true},   {"luns", true, true},        {"igroups", true, true},
        {"shares", true, true},    {"qtrees", true, true},      {"quotas", true, false},
        {"snapshots", true, true}, {"ports", true, true}};
    for (const auto &[kind, inCluster, inSeven] : kinds) {
        Outcome r = uldar(home, {"show", kind, "--json"});
        ASSERT_EQ(r.status, 0) << kind << ": " << r.err;
        json doc = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << kind << ": " << r.out;
        ASSERT_EQ(doc["filers"].size(), 2u) << kind;
        for (const json &f : doc["filers"]) {
            bool expected = f["id"] == "C1" ? inCluster : inSeven;
            ASSERT_TRUE(f[kind].is_array()) << kind;
            if (expected) EXPECT_FALSE(f[kind].empty()) << kind << " of " << f["id"];
        }
    }
}

TEST_F(Uldar, DemoRunsToItsEndAndShowsTheSampleVolumes) {
    Outcome r = uldar(home, {"demo"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *file : {"seven-mode.json", "cluster-mode.json"}) {
        json model = loadModel(file);
        for (const json &v : model["volumes"]) {
            if (v.value("is-vserver-root", false)) continue;
            EXPECT_NE(r.out.find(" " + v["name"].get<std::string>() + " "), std::string::npos) << v["name"];
        }
    }
    EXPECT_NE(r.out.find("SIM-7MODE: cached"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"ready\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SIM-CLUSTER: volume uldar_demo resized"), std::string::npos) << r.out;
    for (const char *line : {"SIM-7MODE: snapshot weekly.0 of vol1 deleted", "SIM-CLUSTER: snapshot hourly.1 of vol1 deleted",
                             "SIM-7MODE: quotas of vol1 switched off and on",
                             "SIM-CLUSTER: quotas of vol1 switched off and on"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // What the cache lists after each deletion: the volume's other snapshots,
    // without the deleted one.
    auto after = [&](const std::string &line) {
        size_t at = r.out.find(line);
        if (at == std::string::npos) return std::string();
        at = r.out.find('\n', at);
        return r.out.substr(at, r.out.find("\n\n", at) - at);
    };
    std::string seven = after("SIM-7MODE: snapshot weekly.0 of vol1 deleted");
    EXPECT_NE(seven.find("snap_clone"), std::string::npos) << r.out;
    EXPECT_EQ(seven.find("weekly.0"), std::string::npos) << seven;
    std::string cluster = after("SIM-CLUSTER: snapshot hourly.1 of vol1 deleted");
    EXPECT_NE(cluster.find("hourly.0"), std::string::npos) << r.out;
    EXPECT_EQ(cluster.find("hourly.1"), std::string::npos) << cluster;
    // The cluster's quota rules of vol1 are what the cache shows after the switch.
    EXPECT_NE(after("SIM-CLUSTER: quotas of vol1 switched off and on").find("/vol/vol1/q1"), std::string::npos)
        << r.out;
}

}  // namespace
