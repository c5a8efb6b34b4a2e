// uldar: the command-line host of libwbemuldari. It registers storage
// systems, shows what the library's device cache holds, sends single API
// calls, and runs the demo — built only on the library's installed C interface,
// exactly as a provider is.
#include <alloca.h>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"

namespace {

// The library starts its cache as it loads, before main, and the cache's
// monitor then writes "ready" into the block that WBEMULDARI_READY_BLOCK
// names, by default the CIM server's own. uldar is not that server and must
// not tell it that its cache is ready: unless the setting is given, uldar
// starts itself again with a block of its own named there, which nobody
// creates, so that nothing is written. This runs among the program's
// pre-initialisers, before any shared library's initialiser (the library's
// load included) and before the C library has set up the environment that
// getenv and setenv use, hence the plain scan of envp and the exec.
constexpr char kReadyBlockSetting[] = "WBEMULDARI_READY_BLOCK=";

void nameOwnReadyBlock(int, char **argv, char **envp) {
    size_t n = 0;
    for (; envp && envp[n]; n++)
        if (strncmp(envp[n], kReadyBlockSetting, sizeof kReadyBlockSetting - 1) == 0) return;
    char entry[sizeof kReadyBlockSetting + 32];
    char digits[24];
    size_t d = 0;
    for (unsigned long pid = (unsigned long)getpid(); d == 0 || pid; pid /= 10) digits[d++] = char('0' + pid % 10);
    size_t at = 0;
    for (const char *c = kReadyBlockSetting; *c; c++) entry[at++] = *c;
    for (const char *c = "/uldar-"; *c; c++) entry[at++] = *c;
    while (d) entry[at++] = digits[--d];
    entry[at] = '\0';
    char **env = static_cast<char **>(alloca((n + 2) * sizeof(char *)));
    for (size_t i = 0; i < n; i++) env[i] = envp[i];
    env[n] = entry;
    env[n + 1] = nullptr;
    // Should the exec fail, uldar goes on as it is.
    execve("/proc/self/exe", argv, env);
}
__attribute__((section(".preinit_array"), used)) void (*const kNameOwnReadyBlock)(int, char **,
                                                                                 char **) = nameOwnReadyBlock;

// The deepest subcommand the command line reached, for its usage text.
CLI::App *deepest(CLI::App *app) {
    for (;;) {
        auto subs = app->get_subcommands();
        if (subs.empty()) return app;
        app = subs.front();
    }
}

}  // namespace

