// The server handle: its settings and their refusals, client start-up, the
// envelope on the wire, and every outcome of reading a reply over HTTP.
#include <gtest/gtest.h>

#include <string>

#include "foundation/platform.h"
#include "apiclient/tls.h"
#include "handle_helpers.h"
#include "support/test_certs.h"

using namespace handle_test;

namespace {

const char kNamespace[] = "http://wbemuldari.invalid/vrex/1.3";

// Builds the expected bytes independently of the client, with the line breaks after the
// declaration and the DOCTYPE that the comparison on the wire relies on.
std::string envelopeFor(const char *dtd, const std::string &root) {
    return std::string("<?xml version='1.0' encoding='utf-8' ?>\n<!DOCTYPE kestro SYSTEM '") + dtd + "'>\n" + root;
}

const std::string kPassedBody = "<?xml version='1.0'?><kestro><results status=\"passed\"><a>1</a></results></kestro>";

}  // namespace

TEST(ServerHandle, OpensWithTheDefaults) {
    Handle h(kestro_server_open("10.0.0.7", 1, 3));
    ASSERT_TRUE(h);
    EXPECT_STREQ(h->host, "10.0.0.7");
    EXPECT_EQ(h->style, KESTRO_STYLE_LOGIN_PASSWORD);
    EXPECT_EQ(kestro_server_get_transport_type(h.get()), KESTRO_TRANSPORT_HTTP);
    EXPECT_EQ(h->server_type, KESTRO_SERVER_FILER);
    EXPECT_EQ(h->port, 80);
    EXPECT_EQ(kestro_server_get_timeout(h.get()), 0);
    EXPECT_EQ(h->user, nullptr);
    EXPECT_EQ(h->password, nullptr);
    // Null is tolerated throughout: opening without a host gives no handle, closing nothing
    // succeeds, and an invocation without a handle or a request returns null instead of a failure
    // element.
    EXPECT_EQ(kestro_server_open(nullptr, 1, 3), nullptr);
    EXPECT_EQ(kestro_server_close(nullptr), 0);
    EXPECT_EQ(kestro_server_invoke_elem(nullptr, versionRequest().get()), nullptr);
    EXPECT_EQ(kestro_server_invoke_elem(h.get(), nullptr), nullptr);
}

TEST(ServerHandle, RefusedSettingsKeepTheOldValue) {
    Handle h(kestro_server_open("10.0.0.7", 1, 3));
    struct {
        const char *what;
        int (*set)(kestro_server *, int);
        int value, accepted;
        // The member pointer lets each row name the field it checks. All rows share one handle, so
        // the expected value depends on the rows before it: port 65536 is refused and leaves 80,
        // then 65535 and 1 are accepted in turn.
        int kestro_server::*field;
        int after;
    } cases[] = {
        {"port 0", kestro_server_set_port, 0, 0, &kestro_server::port, 80},
        {"port 65536", kestro_server_set_port, 65536, 0, &kestro_server::port, 80},
        {"port 65535", kestro_server_set_port, 65535, 1, &kestro_server::port, 65535},
        {"port 1", kestro_server_set_port, 1, 1, &kestro_server::port, 1},
        {"server type 5", kestro_server_set_server_type, 5, 0, &kestro_server::server_type, 0},
        {"server type -1", kestro_server_set_server_type, -1, 0, &kestro_server::server_type, 0},
        {"server type 4", kestro_server_set_server_type, 4, 1, &kestro_server::server_type, 4},
        {"time-out -1", kestro_server_set_timeout, -1, 0, &kestro_server::timeout_sec, 0},
        {"time-out 30", kestro_server_set_timeout, 30, 1, &kestro_server::timeout_sec, 30},
        {"style 1", kestro_server_style, 1, 0, &kestro_server::style, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.set(h.get(), c.value), c.accepted) << c.what;
        EXPECT_EQ(h.get()->*c.field, c.after) << c.what;
    }
    // The last accepted server type is 4, which uses the same servlet path as the default type 0,
    // so the template ends up as the filer's.
    EXPECT_STREQ(h->url_template, "http://[%s]:%d/servlets/kestro.servlets.admin.XMLrequest_filer");
    EXPECT_EQ(kestro_server_set_port(nullptr, 80), 0);
    EXPECT_EQ(kestro_server_get_timeout(nullptr), 0);
}

