// Invocation through the simulator: retries and pauses, reply judging,
// failure texts, list fetches and the handle's settings.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "apiclient/kestro_server.h"
#include "foundation/platform.h"
#include "support/sink_capture.h"
#include "invoke/sim_fixture.h"
#include "wbemuldari/invoke.h"

using testing_support::SimFixture;
using testing_support::SinkCapture;
using testing_support::TreeGuard;

namespace {

// Serves both the fixture and the many-threads test. The handlers capture nothing and write only
// into the call they are given, so they share no state when calls arrive from several connections.
vrexsim::HandlerTable versionTable() {
    vrexsim::HandlerTable t;
    t["system-get-version"] = [](vrexsim::Call &c) {
        vrexsim::addText(c.results, "version", "ULDAR Release 8.1");
    };
    // A 7-Mode style list: volumes/volume-info/name, or just the named one.
    t["volume-list-info"] = [](vrexsim::Call &c) {
        // The container is appended before the filter runs, so "empty" still gets a volumes
        // element, just without records. RunAPI's missing-record case needs that difference from a
        // reply with no container at all.
        auto vols = c.results.append_child("volumes");
        auto wanted = vrexsim::param(c.api, "volume");
        if (wanted && *wanted == "empty") return;
        for (const char *n : {"VOL1", "vol2"}) {
            // A request for "vol1" is answered with one record spelled "VOL1", the system's own
            // spelling. A name that matches neither gives an empty container, not an error.
            if (wanted && strcasecmp(wanted->c_str(), n) != 0) continue;
            vrexsim::addText(vols.append_child("volume-info"), "name", n);
        }
    };
    return t;
}

// Compares whole messages, not parts of them. A line with a host or a serialized request in it
// must be matched in full to be counted.
int count(const std::vector<testing_support::Posted> &lines, const std::string &text) {
    return (int)std::count_if(lines.begin(), lines.end(),
                              [&](const auto &p) { return p.message == text; });
}

class InvokeTest : public SimFixture {
protected:
    // Runs before each test body, so every TEST_F gets a simulator with both handlers and no
    // requests or faults left by another test.
    void SetUp() override { startSim(versionTable()); }
};

TEST_F(InvokeTest, RetriesOnlyTheRetryableNumbers) {
    struct Case {
        int errnum;
        int failures;  // how many replies fail before the system passes (-1: all)
        // Counts the first call as well as the retries, with three as the ceiling. In each row the
        // pauses are one fewer, since a pause falls only between two attempts. For 13001 with two
        // failures: fail, pause, fail, pause, pass.
        size_t attempts;
        size_t pauses;
        bool passes;
    } cases[] = {
        {13011, -1, 1, 0, false},
        {13001, -1, 3, 2, false},
        {13114, 1, 2, 1, true},
        {13001, 2, 3, 2, true},
        {13005, -1, 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.errnum);
        // Clock and sinks are made anew for each row, so the waits and debug lines counted below
        // belong to that row alone.
        wsi::ScopedFakeClock clock;
        SinkCapture sinks;
        // The simulator outlives the rows. Without these two calls the requests of earlier rows
        // would add to the count, and a fault with count -1 would go on failing the rows after it.
        sim_->clearRequests();
        sim_->clearFaults();
        vrexsim::Fault f;
        f.api = "system-get-version";
        f.errnum = c.errnum;
        f.count = c.failures;
        sim_->addFault(f);

        Element *req = createElement("system-get-version");
        Element *reply = invokeServerElement(server_, req);
        TreeGuard g{reply}, r{req};
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(checkResultStatus(reply), c.passes ? 1 : 0);
        if (!c.passes) {
            // When the attempts run out, the caller gets the last failing reply with the system's
            // own number, not a null pointer.
            EXPECT_EQ(getResultErrorNum(reply), c.errnum);
        }
        EXPECT_EQ(sim_->countRequests("system-get-version"), c.attempts);
        auto waits = clock->waits();
        EXPECT_EQ(waits.size(), c.pauses);
        for (int64_t w : waits) EXPECT_EQ(w, 1000);
        auto debug = sinks.debugLines();
        // "once" announces the second attempt and "twice" the third, so a call with three attempts
        // posts each line one time, and a call with one attempt posts neither.
        EXPECT_EQ(count(debug, "ULDAR Invoke: Retrying invokeServerElement once"),
                  c.attempts >= 2 ? 1 : 0);
        EXPECT_EQ(count(debug, "ULDAR Invoke: Retrying invokeServerElement twice"),
                  c.attempts >= 3 ? 1 : 0);
        // Posted after each attempt whether it failed or passed, so this count must equal the
        // number of requests the simulator saw.
        EXPECT_EQ(count(debug, "ULDAR Invoke: kestro_server_invoke_elem completed"),
                  (int)c.attempts);
    }
}

TEST_F(InvokeTest, DebugMessagesNameHostAndRequest) {
    SinkCapture sinks;
    Element *req = createElement("system-get-version");
    TreeGuard r{req}, g{invokeServerElement(server_, req)};
    auto debug = sinks.debugLines();
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug[0].source, "wbemuldari");
    // The request is posted as serialized XML, in which an element without children takes the
    // short form and ends in a newline. Index 0 also fixes the order: this line comes before
    // anything else the call posts.
    EXPECT_EQ(debug[0].message,
              "Calling kestro_server_invoke_elem on filer: 127.0.0.1, API:\n<system-get-version/>\n");
    for (const auto &p : debug) EXPECT_EQ(p.message.find("secret"), std::string::npos);
}

