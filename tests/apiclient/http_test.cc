// The HTTP transport: URL forms, the request on the wire, reading the reply's
// status line and headers, and the failure texts and numbers of an exchange.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "apiclient/http.h"
#include "apiclient/kestro_log.h"
#include "foundation/platform.h"
#include "support/test_certs.h"
#include "support/test_server.h"
#include "transport_helpers.h"

using namespace transport_test;
using testsupport::ServerConn;
using testsupport::ServerOptions;
using testsupport::TestServer;

namespace {

// Nine bytes long, which is the Content-Length the requests must carry.
constexpr const char *kEnvelope = "<kestro/>";
// Has no leading slash: urlFor puts one in, and the parser returns paths without it.
constexpr const char *kPath = "servlets/kestro.servlets.admin.XMLrequest_filer";

std::string urlFor(const char *host, uint16_t port, const char *path = kPath) {
    return std::string("http://[") + host + "]:" + std::to_string(port) + "/" + path;
}

// One exchange and what came of it; the connection is read to its close.
struct Result {
    int ok = 0;
    kestro_http_failure failure{};
    std::string body;
    // Stays -2 when the exchange failed and no headers were read, which differs from the -1 of a
    // reply without a length.
    long long contentLength = -2;
    std::string header;  // the value of the header asked for
};

// Runs one exchange and, if it succeeds, collects the length, one chosen header and the body. A
// successful exchange leaves the connection and the headers to the caller, so both are released
// here once everything has been copied.
Result exchange(const std::string &url, const char *user = "root", const char *password = "secret", int tls = 0,
                const char *headerName = nullptr) {
    Result r;
    shttpc_conn *conn = nullptr;
    kestro_http_headers *headers = nullptr;
    r.ok = kestro_http_exchange(url.c_str(), tls, 5, user, password, kEnvelope, strlen(kEnvelope), &conn, &headers,
                                &r.failure);
    // After a failure only the failure record is used; the connection and headers are left alone.
    if (!r.ok) return r;
    r.contentLength = kestro_http_content_length(headers);
    if (headerName && kestro_http_header(headers, headerName)) r.header = kestro_http_header(headers, headerName);
    // Longer bodies take several reads. The loop ends at 0 or at a negative result, so a read
    // error looks the same as the close and shows up as a short body.
    char buf[256];
    int n;
    while ((n = shttpc_read(conn, buf, sizeof buf)) > 0) r.body.append(buf, (size_t)n);
    kestro_http_headers_free(headers);
    shttpc_close(conn);
    return r;
}

// Reads the request before answering, so the client is not cut off while it sends. The bytes are
// captured by value because the script runs after this function has returned.
TestServer::Script reply(std::string bytes) {
    return [bytes](ServerConn &conn) {
        conn.readRequest();
        conn.send(bytes);
    };
}

}  // namespace

// The scheme is matched without regard to case and supplies the port when none is given: 80 for
// http, 443 for https. Brackets are stripped from the host, and a user without a colon has a null
// password.
TEST(HttpUrl, Forms) {
    struct {
        const char *url;
        int rc;
        const char *host, *path, *user, *password;
        unsigned port;
    } cases[] = {
        {"http://[fe80::1]:8080/apis/XMLrequest", 0, "fe80::1", "apis/XMLrequest", nullptr, nullptr, 8080},
        {"HTTP://[10.0.0.5]:80/servlets/x", 0, "10.0.0.5", "servlets/x", nullptr, nullptr, 80},
        {"https://[::1]", 0, "::1", "", nullptr, nullptr, 443},
        {"http://filer.example/a/b", 0, "filer.example", "a/b", nullptr, nullptr, 80},
        {"https://admin:pw@filer:8443/p", 0, "filer", "p", "admin", "pw", 8443},
        {"http://admin@filer/", 0, "filer", "", "admin", nullptr, 80},
        {"ftp://filer/", -22, nullptr, nullptr, nullptr, nullptr, 0},
        {"http://[::1/", -22, nullptr, nullptr, nullptr, nullptr, 0},
        {"http://[::1]:99999/", -22, nullptr, nullptr, nullptr, nullptr, 0},
        {"http://filer:8x/", -22, nullptr, nullptr, nullptr, nullptr, 0},
        {"http:///path", -22, nullptr, nullptr, nullptr, nullptr, 0},
    };
    for (const auto &c : cases) {
        kestro_http_url u;
        ASSERT_EQ(kestro_http_parse_url(c.url, &u), c.rc) << c.url;
        // A rejected URL leaves nothing to compare, and this test frees the parts only after a
        // successful parse.
        if (c.rc != 0) continue;
        EXPECT_STREQ(u.host, c.host) << c.url;
        EXPECT_STREQ(u.path, c.path) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        // Null becomes "-" on both sides, so an absent user compares equal to an expected null and
        // differs from an empty one.
        EXPECT_EQ(u.user ? std::string(u.user) : "-", c.user ? std::string(c.user) : "-") << c.url;
        EXPECT_EQ(u.password ? std::string(u.password) : "-", c.password ? std::string(c.password) : "-") << c.url;
        kestro_http_url_free(&u);
    }
}

