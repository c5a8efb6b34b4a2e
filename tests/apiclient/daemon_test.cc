// The daemon-socket transport against scripted daemons on loopback: the
// request framing, every reply-header failure, and the open failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apiclient/daemon_socket.h"
#include "handle_helpers.h"

using namespace handle_test;

namespace {

// Runs the client's daemon transport against scripted servers and checks what a caller gets back:
// status, reason text and error number, and in places the exact bytes sent. Most tests are tables
// whose loop builds a new server and handle per row, so no connection state carries over, and the
// trace names the failing row. Transport errors are expected as a failed result carrying a reason
// and number.
const std::string kPassedBody = "<kestro><results status=\"passed\"><v>8.1</v></results></kestro>";

}  // namespace

TEST(DaemonSocket, FramesTheRequestAndReadsThePassedReply) {
    TestServer server(answer(daemonReply(kPassedBody)));
    Handle h = loopbackHandle(KESTRO_TRANSPORT_DAEMON, server.port(), 0, "root", "pw");
    Tree r(kestro_server_invoke_elem(h.get(), versionRequest().get()));
    ASSERT_TRUE(r);
    EXPECT_STREQ(kestro_results_status(r.get()), "passed");
    EXPECT_STREQ(kestro_elem_get_content(kestro_child_get(r.get(), "v")), "8.1");
    EXPECT_EQ(h->conn, nullptr); // closed when the call ends

    // Compared byte for byte, so quoting, line breaks and attribute order all count. The ampersand
    // in the note must arrive escaped, and the announced length covers everything from the XML
    // declaration to the last closing tag.
    const std::string envelope =
        "<?xml version='1.0' encoding='utf-8' ?>\n<!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>\n"
        "<kestro xmlns=\"http://wbemuldari.invalid/vrex/1.3\" version=\"1.3\"><system-get-version>"
        "<note>a&amp;b</note></system-get-version></kestro>";
    EXPECT_EQ(server.requests().back(), "ULDARI-D/1.0\r\nUser: root\r\nPassword: pw\r\nContent-length: " +
                                            std::to_string(envelope.size()) + "\r\n\r\n" + envelope);
}

TEST(DaemonSocket, ReplyHeaderOutcomes) {
    const std::string longLine(200, 'x');
    // The rows break the reply at successive points: first line, length line, separator, then the
    // XML. Two numbers are picked to look valid if cut to 32 bits: 4294967496 is 2^32 + 200, a
    // passing status, and 4294967300 is 2^32 + 4, the exact length of the body sent with it.
    struct {
        const char *what;
        std::string reply;
        const char *reason;
        int err;
    } cases[] = {
        {"refused credentials", "ULDARI-D/1.0 401\r\n", "VSM - Authorization failed", 13002},
        {"status without a text", "ULDARI-D/1.0 299\r\n", "VSM - failed, status code = 299", 13011},
        {"empty first line", "\r\nULDARI-D/1.0 200\r\n",
         "VSM - Server unexpectedly dropped the connection for this request", 13011},
        {"closed at once", "", "VSM - Server unexpectedly dropped the connection for this request", 13011},
        {"status beyond an int", "ULDARI-D/1.0 99999999999999\r\n",
         "VSM - Can't decode the embedded status/outcome value from the reply", 13011},
        {"length beyond an int", "ULDARI-D/1.0 200\r\nContent-length: 99999999999999\r\n\r\n<a/>",
         "VSM - Can't decode the embedded 'Content-length' value from the reply", 13011},
        {"not the protocol", "HTTP/1.1 200 OK\r\n", "VSM - Can't decode the embedded status/outcome value from the reply",
         13011},
        {"first line too long", longLine + "\r\n", "VSM - Can't read reply header (line 1)", 13057},
        {"no content length", "ULDARI-D/1.0 200\r\nLength: 5\r\n\r\n",
         "VSM - Can't decode the embedded 'Content-length' value from the reply", 13011},
        {"negative content length", "ULDARI-D/1.0 200\r\nContent-length: -5\r\n\r\n",
         "VSM - Can't decode the embedded 'Content-length' value from the reply", 13011},
        // Numbers beyond an int must not wrap round to 200 or to a short length.
        {"status beyond an int", "ULDARI-D/1.0 4294967496\r\nContent-length: 4\r\n\r\n<a/>",
         "VSM - Can't decode the embedded status/outcome value from the reply", 13011},
        {"content length beyond an int", "ULDARI-D/1.0 200\r\nContent-length: 4294967300\r\n\r\n<a/>",
         "VSM - Can't decode the embedded 'Content-length' value from the reply", 13011},
        {"empty second line", "ULDARI-D/1.0 200\r\n\r\n",
         "VSM - Server unexpectedly dropped the connection for this request", 13011},
        {"third line not empty", "ULDARI-D/1.0 200\r\nContent-length: 5\r\nExtra: 1\r\n\r\n<a/>",
         "VSM - Can't read reply header (line 3)", 13057},
        {"no results", daemonReply("<kestro><other/></kestro>"), "No results element in response", 13011},
        {"broken reply", daemonReply("<kestro><results>"), "Parsing error in results: ", 13001},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestServer server(answer(c.reply));
        Handle h = loopbackHandle(KESTRO_TRANSPORT_DAEMON, server.port());
        Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), versionRequest().get()));
        EXPECT_EQ(o.status, "failed");
        // Compares only as many characters as the table gives, since a parse error goes on with
        // details after the fixed text. The check below then demands the full reason for all other
        // errors.
        EXPECT_EQ(o.reason.substr(0, strlen(c.reason)), c.reason);
        if (o.err != 13001) {
            EXPECT_EQ(o.reason, c.reason);
        }
        EXPECT_EQ(o.err, c.err);
        // The connection must be released on failure as well, not only after a passed call.
        EXPECT_EQ(h->conn, nullptr);
    }
}