TEST_F(InvokeTest, DebugMessagesMaskPasswordsInRequestAndReply) {
    // A failing reply is posted too; the request still goes out as it is.
    vrexsim::Fault f;
    f.api = "system-get-version";
    // This number is not retried, so the fault ends the call after a single attempt.
    f.errnum = 13011;
    sim_->addFault(f);
    SinkCapture sinks;
    Element *req = createElement("system-get-version");
    // The password sits one level down, inside login, so masking only the direct children of the
    // request would not pass.
    addStringElement(addChildElement(req, createElement("login")), "password", "hunter2");
    TreeGuard r{req}, g{invokeServerElement(server_, req)};
    EXPECT_EQ(getResultErrorNum(g.e), 13011);
    auto debug = sinks.debugLines();
    ASSERT_FALSE(debug.empty());
    EXPECT_NE(debug[0].message.find("<password>********</password>"), std::string::npos) << debug[0].message;
    for (const auto &p : debug) EXPECT_EQ(p.message.find("hunter2"), std::string::npos) << p.message;
    // Masking applies to the posted text only. The caller's tree must keep the real value after
    // the call.
    EXPECT_STREQ(getStringElement(getChildElement(req, "login"), "password"), "hunter2");
}

TEST_F(InvokeTest, NullHandleOrRequestMakesNoCall) {
    SinkCapture sinks;
    Element *req = createElement("system-get-version");
    TreeGuard r{req};
    // A null handle makes no call but still posts the debug line, with the host left blank and the
    // request written out. That line is debug[0] below.
    EXPECT_EQ(invokeServerElement(nullptr, req), nullptr);
    EXPECT_EQ(invokeServerElement(server_, nullptr), nullptr);
    EXPECT_EQ(sim_->countRequests("system-get-version"), 0u);
    auto debug = sinks.debugLines();
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug[0].message, "Calling kestro_server_invoke_elem on filer: , API:\n<system-get-version/>\n");
}

TEST_F(InvokeTest, SetErrorMakesTheFilerReturnText) {
    vrexsim::Fault f;
    f.api = "system-get-version";
    f.errnum = 13040;
    // The word appears twice so that replacing only the first occurrence would fail the comparison
    // below.
    f.reason = "kestro says no to kestro";
    sim_->addFault(f);
    Element *req = createElement("system-get-version");
    TreeGuard r{req}, g{invokeServerElement(server_, req)};
    // A status starts as ok with no message. setErrorULDARI turns ok to 0 and fills in the
    // message, which clearULDARStatus then has to release.
    ULDARStatus st = {1, nullptr};
    setErrorULDARI(&st, g.e, server_);
    EXPECT_EQ(st.ok, 0);
    EXPECT_STREQ(st.message, "Filer return: ULDAR says no to ULDAR - With storage system 127.0.0.1.");
    clearULDARStatus(&st);
}