TEST(HttpStatus, TextsAndNumbers) {
    struct {
        const char *transport;
        long status;
        // hasDetail says whether detail belongs in the text: the 554 row sets it and ends in
        // "(10061)". lastError is not passed on but set as the connection layer's last error
        // before the call.
        int detail, hasDetail, lastError;
        const char *text;
        int err;
    } cases[] = {
        {"HTTP POST", 401, 0, 0, 0, "HTTP POST - Authorization failed", 13002},
        {"HTTP POST", 407, 0, 0, 0, "HTTP POST - Proxy authentication required", 13002},
        {"HTTP POST", 404, 0, 0, 0, "HTTP POST - URL not found", 13011},
        {"HTTP POST", 299, 0, 0, 0, "HTTP POST - failed, status code = 299", 13011},
        {"HTTP POST", 500, 0, 0, 10060, "HTTP POST - Timed out", 13011},
        {"HTTP POST", 500, 0, 0, 10054, "HTTP POST - Unable to send the API request(err=10054).", 13011},
        {"VSM", 554, 10061, 1, 0, "VSM - Can't connect to host (10061)", 13055},
        {"VSM", 553, 0, 0, 0, "VSM - Can't allocate request XML buffer", 13922},
        {"VSM", 560, 0, 0, 0, "VSM - Can't read reply header (line 2)", 13057},
        {"VSM", 565, 0, 0, 0, "VSM - Server unexpectedly dropped the connection for this request", 13011},
    };
    for (const auto &c : cases) {
        char text[256];
        // The text for status 500 depends on this value: 10060 gives "Timed out", 10054 the failed
        // send. Setting it for each row keeps one row's error out of the next.
        shttpc_set_error(c.lastError);
        kestro_http_status_reason(text, sizeof text, c.transport, c.status, c.detail, c.hasDetail);
        EXPECT_STREQ(text, c.text);
        // The number follows from the status alone, so both 500 rows give 13011 although their
        // texts differ.
        EXPECT_EQ(kestro_http_status_errno(c.status), c.err) << c.status;
    }
}

// Compares whole requests, which fixes the order of the header lines and rules out extra ones. The
// credentials are the Base64 of user:password; a null password still sends the colon, so "root:"
// becomes cm9vdDo=, and a null user sends no Authorization line.
TEST(HttpRequest, BytesOnTheWire) {
    struct {
        const char *user, *password, *authorization;
    } cases[] = {
        {"root", "secret", "Authorization: Basic cm9vdDpzZWNyZXQ=\r\n"},
        {"root", nullptr, "Authorization: Basic cm9vdDo=\r\n"},
        {"ab", "c", "Authorization: Basic YWI6Yw==\r\n"},
        {nullptr, nullptr, ""},
    };
    // One server takes all the requests in turn, so requests[i] belongs to cases[i].
    TestServer server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    for (const auto &c : cases) {
        Result r = exchange(urlFor("127.0.0.1", server.port()), c.user, c.password);
        EXPECT_EQ(r.ok, 1) << r.failure.reason;
    }
    auto requests = server.requests();
    // Must stop the test on a mismatch, because the loop below indexes cases by request.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i) {
        std::string want = std::string("POST /") + kPath + " HTTP/1.1\r\n" + cases[i].authorization +
                           "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\nContent-Length: " +
                           std::to_string(strlen(kEnvelope)) + "\r\n\r\n" + kEnvelope;
        EXPECT_EQ(requests[i], want);
    }
}