TEST(ServerHandle, TransportChoice) {
    Handle h(kestro_server_open("10.0.0.7", 1, 3));
    // HTTPS is refused once a time-out is set, and accepted before it.
    ASSERT_EQ(kestro_server_set_timeout(h.get(), 120), 1);
    EXPECT_EQ(kestro_server_set_transport_type(h.get(), KESTRO_TRANSPORT_HTTPS, nullptr), 0);
    EXPECT_EQ(kestro_server_get_transport_type(h.get()), KESTRO_TRANSPORT_HTTP);
    // A time-out of 0 counts as not set, so HTTPS becomes available again.
    ASSERT_EQ(kestro_server_set_timeout(h.get(), 0), 1);
    EXPECT_EQ(kestro_server_set_transport_type(h.get(), KESTRO_TRANSPORT_HTTPS, nullptr), 1);
    // The restriction works in one direction only: once HTTPS is chosen, a time-out may be added
    // and the transport stays as it is.
    EXPECT_EQ(kestro_server_set_timeout(h.get(), 120), 1);
    EXPECT_EQ(kestro_server_get_transport_type(h.get()), KESTRO_TRANSPORT_HTTPS);

    // Values outside the known transports are refused, and the HTTPS choice made above must
    // survive them.
    EXPECT_EQ(kestro_server_set_transport_type(h.get(), 4, nullptr), 0);
    EXPECT_EQ(kestro_server_set_transport_type(h.get(), -1, nullptr), 0);
    EXPECT_EQ(kestro_server_get_transport_type(h.get()), KESTRO_TRANSPORT_HTTPS);

    // The daemon socket: style 3 and port 0, whichever way it is chosen.
    for (int type : {KESTRO_TRANSPORT_DAEMON, KESTRO_TRANSPORT_DAEMON_ALT}) {
        // Each type gets a fresh handle, because choosing the daemon changes style and port as
        // well and would hide a missing change in the next round.
        Handle d(kestro_server_open("10.0.0.7", 1, 3));
        EXPECT_EQ(kestro_server_set_transport_type(d.get(), type, nullptr), 1);
        EXPECT_EQ(d->style, KESTRO_STYLE_DAEMON);
        EXPECT_EQ(d->port, 0);
        EXPECT_EQ(kestro_server_get_transport_type(d.get()), type);
    }
    Handle s(kestro_server_open("10.0.0.7", 1, 3));
    // The same state reached from the other side: setting the style also switches the transport
    // and clears the port.
    EXPECT_EQ(kestro_server_style(s.get(), KESTRO_STYLE_DAEMON), 1);
    EXPECT_EQ(kestro_server_get_transport_type(s.get()), KESTRO_TRANSPORT_DAEMON);
    EXPECT_EQ(s->port, 0);
}

TEST(ServerHandle, AdminUser) {
    Handle h(kestro_server_open("10.0.0.7", 1, 3));
    ASSERT_EQ(kestro_server_set_admin_user(h.get(), "root", "pw"), 1);
    EXPECT_STREQ(h->user, "root");
    EXPECT_STREQ(h->password, "pw");
    // A refusal or a failed copy keeps what was there.
    EXPECT_EQ(kestro_server_set_admin_user(h.get(), nullptr, "x"), 0);
    EXPECT_EQ(kestro_server_set_admin_user(h.get(), "x", nullptr), 0);
    // The first copy succeeds and the second fails. Name and password must change together or not
    // at all, otherwise the handle would pair the new name with the old password.
    wsi::failAllocationAt(2);
    EXPECT_EQ(kestro_server_set_admin_user(h.get(), "admin", "other"), 0);
    wsi::failAllocationAt(0);
    EXPECT_STREQ(h->user, "root");
    EXPECT_STREQ(h->password, "pw");
    // Empty texts are stored as no value.
    ASSERT_EQ(kestro_server_set_admin_user(h.get(), "", ""), 1);
    EXPECT_EQ(h->user, nullptr);
    EXPECT_EQ(h->password, nullptr);
}

