// Injected faults, scenarios, latency and the request log.
#include <fstream>
#include <mutex>
#include <regex>

#include "server_fixture.h"

namespace vrexsim::test {
namespace {

// The usual request of these tests. Its handler adds one to the model's counter, which shows
// whether a handler ran behind a spoilt reply.
const std::string kBump = envelope("<bump/>");

// A server whose waits are recorded instead of slept.
class Faults : public ::testing::Test {
protected:
    void SetUp() override { restart(testOptions()); }
    // Replaces the running server, for tests that need other options than SetUp gives. The sleeper
    // is set here, so the waits are recorded whatever options come in.
    void restart(ServerOptions o) {
        o.sleeper = [this](std::chrono::milliseconds d) {
            // The server may call the sleeper from a thread of its own while the test reads the
            // list.
            std::lock_guard lk(mu);
            slept.push_back(d);
        };
        // The old server goes first; a plain assignment would build the new one while the old one
        // still ran.
        server.reset();
        server = std::make_unique<Server>(std::move(o));
        server->start();
    }
    // Returns the raw reply with its status line and headers, because several faults show only
    // there.
    std::string http(const std::string &body = kBump) {
        return rawExchange(server->httpPort(), httpPost(kFilerPath, body));
    }
    // Looks into the model instead of sending a request, which would use up a fault and add to the
    // request log.
    int counter() {
        int n = 0;
        server->withModel([&](nlohmann::json &m) { n = m["counter"]; });
        return n;
    }
    std::mutex mu;
    std::vector<std::chrono::milliseconds> slept;
    // Declared last so that it is destroyed first: the sleeper uses mu and slept, which must
    // outlive the server.
    std::unique_ptr<Server> server;
};

// Counts levels of elements and ignores text: a leaf is 1, and <a><b/></a> is 2.
int depth(pugi::xml_node n) {
    int d = 0;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) d = std::max(d, depth(c));
    return d + 1;
}

// Value of the first header with this name, or an empty string if there is none. The name is
// matched with its case and goes into the pattern unescaped, so it must hold no regex characters.
// The line break required in front keeps the status line from matching.
std::string header(const std::string &reply, const std::string &name) {
    std::smatch m;
    if (std::regex_search(reply, m, std::regex("\r\n" + name + ": ([^\r]*)\r\n"))) return m[1];
    return "";
}

struct FaultCase {
    Fault::Kind kind;
    // Whether the API still does its work when the fault strikes: true if the counter must rise by
    // one, false if it must stand still.
    bool handlerRuns;
    std::function<void(const std::string &reply)> check;
};

TEST_F(Faults, EachKindShapesTheNextReplyOnly) {
    const FaultCase cases[] = {
        {Fault::Kind::Failed, false,
         [](const std::string &r) {
             ParsedReply p(bodyOf(r));
             EXPECT_EQ(p.status(), "failed");
             EXPECT_EQ(p.errnum(), 13001);
             EXPECT_EQ(p.reason(), "busy");
         }},
        {Fault::Kind::HttpStatus, false,
         [](const std::string &r) { EXPECT_EQ(r.rfind("HTTP/1.1 407 ", 0), 0u) << r; }},
        {Fault::Kind::Close, false, [](const std::string &r) { EXPECT_EQ(r, ""); }},
        {Fault::Kind::Truncated, true,
         [](const std::string &r) {
             // The header promises more bytes than arrive, and some do arrive, which sets this
             // apart from Close.
             EXPECT_GT(std::stoul(header(r, "Content-Length")), bodyOf(r).size());
             EXPECT_FALSE(bodyOf(r).empty());
         }},
        {Fault::Kind::NoLength, true,
         [](const std::string &r) {
             // Without a length the client learns the end of the body from the end of the
             // connection; the body itself is whole.
             EXPECT_EQ(header(r, "Content-Length"), "");
             EXPECT_EQ(ParsedReply(bodyOf(r)).status(), "passed");
         }},
        {Fault::Kind::Malformed, false,
         [](const std::string &r) {
             pugi::xml_document d;
             // Begins like a proper reply but does not parse.
             EXPECT_FALSE(d.load_string(bodyOf(r).c_str()));
             EXPECT_EQ(bodyOf(r).rfind("<?xml", 0), 0u);
         }},
        {Fault::Kind::TooDeep, false,
         [](const std::string &r) {
             ParsedReply p(bodyOf(r));
             ASSERT_TRUE(p.ok);
             // The document is well formed, and only its nesting is out of bounds.
             EXPECT_GT(depth(p.doc.child("kestro")), 20);
         }},
        {Fault::Kind::ExtraElement, true,
         [](const std::string &r) {
             ParsedReply p(bodyOf(r));
             EXPECT_EQ(p.status(), "passed");
             // The additional element stands beside results, not inside it.
             pugi::xml_node second = p.results.next_sibling();
             EXPECT_TRUE(second);
             EXPECT_EQ(second.type(), pugi::node_element);
         }},
        {Fault::Kind::NoResults, false,
         [](const std::string &r) {
             ParsedReply p(bodyOf(r));
             ASSERT_TRUE(p.ok);
             EXPECT_TRUE(p.doc.child("kestro"));
             EXPECT_FALSE(p.results);
         }},
        {Fault::Kind::EmptyBody, false,
         [](const std::string &r) {
             EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
             // A complete HTTP reply that announces zero bytes, unlike Close, where nothing
             // arrives at all.
             EXPECT_EQ(header(r, "Content-Length"), "0");
             EXPECT_EQ(bodyOf(r), "");
         }},
        {Fault::Kind::Delay, true, [](const std::string &r) { EXPECT_EQ(ParsedReply(bodyOf(r)).status(), "passed"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(faultKindName(c.kind));
        Fault f;
        f.api = "bump";
        f.kind = c.kind;
        f.count = 1;
        // The reason is there for the Failed case and the status for HttpStatus. errnum is not
        // set, so the 13001 expected above is the default of Fault.
        f.reason = "busy";
        f.status = 407;
        server->addFault(f);
        int before = counter();
        std::string reply = http();
        c.check(reply);
        // Has to come before the next request, which raises the counter again.
        EXPECT_EQ(counter() - before, c.handlerRuns ? 1 : 0);
        EXPECT_EQ(ParsedReply(bodyOf(http())).status(), "passed");  // used up
        // Each round sends two requests, the faulted one and the clean one after it, so the
        // faulted one is last but one: index 0 of 2 in the first round, 2 of 4 in the second.
        std::string outcome = server->requests()[server->requests().size() - 2].outcome;
        // A delay changes nothing in the reply, so it is logged as an ordinary pass; the other
        // kinds are logged under their own name.
        if (c.kind == Fault::Kind::Delay) EXPECT_EQ(outcome, "passed");
        else EXPECT_EQ(outcome.rfind(std::string("fault ") + faultKindName(c.kind), 0), 0u) << outcome;
    }
}

TEST_F(Faults, CountsMatchingAndClearing) {
    // No kind is set, and the replies below show that the default is a failed result.
    Fault busy;
    busy.api = "bump";
    busy.count = 2;
    busy.errnum = 13114;
    server->addFault(busy);
    // A request for another API neither meets the fault nor uses up its count.
    EXPECT_EQ(ParsedReply(bodyOf(http(envelope("<echo/>")))).status(), "passed");  // another API
    EXPECT_EQ(ParsedReply(bodyOf(http())).errnum(), 13114);
    EXPECT_EQ(ParsedReply(bodyOf(http())).errnum(), 13114);
    EXPECT_EQ(ParsedReply(bodyOf(http())).status(), "passed");
    // Faulted requests count as well: two busy, one passed; the echo is not among them.
    EXPECT_EQ(server->countRequests("bump"), 3u);

    // Without a count the fault stays in force until clearFaults().
    Fault always;
    always.api = "*";
    always.kind = Fault::Kind::HttpStatus;
    always.status = 503;
    server->addFault(always);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(http(envelope("<echo/>")).rfind("HTTP/1.1 503 ", 0), 0u);
    EXPECT_EQ(http("not xml").rfind("HTTP/1.1 503 ", 0), 0u);  // "*" matches even an unreadable request
    server->clearFaults();
    EXPECT_EQ(ParsedReply(bodyOf(http())).status(), "passed");
}

TEST_F(Faults, DelayAndLatencyWaitBeforeTheReply) {
    Fault slow;
    // No api is set, yet the bump request meets the fault: the default matches any.
    slow.kind = Fault::Kind::Failed;
    slow.count = 1;
    slow.delay = std::chrono::milliseconds(250);
    server->addFault(slow);
    server->setLatency(std::chrono::milliseconds(40));
    EXPECT_EQ(ParsedReply(bodyOf(http())).status(), "failed");
    EXPECT_EQ(ParsedReply(bodyOf(http())).status(), "passed");
    EXPECT_EQ(rawExchange(server->httpPort(), httpPost("/elsewhere", kBump)).rfind("HTTP/1.1 404 ", 0), 0u);
    std::lock_guard lk(mu);
    using ms = std::chrono::milliseconds;
    // The first request waits for its fault (250) and then the general latency (40), in that
    // order. The second waits 40, and so does the third, although its path is answered with 404.
    EXPECT_EQ(slept, (std::vector<ms>{ms(250), ms(40), ms(40), ms(40)}));
}

TEST_F(Faults, DaemonSocketFaults) {
    ServerOptions o = testOptions();
    o.daemon = true;
    // The daemon listener is opened at start, so the server from SetUp cannot serve here.
    restart(o);
    auto daemon = [&] { return rawExchange(server->daemonPort(), daemonRequest("", "", kBump)); };
    // Adds a fault for just the next request. The status matters to the HttpStatus case.
    auto add = [&](Fault::Kind k) {
        Fault f;
        f.kind = k;
        f.count = 1;
        f.status = 401;
        server->addFault(f);
    };
    add(Fault::Kind::HttpStatus);
    // This protocol's status line ends after the number, and its header is spelt "Content-length",
    // which header() would not find under the HTTP spelling.
    EXPECT_EQ(daemon(), "ULDARI-D/1.0 401\r\nContent-length: 0\r\n\r\n");
    add(Fault::Kind::Close);
    EXPECT_EQ(daemon(), "");
    add(Fault::Kind::Truncated);
    // Kept in a variable because the match results point into this string and are read below.
    std::string cut = daemon();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cut, m, std::regex("^ULDARI-D/1.0 200\r\nContent-length: ([0-9]+)\r\n\r\n")));
    EXPECT_GT(std::stoul(m[1]), bodyOf(cut).size());
    add(Fault::Kind::NoLength);
    std::string open = daemon();
    // The blank line follows the status line directly, so no header is sent at all.
    EXPECT_EQ(open.rfind("ULDARI-D/1.0 200\r\n\r\n<?xml", 0), 0u) << open;
}

TEST(Scenario, ParsesEveryField) {
    TempDir dir;
    std::string path = dir.file("scenario.json");
    // The second and third faults leave out fields on purpose, to show what the parser fills in.
    std::ofstream(path) << R"({"latency_ms": 15, "faults": [
        {"api": "volume-list-info", "kind": "failed", "errno": 13001, "reason": "busy", "count": 2},
        {"kind": "http-status", "status": 500, "count": "always", "delay_ms": 30},
        {"kind": "close"}]})";
    Scenario s = loadScenarioFile(path);
    EXPECT_EQ(s.latency, std::chrono::milliseconds(15));
    // Stops the test here, since the lines below index into the list.
    ASSERT_EQ(s.faults.size(), 3u);
    EXPECT_EQ(s.faults[0].api, "volume-list-info");
    EXPECT_EQ(s.faults[0].kind, Fault::Kind::Failed);
    EXPECT_EQ(s.faults[0].errnum, 13001);
    EXPECT_EQ(s.faults[0].reason, "busy");
    EXPECT_EQ(s.faults[0].count, 2);
    // A fault without "api" applies to all of them.
    EXPECT_EQ(s.faults[1].api, "*");
    EXPECT_EQ(s.faults[1].status, 500);
    // "always" is stored as -1.
    EXPECT_EQ(s.faults[1].count, -1);
    EXPECT_EQ(s.faults[1].delay, std::chrono::milliseconds(30));
    EXPECT_EQ(s.faults[2].kind, Fault::Kind::Close);
    // A bare array is a scenario too, holding faults and no latency.
    EXPECT_EQ(parseScenario(nlohmann::json::parse(R"([{"kind": "empty-body"}])")).faults.size(), 1u);
}