// The URL needs brackets around ::1, but the Host line is expected to carry the bare address
// followed by the port.
TEST(HttpRequest, Ipv6HostHeaderHasNoBrackets) {
    ServerOptions opts;
    opts.ipv6 = true;
    TestServer server(opts, reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    // A machine without IPv6 loopback cannot run this test, so it is skipped rather than failed.
    if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback";
    Result r = exchange(urlFor("::1", server.port(), "apis/XMLrequest"), nullptr, nullptr);
    ASSERT_EQ(r.ok, 1) << r.failure.reason;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // rfind with position 0 matches at the start only, so a result of 0 means the request begins
    // with this text. Without a user there is no Authorization line, and Host comes directly after
    // the request line.
    EXPECT_EQ(requests[0].rfind("POST /apis/XMLrequest HTTP/1.1\r\nHost: ::1:" + std::to_string(server.port()) + "\r\n", 0),
              0u)
        << requests[0];
}

// Each row sends one canned reply and checks the outcome. A reply that parses but lacks a usable
// status is reported as status code 0, while a line that is too long or a connection closed early
// counts as a failed send.
TEST(HttpReply, StatusLineAndHeaderRules) {
    // Well over the line limit, while the 1000 bytes of fineLine make a line of 1009 before its
    // line feed, which still fits.
    const std::string longLine(1100, 'x');
    const std::string fineLine(1000, 'y');
    // The err=0 shows that no socket error lies behind these failures: the connection worked, but
    // the reply could not be read.
    const std::string sendFailed = "HTTP POST - Unable to send the API request(err=0).";
    struct {
        const char *what;
        std::string reply;
        int err;  // 0: the exchange succeeds
        std::string reason;
    } cases[] = {
        {"401", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n", 13002,
         "HTTP POST - Authorization failed"},
        {"404", "HTTP/1.1 404 Not Found\r\n\r\n", 13011, "HTTP POST - URL not found"},
        {"one empty line first", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, ""},
        {"two empty lines first", "\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 13011, "HTTP POST - failed, status code = 0"},
        {"no status number", "HTTP/1.1 OK\r\n\r\n", 13011, "HTTP POST - failed, status code = 0"},
        {"negative status", "HTTP/1.1 -12\r\n\r\n", 13011, "HTTP POST - failed, status code = 0"},
        {"header line too long", "HTTP/1.1 200 OK\r\nX-Long: " + longLine + "\r\n\r\n", 13011, sendFailed},
        {"status line too long", "HTTP/1.1 200 " + longLine + "\r\n\r\n", 13011, sendFailed},
        {"long header line within limit", "HTTP/1.1 200 OK\r\nX-Long: " + fineLine + "\r\nContent-Length: 2\r\n\r\nok", 0,
         ""},
        // "X-Long: ", the filler and the carriage return: 1023 and 1024 bytes before the line feed.
        {"1023 bytes before the line feed", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(1014, 'z') +
                                                "\r\nContent-Length: 2\r\n\r\nok",
         0, ""},
        {"1024 bytes before the line feed", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(1015, 'z') + "\r\n\r\n", 13011,
         sendFailed},
        {"closed before the header ended", "HTTP/1.1 200 OK\r\nContent-Len", 13011, sendFailed},
        {"closed without a reply", "", 13011, sendFailed},
    };
    for (const auto &c : cases) {
        // A new server for each row, since the reply is fixed when the server is made.
        TestServer server(reply(c.reply));
        Result r = exchange(urlFor("127.0.0.1", server.port()));
        EXPECT_EQ(r.ok, c.err == 0 ? 1 : 0) << c.what;
        EXPECT_EQ(r.failure.err, c.err) << c.what;
        EXPECT_EQ(r.failure.reason, c.reason) << c.what;
        if (r.ok) {
            // Also shows that header reading stopped exactly at the empty line: a byte too many or
            // too few would change the body.
            EXPECT_EQ(r.body, "ok") << c.what;
        }
    }
}

// A repeated header keeps its last value, whatever the case of its name, and blanks before the
// value are dropped. A line without a colon is passed over and does not spoil the reply.
TEST(HttpReply, HeadersAndBodyWithoutLength) {
    TestServer server(reply("HTTP/1.1 200 OK\r\nx-kind:  first\r\nnot a header\r\nX-KIND: last\r\n\r\n<kestro>...</kestro>"));
    Result r = exchange(urlFor("127.0.0.1", server.port()), "root", "secret", 0, "X-Kind");
    ASSERT_EQ(r.ok, 1) << r.failure.reason;
    EXPECT_EQ(r.header, "last");
    // With no Content-Length the length is -1, and the end of the body is known only from the
    // close.
    EXPECT_EQ(r.contentLength, -1);
    EXPECT_EQ(r.body, "<kestro>...</kestro>");  // read to the close
}

TEST(HttpOpen, FailuresNameTheNumber) {
    // Bound but never set to listen: connections to its port are refused, and no other program can
    // take the port meanwhile.
    int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback4(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Reads back the port that bind chose, which the first URL needs.
    ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr *>(&a), &len), 0);
    // The second row fails before any connection is tried: the parser rejects the scheme with -22,
    // and the failure carries that number as 22.
    struct {
        std::string url;
        int err;
        std::string reason;
    } cases[] = {
        {urlFor("127.0.0.1", ntohs(a.sin_port)), 10061, "Can't connect to host (err=10061)."},
        {"gopher://[127.0.0.1]:1/x", 22, "Can't connect to host (err=22)."},
    };
    for (const auto &c : cases) {
        Result r = exchange(c.url);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.failure.err, c.err) << c.url;
        EXPECT_EQ(r.failure.reason, c.reason);
    }
    // Closed after the loop, as the port has to stay reserved while the refused connection is
    // tested.
    close(bound);
}