TEST(ClientStartup, StartsOnceUntilShutDown) {
    char text[128] = "";
    // A failed start must not mark the client as running, since the next call has to succeed. It
    // also shows that a missing text buffer is refused.
    EXPECT_EQ(kestro_startup(nullptr, 0), 0);
    ASSERT_EQ(kestro_startup(text, sizeof text), 1) << text;
    EXPECT_EQ(kestro_startup(text, sizeof text), 0);
    EXPECT_STREQ(text, "kestro_startup failed: already in use");
    kestro_shutdown();
    // A second shutdown has no effect, and the client can be started again afterwards.
    kestro_shutdown();
    EXPECT_EQ(kestro_startup(text, sizeof text), 1) << text;
    kestro_shutdown();
}

TEST(Envelope, ExactBytesOnTheWirePerServerType) {
    struct {
        int type;
        const char *path, *dtd;
    } cases[] = {
        {0, "servlets/kestro.servlets.admin.XMLrequest_filer", "file:/etc/kestro_filer.dtd"},
        {1, "servlets/kestro.servlets.admin.XMLrequest", "file:/etc/kestro.dtd"},
        {2, "apis/XMLrequest", "file:/etc/kestro_agent.dtd"},
        {3, "apis/XMLrequest", "file:/etc/kestro_omx.dtd"},
        {4, "servlets/kestro.servlets.admin.XMLrequest_filer", "file:/etc/kestro_cluster.dtd"},
    };
    // One server takes the requests of all types, so the latest entry in its list belongs to the
    // current row.
    TestServer server(answer(httpReply(kPassedBody)));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        Handle h = loopbackHandle(KESTRO_TRANSPORT_HTTP, server.port());
        ASSERT_EQ(kestro_server_set_server_type(h.get(), c.type), 1);
        Tree req = versionRequest();
        Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), req.get()));
        EXPECT_EQ(o.status, "passed");
        std::string wire = server.requests().back();
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(wire.rfind(std::string("POST /") + c.path + " HTTP/1.1\r\n", 0), 0u) << wire;
        std::string body = envelopeFor(c.dtd, std::string("<kestro xmlns=\"") + kNamespace +
                                                  "\" version=\"1.3\"><system-get-version><note>a&amp;b</note>"
                                                  "</system-get-version></kestro>");
        ASSERT_GE(wire.size(), body.size());
        // The body is compared from the end of the request, which leaves the other headers free to
        // vary. The note is held as "a&b" in memory and has to be escaped on the wire.
        EXPECT_EQ(wire.substr(wire.size() - body.size()), body);
        // The announced length must equal the body's size in bytes, and the blank line and the
        // body must follow that header directly.
        EXPECT_NE(wire.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n<?xml"),
                  std::string::npos);
        // The request comes back unlinked and untouched.
        EXPECT_EQ(req->next, nullptr);
        EXPECT_EQ(req->attrs, nullptr);
        EXPECT_STREQ(kestro_elem_get_content(kestro_child_get(req.get(), "note")), "a&b");
    }
}

