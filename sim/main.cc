// vrexsim: one simulated storage system on loopback ports, until SIGINT or SIGTERM.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "vrexsim/server.h"

namespace {

// Turns the command line into ServerOptions, runs one server with them and waits for a stop
// signal. Settings are checked and the password and scenario read before the server is built, so a
// bad one ends the program with status 1 before a port is opened. Standard output carries one line
// of JSON with the bound ports, and errors go to standard error.
std::string readPasswordFile(const std::string &path) {
    errno = 0;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open password file " + path + ": " + std::strerror(errno ? errno : EIO));
    std::string pw;
    std::getline(in, pw);
    // getline leaves the CR of a CRLF file, which would otherwise become part of the password.
    if (!pw.empty() && pw.back() == '\r') pw.pop_back();
    return pw;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"vrexsim: a simulated storage system answering the VREX API"};
    vrexsim::ServerOptions o;
    // -1 marks a port option that was not given, since 0 already means that the kernel chooses.
    int httpPort = -1, httpsPort = -1, daemonPort = -1;
    std::string passwordEnv, passwordFile, scenarioFile;
    long latencyMs = 0;
    app.add_option("--model", o.modelFile, "model file (JSON)")->required();
    app.add_option("--http-port", httpPort, "HTTP port (0: the kernel chooses)");
    app.add_option("--https-port", httpsPort, "HTTPS port (0: the kernel chooses)");
    app.add_option("--daemon-port", daemonPort, "daemon socket port (0: the kernel chooses)");
    app.add_option("--cert", o.certFile, "PEM certificate for HTTPS");
    app.add_option("--key", o.keyFile, "PEM private key for HTTPS");
    app.add_option("--user", o.user, "user the requests must carry (none: no authentication)");
    auto *pwEnv = app.add_option("--password-env", passwordEnv, "environment variable holding the password");
    app.add_option("--password-file", passwordFile, "file whose first line is the password")->excludes(pwEnv);
    app.add_option("--latency-ms", latencyMs, "delay added to every reply")->check(CLI::Range(0L, 3600000L));
    app.add_option("--scenario", scenarioFile, "fault scenario (JSON)");
    app.add_option("--request-log", o.requestLog, "append every request to this file as JSON lines");
    app.add_option("--bind", o.bind, "loopback address to listen on")->capture_default_str();
    app.set_version_flag("--version", "vrexsim " VREXSIM_VERSION);
    app.footer("Prints the ports it listens on as one line of JSON, serves until SIGINT or SIGTERM.\n"
               "Exit status: 0 after a signal, --help or --version; 1 for any usage error or unusable setting.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // Help and version derive from ParseError in CLI11, so they are caught before it;
        // otherwise they would end with status 1.
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // CLI11 has an exit code per kind of mistake; the README promises 1 for all of them.
        app.exit(e);
        return 1;
    }

    try {
        if (!vrexsim::isLoopbackAddress(o.bind))
            throw std::runtime_error("--bind " + o.bind + ": only loopback addresses (127.0.0.0/8, ::1) are allowed");
        if (!passwordEnv.empty()) {
            const char *pw = std::getenv(passwordEnv.c_str());
            // Unset is refused, while a variable set to an empty text passes.
            if (!pw) throw std::runtime_error("environment variable " + passwordEnv + " is not set");
            o.password = pw;
        } else if (!passwordFile.empty()) {
            o.password = readPasswordFile(passwordFile);
        }
        if (!o.user.empty() && passwordEnv.empty() && passwordFile.empty())
            throw std::runtime_error("--user needs --password-env or --password-file");
        // With no port option at all the server offers HTTP on a port the kernel chooses. Given
        // --https-port 0 alone, httpPort stays -1 and HTTP stays off.
        if (httpPort < 0 && httpsPort < 0 && daemonPort < 0) httpPort = 0;
        o.http = httpPort >= 0;
        o.httpPort = o.http ? httpPort : 0;
        o.https = httpsPort >= 0;
        o.httpsPort = o.https ? httpsPort : 0;
        o.daemon = daemonPort >= 0;
        o.daemonPort = o.daemon ? daemonPort : 0;
        o.latency = std::chrono::milliseconds(latencyMs);
        if (!scenarioFile.empty()) {
            vrexsim::Scenario sc = vrexsim::loadScenarioFile(scenarioFile);
            o.faults = sc.faults;
            // A nonzero --latency-ms wins over the file: 50 here and 200 in the scenario give 50,
            // while 0 here gives 200.
            if (latencyMs == 0) o.latency = sc.latency;
        }

        // Block the stop signals before any thread starts, then wait for one here.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        // New threads inherit this mask, so it has to be set before start(). A signal that arrives
        // before sigwait stays pending and is picked up there.
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        vrexsim::Server server(std::move(o));
        server.start();
        nlohmann::json ports = nlohmann::json::object();
        if (server.httpPort()) ports["http"] = server.httpPort();
        if (server.httpsPort()) ports["https"] = server.httpsPort();
        if (server.daemonPort()) ports["daemon"] = server.daemonPort();
        // endl flushes, so a parent reading through a pipe gets the ports at once and not when the
        // program ends.
        std::cout << ports.dump() << std::endl;

        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "vrexsim: " << e.what() << std::endl;
        return 1;
    }
}