TEST(HttpWrite, ResetWhileSendingIsTheSocketError) {
    TestServer server([](ServerConn &) {});  // closes at once, unread data and all
    // A megabyte keeps the client sending when the reset arrives; a short request could be in the
    // kernel's buffers already and fail only at the read.
    std::string big(1 << 20, 'e');
    shttpc_conn *conn = nullptr;
    kestro_http_failure failure{};
    // Called directly because the helper always sends the small envelope. The headers pointer is
    // null here, as the exchange is not expected to get that far.
    int ok = kestro_http_exchange(urlFor("127.0.0.1", server.port()).c_str(), 0, 5, "root", "secret", big.data(),
                                  big.size(), &conn, nullptr, &failure);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(failure.err, 13011);
    // The socket error 10054 appears in the text, while err holds the general 13011.
    EXPECT_STREQ(failure.reason, "HTTP POST - Unable to send the API request(err=10054).");
}

TEST(HttpTls, VerificationTextBecomesTheReason) {
    const auto &certs = testsupport::testCerts();
    // The trusted authority is set outside any single connection, so the test clears it again at
    // the end for those that follow.
    ASSERT_EQ(kestro_tls_set_trusted_ca(certs.caFile.c_str(), nullptr), 1);
    struct {
        const testsupport::CertFiles *files;
        int err;
        const char *reason;
    } cases[] = {
        {&certs.local, 0, ""},
        {&certs.selfSigned, 1, "the passed certificate cannot be found in the list of trusted certificates"},
    };
    for (const auto &c : cases) {
        ServerOptions opts;
        opts.tls = true;
        opts.cert = c.files->cert;
        opts.key = c.files->key;
        TestServer server(opts, reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        Result r = exchange(urlFor("127.0.0.1", server.port()), "root", "secret", 1);
        EXPECT_EQ(r.failure.err, c.err);
        // The verification text stands alone, without the "Can't connect to host" wording that
        // other failures to open get.
        EXPECT_STREQ(r.failure.reason, c.reason);
        if (r.ok) {
            EXPECT_EQ(r.body, "ok");
        }
    }
    kestro_tls_set_trusted_ca(nullptr, nullptr);
}

// Fails each allocation of an exchange in turn until one exchange succeeds, collecting the
// distinct reasons. It then checks what these exchanges left in the log.
TEST(HttpMemory, EveryAllocationFailureIsACleanFailure) {
    std::string home = testsupport::makeTempDir("http-log");
    // The log directory must exist before the exchanges run, as the log is read from it
    // afterwards.
    ASSERT_EQ(mkdir((home + "/log").c_str(), 0700), 0);
    // Set before kestro_settle_home, which then takes up the new directory.
    setenv("KESTRO_DIR", home.c_str(), 1);
    kestro_settle_home();

    TestServer server(reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    std::set<std::string> reasons;
    int ok = 0;
    for (long nth = 1; nth < 64 && !ok; ++nth) {
        wsi::failAllocationAt(nth);
        Result r = exchange(urlFor("127.0.0.1", server.port()), "operator7", "pa55word");
        // Disarmed at once, so a failure that has not struck yet cannot hit later code.
        wsi::failAllocationAt(0);
        ok = r.ok;
        if (!ok) reasons.insert(r.failure.reason);
    }
    EXPECT_EQ(ok, 1);
    // One text for each stage that can run out of memory. The 12 in the connect text is Linux's
    // ENOMEM, not the number of a refused connection.
    for (const char *want : {"Unable to allocate memory for username.", "Unable to allocate memory for password.",
                             "Unable to allocate memory during http post request",
                             "Can't connect to host (err=12)."})
        EXPECT_EQ(reasons.count(want), 1u) << want;
    // A lack of memory is never reported as a failed send or a refused connection.
    EXPECT_EQ(reasons.size(), 4u);

    std::ifstream in(home + "/log/application.log");
    std::stringstream log;
    log << in.rdbuf();
    // The user name must be in the log; without this, the two checks below would also pass on an
    // empty or missing file.
    EXPECT_NE(log.str().find("operator7"), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find("pa55word"), std::string::npos);
    EXPECT_EQ(log.str().find("b3BlcmF0b3I3OnBhNTV3b3Jk"), std::string::npos);  // nor its Base64 form
    // The variable is removed first and the home settled again, so later tests do not write to
    // this temporary directory.
    unsetenv("KESTRO_DIR");
    kestro_settle_home();
}