TEST_F(InvokeTest, RunAPIFetchesListsAndNamedObjects) {
    ULDARStatus st = {1, nullptr};
    VREXResult all = {};
    // A null name leaves out the volume element and so asks for the whole list; the 1 adds the
    // verbose element that is checked in the recorded request.
    Element *req = createVerboseAPI(nullptr, "volume", "volume-list-info", 1, &st);
    ASSERT_NE(req, nullptr);
    // With no name wanted, the result carries the array and leaves element null; with a name it is
    // the array that stays null. The request remains the caller's to free, and the result is still
    // readable after that.
    runAPI(req, server_, nullptr, "name", "volume-info", "volumes", &all, &st);
    freeElement(req);
    ASSERT_EQ(checkStatus(&st), 0);
    ASSERT_NE(all.array, nullptr);
    EXPECT_EQ(all.element, nullptr);
    auto recs = sim_->requests();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].param("verbose").value_or(""), "true");
    clearVREXResult(&all);
    EXPECT_EQ(all.reply, nullptr);

    // The system answers "VOL1" to "vol1": the name is compared without regard to case.
    VREXResult one = {};
    req = createVerboseAPI("vol1", "volume", "volume-list-info", 0, &st);
    runAPI(req, server_, "vol1", "name", "volume-info", "volumes", &one, &st);
    freeElement(req);
    ASSERT_EQ(checkStatus(&st), 0) << st.message;
    EXPECT_STREQ(one.name, "VOL1");
    EXPECT_EQ(one.array, nullptr);
    clearVREXResult(&one);

    struct Fail {
        const char *wanted, *elementTag, *arrayTag, *text;
    } fails[] = {
        {"empty", "volume-info", "volumes", "VREX Device Processor: Failed to identify element tag"},
        {"vol2", "volume-info", "luns", "VREX Device Processor: Failed to identify element array tag "},
        {"vol2", "volume-info", "volumes", "VREX Device Processor: Named Element not found"},
    };
    // Each row breaks a different step of the lookup: a container without records, a container tag
    // the reply does not have, and a record whose name differs from the wanted one.
    for (const Fail &f : fails) {
        SCOPED_TRACE(f.text);
        VREXResult r = {};
        ULDARStatus s = {1, nullptr};
        // Ask the system for one name and want another, so the first returned does not match.
        const char *asked = strcmp(f.text, "VREX Device Processor: Named Element not found") == 0 ? "vol1" : f.wanted;
        req = createVerboseAPI(asked, "volume", "volume-list-info", 0, &s);
        // In the last row the request asks for "vol1", so the reply holds only "VOL1" while runAPI
        // looks for "vol2". Asking for "vol2" would find it and the case would not fail.
        runAPI(req, server_, f.wanted, "name", f.elementTag, f.arrayTag, &r, &s);
        freeElement(req);
        EXPECT_EQ(s.ok, 0);
        EXPECT_STREQ(s.message, f.text);
        // A failed lookup leaves no reply in the result, so only the status needs clearing here.
        EXPECT_EQ(r.reply, nullptr);
        clearULDARStatus(&s);
    }
}

// The missing tag is noticed before anything is sent. The status stays ok, so the empty result is
// the only sign the caller gets.
TEST_F(InvokeTest, RunAPIWithoutArrayTagMakesNoCall) {
    ULDARStatus st = {1, nullptr};
    VREXResult r = {};
    Element *req = createElement("volume-list-info");
    runAPI(req, server_, nullptr, "name", "volume-info", nullptr, &r, &st);
    freeElement(req);
    EXPECT_EQ(sim_->countRequests("volume-list-info"), 0u);
    EXPECT_EQ(st.ok, 1);
    EXPECT_EQ(r.reply, nullptr);
}

TEST(Invoke, ManyThreadsOnTheirOwnHandles) {
    // Request threads, refresh threads and workers all invoke at once, each
    // on a handle of its own, over both transports; some calls are retried.
    vrexsim::ServerOptions o;
    o.model = {{"family", "7-mode"}};
    o.user = "root";
    o.password = "secret";
    o.daemon = true;
    o.handlers = versionTable();
    vrexsim::Fault f;
    f.api = "system-get-version";
    f.errnum = 13001;
    // The eight failures are one stock shared by all threads and both transports; which calls draw
    // them depends on timing, so the checks at the end rest on totals only.
    f.count = 8;
    o.faults = {f};
    vrexsim::Server sim(std::move(o));
    sim.start();
    char msg[256] = "";
    // The library is started once here, before any thread creates a handle.
    ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
    wsi::ScopedFakeClock clock;
    SinkCapture sinks;
    constexpr int kThreads = 8, kCalls = 10;
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // are still running. Everything else is shared by reference and outlives the threads,
        // which are joined below.
        threads.emplace_back([&, t] {
            // Odd threads use the daemon port and even ones HTTP, four of each.
            bool daemon = t % 2;
            ServerInfo *s = _createServerInfo("127.0.0.1", "root", "secret", 0, daemon ? 2 : 0,
                                              daemon ? sim.daemonPort() : sim.httpPort(), __FILE__, __LINE__);
            for (int i = 0; i < kCalls; ++i) {
                Element *req = createElement("system-get-version");
                Element *reply = invokeServerElement(s, req);
                // A null reply counts as not passed, since checkResultStatus gives 0 for it.
                if (checkResultStatus(reply) == 1 && getStringElement(reply, "version")) ++passed;
                freeElement(reply);
                freeElement(req);
            }
            destroyServerInfo(s);
        });
    }
    for (auto &t : threads) t.join();
    // Eight failures land somewhere: each costs one more request, except one
    // that is the third of its call, which then fails (at most two such calls).
    size_t requests = sim.countRequests("system-get-version");
    EXPECT_GE(passed.load(), kThreads * kCalls - 2);
    // Every request either passes or uses up one failure, so the difference is always eight. With
    // no failed call that is 88 requests and 80 passes; with two failed calls, 86 requests and 78
    // passes.
    EXPECT_EQ(requests - (size_t)passed.load(), 8u);
}