TEST(Envelope, RequestNamedKestroIsTheRootItself) {
    TestServer server(answer(httpReply(kPassedBody)));
    Handle h = loopbackHandle(KESTRO_TRANSPORT_HTTP, server.port());
    kestro_elem *api = kestro_elem_new("system-get-version");
    Tree root(kestro_elem_new("kestro"));
    // The root owns api from here on, so the plain pointer is only for comparison and must not be
    // freed separately.
    kestro_child_add(root.get(), api);
    outcomeOf(kestro_server_invoke_elem(h.get(), root.get()));
    std::string wire = server.requests().back();
    EXPECT_NE(wire.find(std::string("\n<kestro xmlns=\"") + kNamespace + "\" version=\"1.3\"><system-get-version/></kestro>"),
              std::string::npos)
        << wire;
    EXPECT_EQ(root->attrs, nullptr);  // sending never writes into the caller's tree
    EXPECT_EQ(root->first_child, api);

    // The root's own namespace and version give way to the envelope's, in
    // their places; its other attributes go along.
    kestro_elem_set_attr(root.get(), "VERSION", "0.1");
    kestro_elem_set_attr(root.get(), "tag", "x");
    outcomeOf(kestro_server_invoke_elem(h.get(), root.get()));
    wire = server.requests().back();
    EXPECT_NE(wire.find(std::string("\n<kestro VERSION=\"1.3\" tag=\"x\" xmlns=\"") + kNamespace +
                        "\"><system-get-version/></kestro>"),
              std::string::npos)
        << wire;
    // The replaced value exists only in the sent text. The caller's tree still holds 0.1, and the
    // lookup finds VERSION under its lower-case name.
    EXPECT_STREQ(kestro_elem_get_attr(root.get(), "version"), "0.1");
}

TEST(Replies, EveryOutcomeOverHttp) {
    const std::string bounded = "<kestro><results status='passed'/></kestro>";
    std::string deep = "<kestro><results status='passed'>";
    // With kestro and results around them, 19 nested elements make 21 levels, which is more than
    // the parser accepts.
    for (int i = 0; i < 19; ++i) deep += "<d>";
    deep += "x";
    for (int i = 0; i < 19; ++i) deep += "</d>";
    deep += "</results></kestro>";
    struct {
        const char *what;
        std::string reply;
        // The expected name tells which element comes back. Normally it is results, taken out of
        // its envelope or made by the client for a failure. If results has a sibling, the whole
        // kestro element is returned, and it has no status of its own.
        const char *name, *status, *reason;
        // A value of -1 means that the element carries no errno attribute.
        int err;
        // Set where the parser adds its own details after the fixed beginning, so that only the
        // beginning is compared.
        bool reasonIsPrefix;
    } cases[] = {
        {"passed", httpReply(kPassedBody), "results", "passed", "", -1, false},
        {"no kestro", httpReply("<other><results status='passed'/></other>"), "results", "failed",
         "No kestro element in response", 13011, false},
        {"no results", httpReply("<kestro><other/></kestro>"), "results", "failed", "No results element in response",
         13011, false},
        {"results and more", httpReply("<kestro><results status='passed'/><extra/></kestro>"), "kestro", "", "Unknown",
         -1, false},
        {"broken", httpReply("<kestro><results status='passed'></kestro>"), "results", "failed",
         "Parsing error in results: ", 13001, true},
        {"too deep", httpReply(deep), "results", "failed", "Parsing error in results: XML is too deeply nested!",
         13001, false},
        {"read to the close", "HTTP/1.1 200 OK\r\n\r\n" + bounded, "results", "passed", "", -1, false},
        {"bounded by its length",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bounded.size()) + "\r\n\r\n" + bounded + "<junk",
         "results", "passed", "", -1, false},
        {"cut short by its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + bounded, "results", "failed",
         "Parsing error in results: ", 13001, true},
        {"refused credentials", "HTTP/1.1 401 Unauthorized\r\n\r\n", "results", "failed",
         "HTTP POST - Authorization failed", 13002, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each row keeps one reply from affecting the next. Content-Length
        // decides where parsing ends: bytes after it are ignored, and a length of 10 cuts the body
        // to "<kestro><r", which cannot be parsed.
        TestServer server(answer(c.reply));
        Handle h = loopbackHandle(KESTRO_TRANSPORT_HTTP, server.port());
        Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), versionRequest().get()));
        EXPECT_EQ(o.name, c.name);
        EXPECT_EQ(o.status, c.status);
        if (c.reasonIsPrefix)
            EXPECT_EQ(o.reason.rfind(c.reason, 0), 0u) << o.reason;
        else
            EXPECT_EQ(o.reason, c.reason);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(Replies, PassedResultsKeepTheirChildrenAcrossManyChunks) {
    std::string body = "<kestro><results status='passed'><items>";
    for (int i = 0; i < 3000; ++i) body += "<item>" + std::to_string(i) + "</item>";
    body += "</items></results></kestro>";
    // Makes sure the reply exceeds 24,576 bytes, so that it cannot arrive in a single small read
    // and elements are split between reads.
    ASSERT_GT(body.size(), 3 * 8192u);
    TestServer server(answer(httpReply(body)));
    Handle h = loopbackHandle(KESTRO_TRANSPORT_HTTP, server.port());
    Tree r(kestro_server_invoke_elem(h.get(), versionRequest().get()));
    ASSERT_TRUE(r);
    EXPECT_STREQ(kestro_results_status(r.get()), "passed");
    kestro_elem *items = kestro_child_get(r.get(), "items");
    ASSERT_NE(items, nullptr);
    int n = 0;
    // Each item holds its own index, so a lost, repeated or misplaced element shows at the first
    // position that differs. The final count catches a list that ends early.
    for (kestro_elem *e = items->first_child; e; e = e->next, ++n)
        ASSERT_EQ(kestro_elem_get_content(e), std::to_string(n));
    EXPECT_EQ(n, 3000);
}

