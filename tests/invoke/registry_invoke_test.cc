// A C host reads a registry file naming two simulated systems and asks each
// for its version through the shared library.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/run_command.h"
#include "vrexsim/server.h"
#include "wbemuldari/filer.h"

namespace {

std::unique_ptr<vrexsim::Server> startSystem(const char *model) {
    vrexsim::ServerOptions o;
    o.modelFile = std::string(VREXSIM_MODELS_DIR) + "/" + model;
    o.user = "admin";
    o.password = "s3cret";
    auto s = std::make_unique<vrexsim::Server>(std::move(o));
    s->start();
    return s;
}

std::string run(const std::string &command) {
    int rc = 0;
    std::string out = testing_support::runCommand(command, &rc);
    return out + "exit " + std::to_string(rc);
}

TEST(RegistryInvoke, CHostCallsEverySystemInTheRegistry) {
    auto a = startSystem("seven-mode.json");
    auto b = startSystem("cluster-mode.json");
    auto home = std::filesystem::temp_directory_path() /
                ("wbemuldari-reginv-" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);

    // The registry is written the way the host writes it.
    setenv("PEGASUS_HOME", home.c_str(), 1);
    ULDARStatus st = {1, nullptr};
    char *dat = buildFilerDatPath(&st);
    ASSERT_NE(dat, nullptr);
    FILE *f = fopen(dat, "wb");
    ASSERT_NE(f, nullptr);
    std::string records[] = {
        "sysA:127.0.0.1:admin:0:" + std::to_string(a->httpPort()) + ":0:s3cret:0",
        "sysB:127.0.0.1:admin:0:" + std::to_string(b->httpPort()) + ":4:s3cret:1",
    };
    for (std::string &r : records) {
        std::string text = r;
        basicEncode(text.data());
        writeFilerToDisk(&st, f, text.c_str());
        ASSERT_EQ(st.ok, 1) << st.message;
    }
    fclose(f);
    wsifree(dat);

    std::string out = run("PEGASUS_HOME='" + home.string() + "' " WBEMULDARI_BINARY_DIR
                          "/tests/interface/registry_versions");
    EXPECT_EQ(out,
              "sysA: ULDAR Release 8.1.2 7-Mode: Thu Jan  8 12:00:00 UTC 2026\n"
              "sysB: ULDAR Release 8.3.1: Mon Jan 12 09:10:11 UTC 2026\n"
              "exit 0");
    // Besides the host's one call each, the library caches the registered
    // systems in the background from the moment it is loaded, and those
    // calls reach the systems too, as far as they got before the host ended.
    EXPECT_GE(a->countRequests("system-get-version"), 1u);
    EXPECT_GE(b->countRequests("system-get-version"), 1u);
    unsetenv("PEGASUS_HOME");
    std::filesystem::remove_all(home);
}

}  // namespace