int main(int argc, char **argv) {
    using namespace uldar;
    CLI::App app{"uldar - see and change what libwbemuldari manages", "uldar"};
    app.require_subcommand(1);
    std::string home;
    bool verbose = false;
    app.add_option("--home", home, "the registry's folder (default: $PEGASUS_HOME)");
    app.add_flag("-v,--verbose", verbose, "show the library's messages on standard error");
    app.fallthrough();

    // filers
    CLI::App *filers = app.add_subcommand("filers", "the registry of managed storage systems");
    filers->require_subcommand(1);
    AddOptions add;
    CLI::App *fAdd = filers->add_subcommand("add", "register a storage system (asks it for its version first)");
    fAdd->add_option("id", add.id, "the system identifier")->required();
    fAdd->add_option("--host", add.host, "host name or IP address")->required();
    fAdd->add_option("--port", add.port, "port (default: the transport's)")->check(CLI::Range(0, 65535));
    fAdd->add_option("--user", add.user, "user name (default root)");
    fAdd->add_flag("--https", add.https, "use HTTPS");
    fAdd->add_option("--family", add.family, "7-mode or cluster-mode (default: asked of the system)")
        ->check(CLI::IsMember({"7-mode", "cluster-mode"}));
    auto *pwEnv = fAdd->add_option("--password-env", add.passwordEnv, "read the password from this environment variable");
    fAdd->add_flag("--password-stdin", add.passwordStdin, "read the password from the first line of standard input")
        ->excludes(pwEnv);
    fAdd->add_flag("--no-verify", add.noVerify, "register without asking the system (needs --family)");
    bool listJson = false;
    CLI::App *fList = filers->add_subcommand("list", "list the registered storage systems");
    fList->add_flag("--json", listJson, "one JSON document on standard output");
    std::string removeId;
    CLI::App *fRemove = filers->add_subcommand("remove", "remove a storage system from the registry");
    fRemove->add_option("id", removeId, "the system identifier")->required();

    // call
    std::string callFiler, callName;
    std::vector<std::string> callParams;
    CLI::App *call = app.add_subcommand("call", "send one API call and print the reply in its text form");
    call->add_option("--filer", callFiler, "the registered system to ask")->required();
    call->add_option("api", callName, "the API name, e.g. system-get-version")->required();
    call->add_option("params", callParams, "name=value parameters");

    // show
    CLI::App *showCmd = app.add_subcommand("show", "show what the device cache holds");
    showCmd->require_subcommand(1);
    std::string showFiler;
    ShowFilters filters;
    bool showJson = false;
    int timeout = 120;
    for (const ShowKind &k : showKinds()) {
        CLI::App *s = showCmd->add_subcommand(k.name, k.help);
        s->add_option("--filer", showFiler, "only this registered system");
        s->add_flag("--json", showJson, "one JSON document on standard output");
        s->add_option("--timeout", timeout, "seconds to wait for the cache (default 120)")->check(CLI::PositiveNumber);
        if (std::string(k.name) != "system") s->add_option("--name", filters.name, "only objects of this name");
        std::string kn = k.name;
        if (kn == "luns" || kn == "qtrees" || kn == "quotas" || kn == "snapshots")
            s->add_option("--volume", filters.volume, "only objects in this volume");
        if (kn == "volumes") s->add_option("--aggregate", filters.aggregate, "only volumes in this aggregate");
    }

    // volume
    VolumeOptions vol;
    CLI::App *volume = app.add_subcommand("volume", "create or resize a flexible volume");
    volume->require_subcommand(1);
    CLI::App *volCreate = volume->add_subcommand("create", "create a flexible volume");
    CLI::App *volResize = volume->add_subcommand("resize", "resize a flexible volume");
    for (CLI::App *v : {volCreate, volResize}) {
        v->add_option("--filer", vol.filer, "the registered system")->required();
        v->add_option("--name", vol.name, "the volume")->required();
        v->add_option("--size", vol.size, "the size: bytes, or with k, m, g or t")->required();
        v->add_option("--timeout", vol.timeoutSeconds, "seconds to wait for the cache (default 120)")
            ->check(CLI::PositiveNumber);
    }
    volCreate->add_option("--aggregate", vol.aggregate, "the aggregate to create it in")->required();
    volCreate->add_option("--space-reserve", vol.spaceReserve, "none (default), volume or file")
        ->check(CLI::IsMember({"none", "volume", "file"}));

    // snapshot
    SnapshotOptions snap;
    CLI::App *snapshot = app.add_subcommand("snapshot", "delete a volume's snapshot");
    snapshot->require_subcommand(1);
    CLI::App *snapDelete = snapshot->add_subcommand("delete", "delete a snapshot and show the volume's snapshots after it");
    snapDelete->add_option("--filer", snap.filer, "the registered system")->required();
    snapDelete->add_option("--volume", snap.volume, "the volume")->required();
    snapDelete->add_option("--snapshot", snap.snapshot, "the snapshot")->required();
    snapDelete->add_option("--timeout", snap.timeoutSeconds, "seconds to wait for the cache (default 120)")
        ->check(CLI::PositiveNumber);

    // quota
    std::string quotaFiler, quotaVolume;
    CLI::App *quota = app.add_subcommand("quota", "switch a volume's quotas");
    quota->require_subcommand(1);
    CLI::App *quotaOff = quota->add_subcommand("off", "switch the volume's quotas off");
    CLI::App *quotaOn = quota->add_subcommand("on", "switch the volume's quotas off and on, and wait until they are on");
    for (CLI::App *q : {quotaOff, quotaOn}) {
        q->add_option("--filer", quotaFiler, "the registered system")->required();
        q->add_option("--volume", quotaVolume, "the volume")->required();
    }

    // watch
    bool untilBuilt = false;
    CLI::App *watchCmd = app.add_subcommand("watch", "show each system's cache state as the monitor refreshes it");
    watchCmd->add_flag("--until-built", untilBuilt, "stop once every system has been built or tried");
    watchCmd->add_option("--timeout", timeout, "with --until-built: seconds to wait (default 120)")
        ->check(CLI::PositiveNumber);

    // demo
    DemoOptions demoOptions;
    CLI::App *demoCmd = app.add_subcommand("demo", "start two simulated systems and show the library at work");
    demoCmd->add_option("--vrexsim", demoOptions.vrexsim, "the simulator (default: beside this build)");
    demoCmd->add_option("--models", demoOptions.models, "the folder of the sample models");
    demoCmd->add_option("--timeout", demoOptions.timeoutSeconds, "seconds to wait for the cache (default 120)")
        ->check(CLI::PositiveNumber);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        CLI::App *at = deepest(&app);
        std::string path;
        for (CLI::App *a = at; a; a = a->get_parent()) path = a->get_name() + (path.empty() ? "" : " " + path);
        fprintf(stderr, "uldar: %s\n\nUsage of \"%s\":\n%s", e.what(), path.c_str(), at->help().c_str());
        return kExitUsage;
    }
    // The library reads the registry's folder from the environment, and may
    // already have read it as it was loaded: a --home that differs from the
    // environment starts uldar again with it set, before the library loads.
    if (!home.empty()) {
        const char *now = getenv("PEGASUS_HOME");
        if (!now || home != now) {
            setenv("PEGASUS_HOME", home.c_str(), 1);
            execv("/proc/self/exe", argv);
            fprintf(stderr, "uldar: cannot start again with --home: %s\n", strerror(errno));
            return kExitFailure;
        }
    }
    installSinks(verbose);

    if (fAdd->parsed()) return filersAdd(add);
    if (fList->parsed()) return filersList(listJson);
    if (fRemove->parsed()) return filersRemove(removeId);
    if (call->parsed()) return callApi(callFiler, callName, callParams);
    for (CLI::App *s : showCmd->get_subcommands())
        return show(*findShowKind(s->get_name()), showFiler, filters, showJson, timeout);
    if (volCreate->parsed()) return volumeCreate(vol);
    if (volResize->parsed()) return volumeResize(vol);
    if (snapDelete->parsed()) return snapshotDelete(snap);
    if (quotaOff->parsed() || quotaOn->parsed()) return quotaSwitch(quotaFiler, quotaVolume, quotaOn->parsed());
    if (watchCmd->parsed()) return watch(untilBuilt, timeout);
    if (demoCmd->parsed()) return demo(demoOptions);
    return kExitUsage;
}
