// The HTTPS transport against a real web server: nginx with Basic
// authentication and TLS in front of a small backend, on loopback.
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apiclient/http.h"
#include "support/test_certs.h"
#include "support/test_server.h"
#include "transport_helpers.h"

// The Nginx constructor copies this list for the child, because the child needs one variable that
// the test process itself should not carry.
extern char **environ;

using namespace transport_test;
using testsupport::ServerConn;
using testsupport::TestServer;

namespace {

// The first path that may be executed wins. Null means none was found, and the test then skips
// instead of failing.
const char *findNginx() {
    for (const char *p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

// A file that cannot be opened reads as an empty string, so a log nginx never created shows up as
// a failed search and not as a crash.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "user:$apr1$..." for an htpasswd file.
std::string htpasswdLine(const std::string &user, const std::string &password) {
    std::string cmd = "openssl passwd -apr1 '" + password + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[256] = "";
    // When openssl prints nothing, the cleared buffer leads to an empty hash and so to an empty
    // line, never to a user name with no hash behind it.
    if (!fgets(buf, sizeof buf, p)) buf[0] = '\0';
    pclose(p);
    std::string hash(buf);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    return hash.empty() ? "" : user + ":" + hash + "\n";
}

// nginx in the foreground as a child. It takes over a listening socket made
// here, so the port is the kernel's choice and connections queue from the start.
class Nginx {
public:
    // The order matters: the socket must exist before its port can go into the configuration, and
    // the files must be complete before the child starts. An early return leaves pid_ at -1, so
    // running() reports the failure.
    Nginx(const char *binary, uint16_t backendPort) : dir_(testsupport::makeTempDir("nginx")) {
        const auto &certs = testsupport::testCerts();
        listenFd_ = socket(AF_INET, SOCK_STREAM, 0);  // inherited by nginx: no close-on-exec
        sockaddr_in a = loopback4(0);
        socklen_t len = sizeof a;
        // Binding to port 0 lets the kernel pick a free port, and getsockname writes the chosen
        // one back into the same address.
        if (bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listenFd_, 64) != 0 ||
            getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        std::ofstream(dir_ + "/htpasswd") << htpasswdLine("root", "filer-pw");
        // Started as root, nginx would switch its workers to an unprivileged default user, who may
        // have no access to the files under dir_. The user line is written only in that case.
        std::ofstream conf(dir_ + "/nginx.conf");
        // Inherited listening sockets are taken over only by a master process.
        conf << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
             << "pid " << dir_ << "/nginx.pid;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  access_log " << dir_ << "/access.log;\n"
             << "  client_body_temp_path " << dir_ << "/body;\n"
             << "  proxy_temp_path " << dir_ << "/proxy;\n"
             << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n"
             << "  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
             << "  scgi_temp_path " << dir_ << "/scgi;\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << port_ << " ssl;\n"
             << "    ssl_certificate " << certs.local.cert << ";\n"
             << "    ssl_certificate_key " << certs.local.key << ";\n"
             << "    auth_basic \"storage\";\n"
             << "    auth_basic_user_file " << dir_ << "/htpasswd;\n"
             << "    location / { proxy_pass http://127.0.0.1:" << backendPort << "; }\n"
             << "  }\n"
             << "}\n";
        // Closing flushes the text to disk. Without it the child could read a configuration that
        // is cut short.
        conf.close();

        std::vector<std::string> env;
        // A value already present is left out, so the child sees a single NGINX entry. nginx reads
        // it as a list of descriptors that each end in a semicolon: descriptor 5 gives "NGINX=5;".
        // It matches that socket to the listen line by address and does not bind again.
        for (char **e = environ; *e; ++e)
            if (strncmp(*e, "NGINX=", 6) != 0) env.emplace_back(*e);
        env.push_back("NGINX=" + std::to_string(listenFd_) + ";");
        std::vector<char *> envp;
        // These pointers reach into the strings of env, so env must not change or go away before
        // the spawn. The same holds for argv and args.
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string conffile = dir_ + "/nginx.conf", errlog = dir_ + "/error.log";
        // With "daemon off;" the spawned process stays the master, so pid_ is the process that
        // stop() has to signal and wait for. The -e option sends even the earliest start-up errors
        // to the log that errorLog() reads.
        std::vector<std::string> args = {binary, "-p", dir_, "-c", conffile, "-e", errlog, "-g", "daemon off;"};
        std::vector<char *> argv;
        for (auto &s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, binary, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }

    ~Nginx() {
        stop();
        if (listenFd_ >= 0) close(listenFd_);
    }

    bool running() const { return pid_ > 0; }
    uint16_t port() const { return port_; }

    // Ends nginx; its logs are complete afterwards.
    void stop() {
        if (pid_ <= 0) return;
        // SIGTERM asks the master for a quick shutdown, and the wait reaps it. Resetting pid_
        // makes a second call, such as the one from the destructor, do nothing.
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::string accessLog() const { return slurp(dir_ + "/access.log"); }
    std::string errorLog() const { return slurp(dir_ + "/error.log"); }

private:
    std::string dir_;
    // The parent keeps its own descriptor open until the destructor, after the child has ended.
    int listenFd_ = -1;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace

TEST(Nginx, HttpsPostWithBasicAuthentication) {
    const char *binary = findNginx();
    if (!binary) GTEST_SKIP() << "nginx is not installed";
    // The backend's handler holds a reference to this string, so it is declared first and outlives
    // the server.
    const std::string body = "<kestro><results status=\"passed\"/></kestro>";
    TestServer backend([&](ServerConn &conn) {
        conn.readRequest();
        conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    Nginx nginx(binary, backend.port());
    ASSERT_TRUE(nginx.running());
    ASSERT_EQ(kestro_tls_set_trusted_ca(testsupport::testCerts().caFile.c_str(), nullptr), 1);

    // The scheme reads http although the listener accepts TLS, so the choice of TLS has to come
    // from the call's arguments and not from the URL.
    const std::string url = "http://[127.0.0.1]:" + std::to_string(nginx.port()) +
                            "/servlets/kestro.servlets.admin.XMLrequest_filer";
    const char *envelope = "<?xml version='1.0' encoding='utf-8' ?>\n<kestro version=\"1.3\"/>";
    struct {
        const char *password;
        int err;
        const char *reason;
    } cases[] = {
        {"filer-pw", 0, ""},
        {"wrong-pw", 13002, "HTTP POST - Authorization failed"},
    };
    for (const auto &c : cases) {
        shttpc_conn *conn = nullptr;
        kestro_http_headers *headers = nullptr;
        kestro_http_failure failure{};
        int ok = kestro_http_exchange(url.c_str(), 1, 10, "root", c.password, envelope, strlen(envelope), &conn,
                                      &headers, &failure);
        EXPECT_EQ(ok, c.err == 0 ? 1 : 0) << c.password << " " << failure.reason << "\n" << nginx.errorLog();
        EXPECT_EQ(failure.err, c.err);
        EXPECT_STREQ(failure.reason, c.reason);
        if (ok) {
            long long length = kestro_http_content_length(headers);
            ASSERT_EQ(length, (long long)body.size());
            std::string got;
            char buf[256];
            int n;
            // Reading stops at the announced length, because the connection may stay open after
            // the body and a further read would then wait. A result of zero or less also ends the
            // loop, and the comparison below then shows the missing part.
            while ((long long)got.size() < length && (n = shttpc_read(conn, buf, sizeof buf)) > 0)
                got.append(buf, (size_t)n);
            EXPECT_EQ(got, body);
            // After a successful exchange the caller owns both the headers and the connection and
            // has to release them.
            kestro_http_headers_free(headers);
            shttpc_close(conn);
        }
    }
    // nginx must have ended before its access log is searched, or the last request might not be in
    // it yet.
    nginx.stop();
    // The trusted CA outlives a single call, so it is cleared to keep it from reaching other tests
    // in this process.
    kestro_tls_set_trusted_ca(nullptr, nullptr);

    std::string log = nginx.accessLog();
    EXPECT_NE(log.find("\"POST /servlets/kestro.servlets.admin.XMLrequest_filer HTTP/1.1\" 200"), std::string::npos)
        << log;
    EXPECT_NE(log.find("\"POST /servlets/kestro.servlets.admin.XMLrequest_filer HTTP/1.1\" 401"), std::string::npos)
        << log;
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);  // the refused call never reached the backend
    EXPECT_NE(requests[0].find(envelope), std::string::npos);
}
