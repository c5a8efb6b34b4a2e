// The envelope check and dispatch, through a real HTTP exchange.
#include "server_fixture.h"

namespace vrexsim::test {
namespace {

// Each test gets a Server of its own, started on fresh options, so counts and model changes do not
// carry over. The tests that expect the first <bump/> to answer 1 depend on this.
class Envelope : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<Server>(testOptions());
        server->start();
    }
    // Also checks that HTTP itself reports 200: a failed API call is told in the body, not in the
    // status line. The check does not stop the test, so the body is still returned for the caller
    // to judge.
    ParsedReply post(const std::string &body) {
        std::string reply = rawExchange(server->httpPort(), httpPost(kFilerPath, body));
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
        return ParsedReply(bodyOf(reply));
    }
    std::unique_ptr<Server> server;
};

struct BadEnvelope {
    const char *name;
    std::string body;
    int errnum;
};

TEST_F(Envelope, MalformedRequestsFailWithTheirErrno) {
    // The two halves of the prologue stand apart so that a case can leave out one of them;
    // envelope() serves the cases whose prologue is in order.
    const std::string decl = "<?xml version='1.0' encoding='utf-8' ?>\n";
    const std::string doctype = "<!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>\n";
    const BadEnvelope cases[] = {
        {"not xml", "this is not xml", kErrBadXml},
        {"unclosed", envelope("<echo>"), kErrBadXml},
        {"no declaration", doctype + "<kestro xmlns='u' version='1.3'><echo/></kestro>", kErrBadEnvelope},
        {"no doctype", decl + "<kestro xmlns='u' version='1.3'><echo/></kestro>", kErrBadEnvelope},
        {"wrong root", decl + doctype + "<netapp xmlns='u' version='1.3'><echo/></netapp>", kErrBadEnvelope},
        {"missing version", decl + doctype + "<kestro xmlns='u'><echo/></kestro>", kErrBadEnvelope},
        {"bad version", envelope("<echo/>", "one"), kErrBadEnvelope},
        {"missing xmlns", decl + doctype + "<kestro version='1.3'><echo/></kestro>", kErrBadEnvelope},
        {"no api", envelope(""), kErrApiCount},
        {"two apis", envelope("<echo/><bump/>"), kErrApiCount},
        {"unknown api", envelope("<no-such-api/>"), kErrUnknownApi},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ParsedReply r = post(c.body);
        // Even input that is no XML must get a well-formed reply. The checks after this read that
        // reply, so the test stops here if it cannot be parsed.
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status(), "failed");
        EXPECT_EQ(r.errnum(), c.errnum);
        EXPECT_FALSE(r.reason().empty());
        EXPECT_FALSE(r.results.first_child());
    }
    EXPECT_EQ(post(envelope("<no-such-api/>")).reason(), "Unable to find API: no-such-api");
    // The "two apis" case named bump, yet the request was not recorded under that name.
    EXPECT_EQ(server->countRequests("bump"), 0u);
}