TEST(Invoke, ErrorTextsByNumber) {
    ServerInfo *s = kestro_server_open("192.0.2.7", 1, 3);
    ASSERT_NE(s, nullptr);
    // The error number alone chooses the ending: 5 adds the SSL hint, 13002 joins the host with a
    // plain "with", and 13011 puts a dash before it.
    struct Case {
        int errnum;
        const char *text;
    } cases[] = {
        {5, "oops If connecting via SSL, make sure SSL is enabled on storage system 192.0.2.7."},
        {13002, "oops with storage system 192.0.2.7."},
        {13011, "oops - With storage system 192.0.2.7."},
    };
    for (const Case &c : cases) {
        Element *reply = createResults("failed", "oops", c.errnum);
        char *t = getErrorWithIP(reply, s);
        EXPECT_STREQ(t, c.text);
        // The text is a separate allocation that the caller releases with wsifree, apart from the
        // reply.
        wsifree(t);
        freeElement(reply);
    }
    // An empty reason reads as "Unknown".
    Element *reply = createResults("failed", "", 13011);
    char *t = getErrorWithIP(reply, s);
    EXPECT_STREQ(t, "Unknown - With storage system 192.0.2.7.");
    wsifree(t);
    freeElement(reply);
    destroyServerInfo(s);
}

TEST(Invoke, CheckResultStatusAndErrno) {
    Element *passed = createResults("passed", nullptr, -1);
    Element *upper = createResults("Passed", nullptr, -1);
    EXPECT_EQ(checkResultStatus(passed), 1);
    // The status word is compared with regard to case, unlike the object names in runAPI.
    EXPECT_EQ(checkResultStatus(upper), 0);
    EXPECT_EQ(checkResultStatus(nullptr), 0);
    EXPECT_EQ(getResultErrorNum(passed), -1);
    // A null reply gives 0 while a passed one here gives -1, so a number of 0 must not be read as
    // success.
    EXPECT_EQ(getResultErrorNum(nullptr), 0);
    EXPECT_EQ(getResultErrorString(passed), nullptr);
    freeElement(passed);
    freeElement(upper);
}