// Each refusal names the place in the file, so that a typo is found at once
// instead of a fault silently missing from a run.
TEST(Scenario, RefusesWhatItCannotHonourSayingWhere) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {R"({"faults": [{"kind": "close"}, {"kind": "failed", "errnum": 13001}]})",
         "faults[1].errnum: unknown key (a fault has api, kind, count, errno, reason, status, delay_ms)"},
        {R"({"latency": 5})", "latency: unknown key (a scenario has latency_ms, faults)"},
        {R"([{"kind": "delay"}])", "[0].delay_ms: missing: a \"delay\" fault needs it"},
        {R"([{"api": "x"}])", "[0].kind: missing"},
        {R"([{"kind": "explode"}])", "[0].kind: unknown fault kind \"explode\""},
        {R"([{"kind": "failed", "errno": "13001"}])",
         "[0].errno: must be an integer, not a text in [0] (a \"failed\" fault)"},
        {R"([{"kind": "delay", "delay_ms": 1.5}])", "[0].delay_ms: must be an integer, not a number with a fraction"},
        {R"([{"kind": "close", "errno": 5}])", "[0].errno: only a \"failed\" fault takes it"},
        {R"([{"kind": "failed", "status": 500}])", "[0].status: only an \"http-status\" fault takes it"},
        {R"([{"kind": "close", "count": 0}])", "[0].count: must be from 1 to 1000000000"},
        {R"([{"kind": "close", "count": "twice"}])", "[0].count: must be a positive integer or \"always\""},
        {R"([{"kind": "close", "api": ""}])", "[0].api: empty"},
        {R"([{"kind": "http-status", "status": 42}])", "[0].status: must be from 100 to 999"},
        {R"([{"kind": "delay", "delay_ms": -1}])", "[0].delay_ms: must be from 0 to 3600000"},
        {R"({"latency_ms": "slow"})", "latency_ms: must be an integer from 0 to 3600000, not a text"},
        {R"({"faults": {}})", "faults: must be an array of faults, not an object"},
        {R"([7])", "[0]: a fault must be an object, not an integer"},
        {"{\"faults\": [\n  {\"kind\": \"close\",}\n]}", "line 2, column 20: not valid JSON"},
    };
    TempDir dir;
    const std::string path = dir.file("scenario.json");
    for (const auto &c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is loaded. Truncation removes what the previous case left.
        std::ofstream(path, std::ios::trunc) << c.text;
        try {
            loadScenarioFile(path);
            // Reached only if nothing was thrown. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error &e) {
            // The message must open with the file's path; the place and the reason may stand
            // anywhere after it.
            EXPECT_EQ(std::string(e.what()).rfind("scenario file " + path + ": ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    try {
        loadScenarioFile(dir.file("missing.json"));
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("missing.json: No such file or directory"), std::string::npos)
            << e.what();
    }
}

// A model file holds only what its family reads; a test's in-process document
// may be malformed on purpose and is left alone.
TEST(ModelFile, RefusesUnknownMembersAndBrokenFilesSayingWhere) {
    struct Case {
        const char *text;
        const char *message;
    };
    // Some messages stop in the middle of the list of known keys, so a later key does not break
    // the test. In the last case, column 21 is the closing quote of "size", the end of the token
    // that came where a comma was due.
    const Case cases[] = {
        {R"({"family": "7-mode", "volume": []})", "volume: unknown key (a 7-mode model has family, options"},
        {R"({"family": "7-mode", "options": {"lun-list-detail": true}})",
         "options.lun-list-detail: unknown key (options has lun-list-details"},
        {R"({"family": "cluster-mode", "services": {"smb": {}}})", "services.smb: unknown key"},
        {R"({"family": "cluster-mode", "vservers": {}})", "vservers: unknown key (a cluster-mode model has"},
        {R"({"family": "6-mode"})", "family: must be \"7-mode\" or \"cluster-mode\", not \"6-mode\""},
        {R"({"volumes": []})", "family: missing"},
        {"{\"family\": \"7-mode\",\n \"volumes\": [\n  {\"name\": \"v\" \"size\": 1}]}",
         "line 3, column 21: not valid JSON"},
    };
    TempDir dir;
    const std::string path = dir.file("model.json");
    for (const auto &c : cases) {
        std::ofstream(path, std::ios::trunc) << c.text;
        ServerOptions o;
        o.modelFile = path;
        // Built outside the try block: the refusal is expected from start(), and an exception from
        // the constructor would fail the test.
        Server s(o);
        try {
            s.start();
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find("model file " + path + ": "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The simulator's own state may stand in a file; a document handed in is not checked.
    std::ofstream(path, std::ios::trunc) << R"({"family": "cluster-mode", "_uuid-seq": 7})";
    ServerOptions fromFile;
    fromFile.modelFile = path;
    EXPECT_NO_THROW(Server(fromFile).start());
    ServerOptions inProcess;
    // The same "volume" key that the first case above refuses in a file.
    inProcess.model = {{"family", "7-mode"}, {"volume", nlohmann::json::array()}};
    EXPECT_NO_THROW(Server(inProcess).start());
}

TEST(RequestLog, RecordsEveryRequestInMemoryAndAsJsonLines) {
    TempDir dir;
    ServerOptions o = testOptions();
    o.requestLog = dir.file("requests.jsonl");
    o.user = "root";
    o.password = "hunter2";
    Server s(o);
    s.start();
    // Covers what the log must tell apart: a nested value, a name given twice, and a parameter
    // whose value must not be written down.
    const std::string body = envelope(
        "<echo><name>v1</name><query><volume-attributes><id>7</id></volume-attributes></query>"
        "<name>v2</name><new-password>hunter3</new-password></echo>");
    const std::string auth = "cm9vdDpodW50ZXIy";  // root:hunter2
    rawExchange(s.httpPort(), httpPost(kFilerPath, body, auth));
    rawExchange(s.httpPort(), httpPost(kFilerPath, envelope("<refuse/>"), auth));
    // Refused before any handler runs, but still recorded.
    rawExchange(s.httpPort(), httpPost(kFilerPath, kBump));  // no credentials

    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 3u);
    const RequestRecord &echo = reqs[0];
    EXPECT_EQ(echo.api, "echo");
    EXPECT_EQ(echo.transport, Transport::Http);
    EXPECT_EQ(echo.outcome, "passed");
    using P = std::pair<std::string, std::string>;
    // Leaves are listed in document order, with nested names joined by slashes. Both "name"
    // entries are kept, and the password's value is replaced by stars.
    EXPECT_EQ(echo.params, (std::vector<P>{{"name", "v1"}, {"query/volume-attributes/id", "7"}, {"name", "v2"},
                                           {"new-password", "***"}}));
    // With two values under one name, the first is returned.
    EXPECT_EQ(echo.param("name"), "v1");
    EXPECT_EQ(echo.param("absent"), std::nullopt);
    EXPECT_TRUE(std::regex_match(echo.time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << echo.time;
    EXPECT_EQ(reqs[1].outcome, "failed");
    EXPECT_EQ(reqs[1].errnum, 14716);
    EXPECT_EQ(reqs[2].outcome, "http 401");
    // Each rawExchange opens its own connection, and the records show it.
    EXPECT_NE(reqs[0].connection, reqs[1].connection);

    // The server is still running, so a record must have reached the file by now and not just at
    // shutdown.
    std::ifstream in(o.requestLog);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The login password and the parameter share this beginning, so one search covers both.
    EXPECT_EQ(all.find("hunter"), std::string::npos);  // neither the login nor the parameter
    std::istringstream lines(all);
    std::vector<nlohmann::json> logged;
    for (std::string line; std::getline(lines, line);) logged.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(logged.size(), 3u);
    // File and memory must hold the same record.
    EXPECT_EQ(logged[0], echo.toJson());
    // Parameters are written as pairs in an array, because an object would lose their order and
    // the repeated name.
    EXPECT_EQ(logged[0]["params"][1], nlohmann::json({"query/volume-attributes/id", "7"}));
    EXPECT_EQ(logged[1]["errno"], 14716);
    EXPECT_EQ(logged[2]["outcome"], "http 401");

    s.clearRequests();
    EXPECT_TRUE(s.requests().empty());
    // countRequests() looks at the same records, so clearing them resets it too.
    EXPECT_EQ(s.countRequests("echo"), 0u);
}

}  // namespace
}  // namespace vrexsim::test