TEST_F(Envelope, GoodRequestReachesItsHandlerAndKeepsValuesExact) {
    // The values probe what a conversion would spoil: an escaped ampersand, a size that must stay
    // the text "20g", and an element without content that must not be dropped.
    ParsedReply r = post(envelope("<echo><name>vol&amp;1</name><size>20g</size><empty/></echo>"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status(), "passed");
    EXPECT_EQ(std::string(r.results.child("name").text().get()), "vol&1");
    EXPECT_EQ(std::string(r.results.child("size").text().get()), "20g");
    EXPECT_TRUE(r.results.child("empty"));
    EXPECT_EQ(std::string(r.doc.child("kestro").attribute("version").value()), "1.3");
    EXPECT_EQ(std::string(r.doc.child("kestro").attribute("xmlns").value()), "urn:test");
}

TEST_F(Envelope, ReplyIsCompactWithPrologue) {
    std::string body = bodyOf(rawExchange(server->httpPort(), httpPost(kFilerPath, envelope("<bump/>"))));
    // Compared byte for byte, so white space, quote style and the order of the attributes all
    // matter here, which a parsed comparison would not notice.
    EXPECT_EQ(body,
              "<?xml version='1.0' encoding='UTF-8' ?><!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>"
              "<kestro version=\"1.3\" xmlns=\"urn:test\"><results status=\"passed\"><counter>1</counter>"
              "</results></kestro>");
}

TEST_F(Envelope, HandlerFailuresBecomeFailedResults) {
    ParsedReply refused = post(envelope("<refuse/>"));
    EXPECT_EQ(refused.status(), "failed");
    EXPECT_EQ(refused.errnum(), 14716);
    EXPECT_EQ(refused.reason(), "no <such> thing & more");
    // The parsed reason above is already unescaped, so the raw body is searched as well to see the
    // escapes on the wire.
    std::string raw = bodyOf(rawExchange(server->httpPort(), httpPost(kFilerPath, envelope("<refuse/>"))));
    EXPECT_NE(raw.find("reason=\"no &lt;such&gt; thing &amp; more\""), std::string::npos) << raw;

    // A handler that breaks off still yields a normal failed reply, with the errno kept for that
    // case.
    ParsedReply crashed = post(envelope("<crash/>"));
    EXPECT_EQ(crashed.status(), "failed");
    EXPECT_EQ(crashed.errnum(), kErrHandler);
}

TEST_F(Envelope, ModelChangesShowInLaterCalls) {
    EXPECT_EQ(post(envelope("<bump/>")).results.child("counter").text().as_int(), 1);
    EXPECT_EQ(post(envelope("<bump/>")).results.child("counter").text().as_int(), 2);
    int seen = 0;
    // Reads the model directly, to show that the handler changed the server's own document and not
    // a copy.
    server->withModel([&](nlohmann::json &m) { seen = m["counter"]; });
    EXPECT_EQ(seen, 2);
    // process() takes the envelope without a socket but works on the same model, so the count goes
    // on from 2 to 3.
    ParsedReply direct(server->process(envelope("<bump/>")));
    EXPECT_EQ(direct.results.child("counter").text().as_int(), 3);
}

TEST(ServerStart, RefusesBadSettings) {
    ServerOptions unknownFamily;
    unknownFamily.model = {{"family", "mainframe"}};
    EXPECT_THROW(Server(unknownFamily).start(), std::runtime_error);

    // Starts from options that work elsewhere in these tests, so the address is the one thing that
    // can cause the refusal.
    ServerOptions remote = testOptions();
    remote.bind = "192.0.2.1";
    EXPECT_THROW(Server(remote).start(), std::runtime_error);

    ServerOptions noKey = testOptions();
    // HTTPS is switched on with no certificate or key given.
    noKey.https = true;
    EXPECT_THROW(Server(noKey).start(), std::runtime_error);

    ServerOptions missingFile;
    missingFile.modelFile = "/nonexistent/model.json";
    EXPECT_THROW(Server(missingFile).start(), std::runtime_error);
}

TEST(ServerStart, FamilySelectsTable) {
    // The family tables may still be empty; an unknown API then answers 13005.
    for (const char *family : {"7-mode", "cluster-mode"}) {
        // Only the model is set, so the HTTP port used below comes from the default options.
        ServerOptions o;
        o.model = {{"family", family}};
        Server s(o);
        s.start();
        ParsedReply r(bodyOf(rawExchange(s.httpPort(), httpPost(kFilerPath, envelope("<no-such-api/>")))));
        EXPECT_EQ(r.errnum(), kErrUnknownApi) << family;
    }
}

TEST(Loopback, OnlyLoopbackAddressesPass) {
    for (const char *a : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(isLoopbackAddress(a)) << a;
    for (const char *a : {"0.0.0.0", "::", "10.0.0.1", "192.0.2.1", "example.com", ""})
        EXPECT_FALSE(isLoopbackAddress(a)) << a;
}

}  // namespace
}  // namespace vrexsim::test