// The variable is read each time a handle is made, so every row sets it first. Leading blanks are
// skipped and parsing stops at the first non-digit: "  45x" gives 45 and "abc" gives 0.
TEST(Invoke, HandleTakesTimeoutFromEnvironment) {
    struct Case {
        const char *env;  // nullptr: unset
        int seconds;
    } cases[] = {{nullptr, 120}, {"30", 30}, {"abc", 0}, {"  45x", 45}, {"-5", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            setenv("ULDARI_TIMEOUT_SEC", c.env, 1);
        else
            unsetenv("ULDARI_TIMEOUT_SEC");
        ServerInfo *s = _createServerInfo("192.0.2.1", "u", "p", 0, 0, 0, __FILE__, __LINE__);
        ASSERT_NE(s, nullptr);
        // A negative value is refused by the handle, which keeps no time-out.
        EXPECT_EQ(kestro_server_get_timeout(s), c.seconds);
        destroyServerInfo(s);
    }
    // Later tests that run in the same process, such as the next one, expect the default of 120.
    unsetenv("ULDARI_TIMEOUT_SEC");
}

TEST(Invoke, HttpsIsChosenBeforeTheTimeout) {
    ServerInfo *s = _createServerInfo("192.0.2.1", "u", "p", 4, 1, 443, __FILE__, __LINE__);
    ASSERT_NE(s, nullptr);
    // The fifth argument of 1 selects this transport, and the default time-out must still be in
    // place on the handle afterwards.
    EXPECT_EQ(kestro_server_get_transport_type(s), 1);
    EXPECT_EQ(kestro_server_get_timeout(s), 120);
    EXPECT_STREQ(getIPFromKestroServerInfo(s), "192.0.2.1");
    destroyServerInfo(s);
    EXPECT_EQ(_createServerInfo(nullptr, "u", "p", 0, 0, 0, __FILE__, __LINE__), nullptr);
}

TEST(Invoke, StartIsMadeOnce) {
    char msg[128] = "";
    EXPECT_EQ(startULDARI(msg, sizeof msg), 1);
    // A repeated start reports success again, so callers need not know whether someone started the
    // library before them.
    EXPECT_EQ(startULDARI(msg, sizeof msg), 1);
}

TEST(Invoke, ConcurrentFirstStartsAllSucceed) {
    // Each test runs in a process of its own: these are the first calls.
    constexpr int kThreads = 16;
    // Works as a starting gate: each thread takes one off and spins until the count reaches zero,
    // so no thread calls startULDARI before all sixteen are running.
    std::atomic<int> waiting{kThreads};
    // Sized in advance so that each thread writes only its own slot and no lock is needed; -1
    // marks a slot that was never written.
    std::vector<int> got(kThreads, -1);
    std::vector<std::string> texts(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            char msg[128] = "";
            // All threads call at once.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            got[i] = startULDARI(msg, sizeof msg);
            texts[i] = msg;
        });
    }
    for (auto &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], 1) << texts[i];
}

TEST(Invoke, CreateVerboseAPIStopsOnAFailedStatus) {
    ULDARStatus st = {1, nullptr};
    Element *e = createVerboseAPI("vol0", "volume", "volume-list-info", 1, &st);
    ASSERT_NE(e, nullptr);
    char *text = getElementAsString(e);
    EXPECT_STREQ(text, "<volume-list-info>\n        <volume>vol0</volume>\n        <verbose>true</verbose>\n</volume-list-info>\n");
    freeMemory(text);
    freeElement(e);
    setULDARStatus(&st, 0, "earlier failure");
    // A status that has already failed stops the call before it builds anything and keeps its
    // first message, so a chain of calls reports the original cause.
    EXPECT_EQ(createVerboseAPI("vol0", "volume", "volume-list-info", 0, &st), nullptr);
    EXPECT_STREQ(st.message, "earlier failure");
    clearULDARStatus(&st);
}

TEST(Invoke, ProcessElementsCollectsLeafTexts) {
    Element *reply = getElemFromRawXMLInput(
        "<results><igroups>"
        "<igroup-info><initiators><initiator-info><name>a</name></initiator-info>"
        "<initiator-info><name>b</name></initiator-info></initiators></igroup-info>"
        "<igroup-info><initiators><initiator-info><name>c</name></initiator-info></initiators></igroup-info>"
        "<igroup-info/>"
        "</igroups></results>");
    ASSERT_NE(reply, nullptr);
    // The path ends in a null pointer. The walk goes into each container, then through each of its
    // records: igroups, its igroup-info records, their initiators, and last the name of each
    // initiator-info.
    const char *path[] = {"igroups", "initiators", nullptr};
    WSIList *list = nullptr;
    ASSERT_EQ(processElements(reply, path, "name", &list), 1);
    // The third igroup-info has no initiators and adds nothing, without failing the walk. Checking
    // the length first also keeps the index into want within its three entries.
    ASSERT_EQ(WSIList_getLength(list), 3);
    const char *want[] = {"a", "b", "c"};
    int i = 0;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p))
        EXPECT_STREQ((const char *)WSIList_getElement(p), want[i++]);
    freeProcessElements(list);

    const char *missing[] = {"luns", nullptr};
    list = nullptr;
    // A container that is absent counts as success with no texts, in contrast to a record that
    // lacks the leaf, which fails below.
    ASSERT_EQ(processElements(reply, missing, "name", &list), 1);
    EXPECT_EQ(WSIList_getLength(list), 0);
    freeProcessElements(list);

    // A record without the leaf fails the whole walk and leaves the out-parameter alone.
    const char *noLeaf[] = {"igroups", nullptr};
    list = nullptr;
    EXPECT_EQ(processElements(reply, noLeaf, "nonexistent", &list), 0);
    EXPECT_EQ(list, nullptr);
    freeElement(reply);
}

}  // namespace