TEST(Replies, ReadTimeOutGives60) {
    // The reply promises more than it sends, then goes quiet.
    TestServer server([](ServerConn &c) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<kestro><results status='passed'>");
        // The connection has to stay open and silent. If the server closed it, the client would
        // see the end of the data and not a time-out.
        c.stall();
    });
    Handle h = loopbackHandle(KESTRO_TRANSPORT_HTTP, server.port(), 1);
    Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), versionRequest().get()));
    EXPECT_EQ(o.status, "failed");
    EXPECT_EQ(o.reason, "Timeout. Could not read API response.");
    EXPECT_EQ(o.err, 60);
}

TEST(Replies, AReplyBeyondTheSizeLimitFails) {
    // Lowers the limit for this test only, so that a few megabytes are enough to exceed it.
    ScopedEnv cap("WBEMULDARI_MAX_REPLY_MB", "1");
    // The filler is 3,145,728 bytes, well above 1 MB. The smaller reply below has 921,600, which
    // stays under the limit even with its tags.
    const std::string big = "<kestro><results status='passed'><x>" + std::string(3 << 20, 'a') +
                            "</x></results></kestro>";
    const std::string fits = "<kestro><results status='passed'><x>" + std::string(900 << 10, 'a') +
                             "</x></results></kestro>";
    const std::string limitText =
        "Parsing error in results: reply larger than the limit of 1 MB (WBEMULDARI_MAX_REPLY_MB)";
    struct {
        const char *what;
        int transport;
        std::string reply;
        const char *status;
    } cases[] = {
        {"no length, read until close", KESTRO_TRANSPORT_HTTP, "HTTP/1.1 200 OK\r\n\r\n" + big, "failed"},
        {"a length beyond the limit", KESTRO_TRANSPORT_HTTP, httpReply(big), "failed"},
        {"daemon socket", KESTRO_TRANSPORT_DAEMON, daemonReply(big), "failed"},
        {"under the limit", KESTRO_TRANSPORT_HTTP, "HTTP/1.1 200 OK\r\n\r\n" + fits, "passed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestServer server(answer(c.reply));
        Handle h = loopbackHandle(c.transport, server.port(), 5);
        Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), versionRequest().get()));
        EXPECT_EQ(o.status, c.status);
        if (o.status == "failed") {
            EXPECT_EQ(o.reason, limitText);
            EXPECT_EQ(o.err, 13001);
        }
    }
}

