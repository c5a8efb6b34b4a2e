// HTTP paths and authentication, HTTPS, the daemon socket, many connections, stop.
#include <set>
#include <thread>

#include "server_fixture.h"

namespace vrexsim::test {
namespace {

// Each time this is served the model's counter goes up by one, so the counter shows how many
// requests really reached the handler.
const std::string kGood = envelope("<bump/>");

TEST(Http, PathsAndMethods) {
    Server s(testOptions());
    s.start();
    // statusLine is a prefix. Those ending in a space fix the code and leave the reason phrase
    // open.
    struct Case {
        std::string request;
        const char *statusLine;
    };
    // The table also pins the order of checks: a GET to an unknown path gives 404, and only a
    // known path gives 405. A missing length is 411, an unparsable one 400 and an oversized one
    // 413. An empty line before the request line is tolerated.
    const Case cases[] = {
        {httpPost("/servlets/kestro.servlets.admin.XMLrequest_filer", kGood), "HTTP/1.1 200 OK"},
        {httpPost("/servlets/kestro.servlets.admin.XMLrequest", kGood), "HTTP/1.1 200 OK"},
        {httpPost("/apis/XMLrequest", kGood), "HTTP/1.1 200 OK"},
        {httpPost("/", kGood), "HTTP/1.1 404 "},
        {httpPost("/apis/XMLrequest/more", kGood), "HTTP/1.1 404 "},
        {"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 "},
        {"GET /apis/XMLrequest HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 "},
        {"POST /apis/XMLrequest HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 411 "},
        {"POST /apis/XMLrequest HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /apis/XMLrequest HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 413 "},
        {"garbage\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /apis/XMLrequest HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 "},
        {"\r\n" + httpPost("/apis/XMLrequest", kGood), "HTTP/1.1 200 OK"},
    };
    for (const auto &c : cases) {
        std::string reply = rawExchange(s.httpPort(), c.request);
        // rfind with position 0 can match only at the start, so this is a starts-with test.
        EXPECT_EQ(reply.rfind(c.statusLine, 0), 0u) << c.request << "\n--\n" << reply;
    }
    std::string ok = rawExchange(s.httpPort(), httpPost(kFilerPath, kGood));
    EXPECT_NE(ok.find("\r\nContent-Type: text/xml\r\n"), std::string::npos);
    // The announced length must equal the bytes really received after the header block.
    EXPECT_NE(ok.find("\r\nContent-Length: " + std::to_string(bodyOf(ok).size()) + "\r\n"), std::string::npos);
}

TEST(Http, BasicAuthentication) {
    ServerOptions o = testOptions();
    o.user = "root";
    // The password contains a colon, so user and password must be split at the first colon only;
    // splitting at the last would make the user root:s3cr.
    o.password = "s3cr:et";
    Server s(o);
    s.start();
    struct Case {
        const char *userpwd;
        long status;
    };
    const Case cases[] = {{"", 401}, {"root:wrong", 401}, {"admin:s3cr:et", 401}, {"root:s3cr:e", 401},
                          {"root:s3cr:et", 200}};
    for (const auto &c : cases) {
        // Basic is the only scheme enabled, so libcurl sends the credentials at once and each case
        // makes a single request. The empty case sends no Authorization header.
        CurlReply r = curlPost(s.httpPort(), kGood, withAuth(c.userpwd));
        EXPECT_EQ(r.code, CURLE_OK) << c.userpwd;
        EXPECT_EQ(r.status, c.status) << c.userpwd;
    }
    // A token that cannot be decoded is treated as failed authentication, not as a malformed
    // request.
    EXPECT_EQ(rawExchange(s.httpPort(), httpPost(kFilerPath, kGood, "!!notbase64")).rfind("HTTP/1.1 401 ", 0), 0u);
    auto reqs = s.requests();
    // Five table cases and the raw request make six: refused requests are recorded too. Index 4 is
    // the one case with the right credentials.
    ASSERT_EQ(reqs.size(), 6u);
    EXPECT_EQ(reqs[0].outcome, "http 401");
    EXPECT_EQ(reqs[4].outcome, "passed");
    EXPECT_EQ(s.countRequests("bump"), 1u);  // refused requests are not dispatched
}

TEST(Https, ServesOverTlsWithAVerifiedCertificate) {
    TempDir dir;
    ServerOptions o = testOptions();
    o.https = true;
    o.certFile = dir.file("cert.pem");
    o.keyFile = dir.file("key.pem");
    o.user = "root";
    o.password = "pw";
    // The files must exist before the server is given their paths and started.
    makeCertificate(o.certFile, o.keyFile);
    Server s(o);
    s.start();
    ASSERT_GT(s.httpsPort(), 0);

    // The server's self-signed certificate doubles as the client's trust file, so verification
    // stays switched on.
    CurlReply r = curlPost(s.httpsPort(), kGood, overTls(o.certFile, "root:pw"));
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(ParsedReply(r.body).results.child("counter").text().as_int(), 1);
    // The handshake succeeds here and only the credentials are missing, so the refusal comes from
    // HTTP and the counter stays at 1.
    EXPECT_EQ(curlPost(s.httpsPort(), kGood, overTls(o.certFile)).status, 401);

    // Plain HTTP on the TLS port fails the handshake, and the server carries on.
    bool sent = false;
    std::string plain = rawExchange(s.httpsPort(), httpPost(kFilerPath, kGood), &sent);
    EXPECT_EQ(plain.find("HTTP/1.1 200"), std::string::npos);
    // A client that does not trust the certificate is refused by its own check.
    EXPECT_NE(curlPost(s.httpsPort(), kGood, overTls("", "root:pw")).code, CURLE_OK);
    // Reading 2 shows that none of the three attempts in between, without credentials, without TLS
    // and without trust, reached the handler.
    r = curlPost(s.httpsPort(), kGood, overTls(o.certFile, "root:pw"));
    EXPECT_EQ(ParsedReply(r.body).results.child("counter").text().as_int(), 2);
    EXPECT_EQ(s.requests().back().transport, Transport::Https);
}

TEST(Daemon, ExchangeAndRefusals) {
    ServerOptions o = testOptions();
    // With HTTP switched off its port reads 0, and only the daemon port is open.
    o.http = false;
    o.daemon = true;
    o.user = "root";
    o.password = "pw";
    Server s(o);
    s.start();
    ASSERT_EQ(s.httpPort(), 0);
    ASSERT_GT(s.daemonPort(), 0);

    std::string reply = rawExchange(s.daemonPort(), daemonRequest("root", "pw", kGood));
    // The daemon's status line carries a bare code with no reason phrase.
    ASSERT_EQ(reply.rfind("ULDARI-D/1.0 200\r\nContent-length: ", 0), 0u) << reply;
    std::string body = bodyOf(reply);
    // Including the blank line in the search proves that the length is the last header.
    EXPECT_NE(reply.find("Content-length: " + std::to_string(body.size()) + "\r\n\r\n"), std::string::npos);
    EXPECT_EQ(ParsedReply(body).results.child("counter").text().as_int(), 1);
    EXPECT_EQ(s.requests().back().transport, Transport::Daemon);

    struct Case {
        std::string request;
        std::string reply;
    };
    // These replies are compared whole, so they must carry a zero length and no body. An empty
    // user is refused once a user is configured, and right credentials do not rescue a wrong
    // protocol version or a missing length.
    const Case cases[] = {
        {daemonRequest("root", "nope", kGood), "ULDARI-D/1.0 401\r\nContent-length: 0\r\n\r\n"},
        {daemonRequest("", "", kGood), "ULDARI-D/1.0 401\r\nContent-length: 0\r\n\r\n"},
        {"ULDARI-D/2.0\r\nUser: root\r\nPassword: pw\r\nContent-length: 0\r\n\r\n",
         "ULDARI-D/1.0 400\r\nContent-length: 0\r\n\r\n"},
        {"ULDARI-D/1.0\r\nUser: root\r\nPassword: pw\r\n\r\n", "ULDARI-D/1.0 411\r\nContent-length: 0\r\n\r\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(rawExchange(s.daemonPort(), c.request), c.reply) << c.request;
}

TEST(Daemon, NoCredentialsNeededWithoutAUser) {
    ServerOptions o = testOptions();
    o.daemon = true;
    Server s(o);
    s.start();
    // The credential lines are still sent, but with empty values.
    std::string reply = rawExchange(s.daemonPort(), daemonRequest("", "", kGood));
    EXPECT_EQ(ParsedReply(bodyOf(reply)).status(), "passed") << reply;
}

TEST(Concurrency, ManyConnectionsAtOnceAllServedAndCounted) {
    Server s(testOptions());
    s.start();
    constexpr int kClients = 40;
    std::vector<std::thread> clients;
    // Sized before the threads start, so each one writes its own element and nothing reallocates;
    // no lock is needed. The values are read only after every join.
    std::vector<long> status(kClients);
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] { status[i] = curlPost(s.httpPort(), kGood).status; });
    for (auto &t : clients) t.join();
    for (long st : status) EXPECT_EQ(st, 200);
    int counter = 0;
    // The total can reach 40 only if no two bump calls read the same old value, so this catches
    // lost updates.
    s.withModel([&](nlohmann::json &m) { counter = m["counter"]; });
    EXPECT_EQ(counter, kClients);
    auto reqs = s.requests();
    // Every curlPost has its own handle and shares no connection, so 40 requests must show 40
    // distinct connection ids.
    std::set<std::uint64_t> ids;
    for (const auto &r : reqs) ids.insert(r.connection);
    EXPECT_EQ(ids.size(), static_cast<size_t>(kClients));
}

TEST(Stop, CutsIdleAndWaitingConnections) {
    ServerOptions o = testOptions();
    // The delay is far beyond any test run, so stop has to interrupt the wait rather than sit it
    // out.
    o.faults.push_back({.api = "bump", .kind = Fault::Kind::Delay, .delay = std::chrono::hours(1)});
    auto s = std::make_unique<Server>(o);
    s->start();
    int port = s->httpPort();
    int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The reply is ignored: stop may come before, during or after this connection is made, and the
    // exchange must end in each case for the join to return.
    std::thread waiting([&] { rawExchange(port, httpPost(kFilerPath, kGood)); });
    s->stop();  // must return although one client sends nothing and another waits an hour
    waiting.join();
    // A stopped server cannot be started again; a new object is needed.
    EXPECT_THROW(s->start(), std::runtime_error);
    char c;
    // 0 is an orderly close and -1 a reset; either shows that the idle connection was cut. If it
    // were still open, this call would block.
    EXPECT_LE(::recv(idle, &c, 1, 0), 0);
    ::close(idle);
}

TEST(Ipv6, ListensOnLoopbackSix) {
    ServerOptions o = testOptions();
    o.bind = "::1";
    Server s(o);
    // Only a failing start leads to a skip, since a host may have no IPv6 loopback; later failures
    // still count.
    try {
        s.start();
    } catch (const std::runtime_error &e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    CurlOptions six;
    six.host = "[::1]";
    CurlReply r = curlPost(s.httpPort(), kGood, six);
    EXPECT_EQ(r.status, 200) << curl_easy_strerror(r.code);
}

}  // namespace
}  // namespace vrexsim::test