// The reply header is read in blocks, so the first read may take the body
// and what follows it too: the body still ends at its content length, and a
// header that comes in pieces still reads whole.
TEST(DaemonSocket, TheReplyEndsAtItsLengthHoweverItsBytesArrive) {
    // The content is 20000 characters so that the body cannot arrive in a single block; the short
    // replies expect 3, the length of 8.1.
    const std::string big = "<kestro><results status=\"passed\"><v>" + std::string(20000, 'x') + "</v></results></kestro>";
    struct {
        const char *what;
        std::vector<std::string> pieces;  // sent one after another
        size_t content;                   // length of the content of "v"
    } cases[] = {
        {"bytes past the length in the same block", {daemonReply(kPassedBody) + "<trailing>garbage"}, 3},
        {"a header sent a byte at a time", {}, 3},
        {"a body larger than one block", {daemonReply(big)}, 20000},
    };
    // Fills the second row by its index, so a row inserted above it would receive these pieces
    // instead.
    for (char ch : daemonReply(kPassedBody)) cases[1].pieces.push_back(std::string(1, ch));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> pieces = c.pieces;
        // The lambda captures the pieces by value, so the handler owns the strings it sends. It
        // reads the request first, so the reply never goes out ahead of it.
        TestServer server([pieces](ServerConn &conn) {
            conn.readRequest();
            for (const std::string &p : pieces) conn.send(p);
        });
        Handle h = loopbackHandle(KESTRO_TRANSPORT_DAEMON, server.port());
        Tree r(kestro_server_invoke_elem(h.get(), versionRequest().get()));
        ASSERT_TRUE(r);
        EXPECT_STREQ(kestro_results_status(r.get()), "passed") << kestro_results_reason(r.get());
        // Building a std::string from a null pointer is undefined, so missing content is turned
        // into length 0, which then fails the comparison with a clear number.
        const char *v = kestro_elem_get_content(kestro_child_get(r.get(), "v"));
        EXPECT_EQ(std::string(v ? v : "").size(), c.content);
    }
}

TEST(DaemonSocket, OpenFailures) {
    RefusingPort closed;
    ASSERT_NE(closed.port, 0);
    // Only a full dotted address gets as far as connecting: the first three hosts fail with 2,
    // including the short form 127.1 that some parsers accept. The last one reaches the closed
    // port and reports 10061, the Winsock code for a refused connection.
    struct {
        const char *host;
        uint16_t port;
        const char *reason;
    } cases[] = {
        {"localhost", closed.port, "VSM - Can't connect to host (2)"}, // names are not resolved here
        {"127.1", closed.port, "VSM - Can't connect to host (2)"},
        {"::1", closed.port, "VSM - Can't connect to host (2)"},
        {"127.0.0.1", closed.port, "VSM - Can't connect to host (10061)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        Handle h(kestro_server_open(c.host, 1, 3));
        kestro_server_set_transport_type(h.get(), KESTRO_TRANSPORT_DAEMON, nullptr);
        kestro_server_set_port(h.get(), c.port);
        // Keeps whatever the call prints out of the test log; the captured text is dropped.
        testing::internal::CaptureStdout();
        Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), versionRequest().get()));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(o.reason, c.reason);
        EXPECT_EQ(o.err, 13055);
    }
    // Starts from a non-null dummy, so the null check below proves that a failed open resets the
    // pointer. It must never be dereferenced.
    shttpc_conn *conn = reinterpret_cast<shttpc_conn *>(1);
    EXPECT_EQ(kestro_vsm_socket_open("u", "p", "filer.example", 1, 0, &conn), -2);
    EXPECT_EQ(conn, nullptr);
}

TEST(DaemonSocket, CredentialsThatCannotBeFramedAreNotSent) {
    // With 100 characters the header is too long even before its length line: 14 bytes of protocol
    // line, 108 of user line and 14 of password line make 136, over the 127 allowed.
    const std::string longUser(100, 'u');
    // A line break inside a value would end its header line early, and the rest would read as a
    // further header, so the client has to refuse it.
    struct {
        const char *what;
        std::string user, password;
    } cases[] = {
        {"header over 127 bytes", longUser, "pw"},
        {"line break in the password", "root", "pw\r\nUser: admin"},
        {"line break in the user", "root\nx", "pw"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // This server never answers, so the expected reason can only come from the client's own
        // encoding step.
        TestServer server([](ServerConn &conn) { conn.drain(); });
        Handle h = loopbackHandle(KESTRO_TRANSPORT_DAEMON, server.port(), 0, c.user.c_str(), c.password.c_str());
        Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), versionRequest().get()));
        EXPECT_EQ(o.reason, "VSM - Can't encode request");
        EXPECT_EQ(o.err, 13011);
    }
}

TEST(DaemonSocket, NoCredentialsAreSentAsEmptyLines) {
    TestServer server(answer(daemonReply(kPassedBody)));
    Handle h = loopbackHandle(KESTRO_TRANSPORT_DAEMON, server.port(), 0, "", "");
    Outcome o = outcomeOf(kestro_server_invoke_elem(h.get(), versionRequest().get()));
    EXPECT_EQ(o.status, "passed");
    // Empty credentials still produce both lines, each with the space after its colon. Only the
    // start is compared, because the length and envelope follow.
    EXPECT_EQ(server.requests().back().rfind("ULDARI-D/1.0\r\nUser: \r\nPassword: \r\nContent-length: ", 0), 0u);
}