TEST(Replies, RefusedConnection) {
    RefusingPort closed;
    // A port of 0 would mean the helper found none, and the refusal below would then prove
    // nothing.
    ASSERT_NE(closed.port, 0);
    Handle h = loopbackHandle(KESTRO_TRANSPORT_HTTP, closed.port);
    Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), versionRequest().get()));
    EXPECT_EQ(o.reason, "Can't connect to host (err=10061).");
    EXPECT_EQ(o.err, 10061);
}

TEST(Replies, RunningOutOfMemoryAnywhereIsAFailureElement) {
    // Each allocation of a call in turn fails; every outcome is a failure
    // element of the client's own (or null when even that cannot be made),
    // and nothing leaks.
    struct {
        int transport;
        std::string reply;
    } cases[] = {
        {KESTRO_TRANSPORT_HTTP, httpReply(kPassedBody)},
        {KESTRO_TRANSPORT_DAEMON, daemonReply(kPassedBody)},
    };
    for (const auto &c : cases) {
        TestServer server(answer(c.reply));
        // Handle and request are used again in every round, so a failed call must leave both fit
        // for the next one.
        Handle h = loopbackHandle(c.transport, server.port());
        Tree req = versionRequest();
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << c.transport << " " << nth);
            // Stops the loop if the call never gets through, for example when a failure persists
            // after the failing allocation is switched off.
            ASSERT_LT(nth, 200);
            wsi::failAllocationAt(nth);
            // Keeps whatever the client prints to standard output during the many failing calls
            // out of the test's own output.
            testing::internal::CaptureStdout();
            Tree r(kestro_server_invoke_elem(h.get(), req.get()));
            testing::internal::GetCapturedStdout();
            wsi::failAllocationAt(0);
            // Checked before the result is looked at, because the request must be unlinked again
            // even when the call returned null.
            EXPECT_EQ(req->next, nullptr);
            if (!r) continue;
            if (strcmp(kestro_results_status(r.get()), "passed") == 0) {
                // A passed status alone is not enough: a reply that lost its child to a failed
                // allocation must not count as a success.
                EXPECT_NE(kestro_child_get(r.get(), "a"), nullptr);
                break; // past the call's last allocation

            }
            int err = kestro_results_errno(r.get());
            // 11: the connection record itself could not be made; 13922: the
            // daemon request buffer.
            EXPECT_TRUE(err == 11 || err == 12 || err == 13001 || err == 13011 || err == 13055 ||
                        err == 13922)
                << err << " " << kestro_results_reason(r.get());
        }
    }
}

TEST(Envelope, AHostThatWouldRewriteTheUrlIsNotSent) {
    TestServer server(answer(httpReply(kPassedBody)));
    const std::string port = std::to_string(server.port());
    // Each host would change the request once it stands between the brackets of the URL template.
    // The first closes the bracket and adds a header line, the second puts a user name before the
    // address, the third leads to another path, and the last ends in a blank.
    const std::string hosts[] = {
        "127.0.0.1]:" + port + "/x HTTP/1.1\r\nX-Forged: 1\r\nY: [z",
        "root@127.0.0.1",
        "127.0.0.1]:" + port + "/other/path?[",
        "127.0.0.1 ",
    };
    for (const std::string &host : hosts) {
        SCOPED_TRACE(host);
        Handle h(kestro_server_open(host.c_str(), 1, 3));
        ASSERT_EQ(kestro_server_set_port(h.get(), server.port()), 1);
        Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), versionRequest().get()));
        EXPECT_EQ(o.status, "failed");
        // The number is checked along with the status, and the empty request list below shows that
        // the refusal comes before anything is sent.
        EXPECT_EQ(o.err, 13001);
    }
    EXPECT_TRUE(server.requests().empty());
    // Addresses of every form still go out.
    Handle v6(kestro_server_open("::ffff:127.0.0.1", 1, 3));
    ASSERT_EQ(kestro_server_set_port(v6.get(), server.port()), 1);
    EXPECT_EQ(outcomeOf(kestro_server_invoke_elem(v6.get(), versionRequest().get())).status, "passed");
}

TEST(Envelope, ARequestInsideACallersTreeKeepsItsSibling) {
    TestServer server(answer(httpReply(kPassedBody)));
    Handle h = loopbackHandle(KESTRO_TRANSPORT_HTTP, server.port());
    Tree batch(kestro_elem_new("batch"));
    // Adding returns the child itself, so first and second point into the batch, which owns them.
    kestro_elem *first = kestro_child_add(batch.get(), kestro_elem_new("system-get-version"));
    kestro_elem *second = kestro_child_add(batch.get(), kestro_elem_new("system-get-info"));
    outcomeOf(kestro_server_invoke_elem(h.get(), first));
    std::string wire = server.requests().back();
    EXPECT_NE(wire.find("<system-get-version/></kestro>"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("system-get-info"), std::string::npos);
    // Sending must stop at the chosen element and not follow its link to the sibling. Afterwards
    // the link and the batch's end pointer have to be as before, or the second request would be
    // lost to the caller.
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(batch->last_child, second);
}

TEST(Envelope, AVeryDeepTreeIsSentWhole) {
    TestServer server(answer(httpReply(kPassedBody)));
    Handle h = loopbackHandle(KESTRO_TRANSPORT_HTTP, server.port());
    // Deep enough that one nested function call per level could exhaust the stack, both when the
    // text is written and when the tree is freed at the end of the test.
    const size_t depth = 200000;
    Tree req(kestro_elem_new("d"));
    kestro_elem *e = req.get();
    // The returned child becomes the next parent, so each level is added directly and the build
    // never walks down from the root.
    for (size_t i = 1; i < depth; ++i) e = kestro_child_add(e, kestro_elem_new("d"));
    EXPECT_EQ(outcomeOf(kestro_server_invoke_elem(h.get(), req.get())).status, "passed");
    std::string wire = server.requests().back();
    // The innermost element is empty and closes itself. The other 199,999 each need a closing tag,
    // followed by the one of the envelope.
    std::string tail = "<d/>";
    for (size_t i = 1; i < depth; ++i) tail += "</d>";
    tail += "</kestro>";
    ASSERT_GE(wire.size(), tail.size());
    // Comparing inside EXPECT_TRUE keeps a failure short, whereas EXPECT_EQ would print strings of
    // about 800,000 characters.
    EXPECT_TRUE(wire.compare(wire.size() - tail.size(), tail.size(), tail) == 0);
    EXPECT_NE(wire.find("<kestro xmlns=\"" + std::string(kNamespace) + "\" version=\"1.3\"><d><d><d>"),
              std::string::npos);
}

TEST(XmlTrace, ShowsTheEnvelopeAndReplyButNoSecret) {
    struct {
        int transport;
        std::string reply;
        // Over HTTP the trace begins with the URL, over the daemon socket directly with the XML,
        // so each transport has its own expected beginning.
        std::string heading;
    } cases[] = {
        {KESTRO_TRANSPORT_HTTP, httpReply(kPassedBody), "KESTRO_SERVER_INVOKE_ELEM:\nURL=::http://[127.0.0.1]:"},
        {KESTRO_TRANSPORT_DAEMON, daemonReply(kPassedBody), "KESTRO_SERVER_INVOKE_ELEM:\nXML=::<?xml"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.transport);
        TestServer server(answer(c.reply));
        Handle h = loopbackHandle(c.transport, server.port(), 0, "root", "s3cret-pw");
        Tree req = versionRequest();
        // There are two secrets to keep out of the trace: the handle's password and this one
        // inside the request. Their texts differ, so a failed check tells which one was shown.
        kestro_child_add_string(req.get(), "password", "hunter2");
        std::string trace;
        {
            // The variable and the capture are limited to this block, so the trace is complete
            // before it is examined and the second call below starts without the setting.
            ScopedEnv debug("XMLDEBUG", "1");
            testing::internal::CaptureStderr();
            Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), req.get()));
            trace = testing::internal::GetCapturedStderr();
            EXPECT_EQ(o.status, "passed");
        }
        EXPECT_EQ(trace.rfind(c.heading, 0), 0u) << trace;
        // The element stays visible and only its content is masked, so a reader of the trace can
        // still see that a password was sent.
        EXPECT_NE(trace.find("<password>********</password>"), std::string::npos) << trace;
        // The reply is expected byte for byte between its markers, as it was received and not
        // written anew from the parsed tree.
        EXPECT_NE(trace.find("::XML DEBUG BEGIN::\n" + kPassedBody + "::XML DEBUG END::\n"), std::string::npos)
            << trace;
        EXPECT_EQ(trace.find("hunter2"), std::string::npos);
        EXPECT_EQ(trace.find("s3cret-pw"), std::string::npos);
        // The request itself is sent, and left, as it was.
        EXPECT_NE(server.requests().back().find("<password>hunter2</password>"), std::string::npos);
        EXPECT_STREQ(kestro_elem_get_content(kestro_child_get(req.get(), "password")), "hunter2");

        ScopedEnv quiet("XMLDEBUG", "");
        testing::internal::CaptureStderr();
        outcomeOf(kestro_server_invoke_elem(h.get(), req.get()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(Replies, HttpsHandleSpeaksTls) {
    const testsupport::TestCerts &certs = testsupport::testCerts();
    // The server's certificate is issued for the test, so without this CA the client would refuse
    // the handshake.
    ASSERT_EQ(kestro_tls_set_trusted_ca(certs.caFile.c_str(), nullptr), 1);
    testsupport::ServerOptions options;
    options.tls = true;
    options.cert = certs.local.cert;
    options.key = certs.local.key;
    TestServer server(options, answer(httpReply(kPassedBody)));
    Handle h = loopbackHandle(KESTRO_TRANSPORT_HTTPS, server.port());
    Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), versionRequest().get()));
    EXPECT_EQ(o.status, "passed") << o.reason;
    // Confirms that the one connection was negotiated at the first attempt, without a failed
    // handshake before it.
    EXPECT_EQ(server.failedHandshakes(), 0);
    // Clears the setting again, because it applies to the process and not to this handle.
    kestro_tls_set_trusted_ca(nullptr, nullptr);
}

TEST(Envelope, ARootThatCannotBeMadeFailsBeforeAnythingIsSent) {
    struct {
        int transport;
        const char *reason; // "Unknown": the element carries no reason
        int err;
    } cases[] = {
        {KESTRO_TRANSPORT_HTTP, "Unknown", 13001},
        {KESTRO_TRANSPORT_DAEMON, "VSM - Can't encode request", 13011},
    };
    for (const auto &c : cases) {
        TestServer server(answer(""));
        Handle h = loopbackHandle(c.transport, server.port());
        Tree req = versionRequest();
        // Armed after the handle and the request exist, so the first allocation to fail belongs to
        // the call itself.
        wsi::failAllocationAt(1); // the envelope text
        Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), req.get()));
        // Switched off before the checks, so that the test's own work is not hit by a failure.
        wsi::failAllocationAt(0);
        EXPECT_EQ(o.reason, c.reason);
        EXPECT_EQ(o.err, c.err);
        // Without the envelope there is nothing to send, and the server must not have received
        // even part of a request.
        EXPECT_TRUE(server.requests().empty());
    }
}
