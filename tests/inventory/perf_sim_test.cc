// Counters and SNMP values read from simulated storage systems: the two
// sample models, and scripted replies that are malformed.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "inventory/perf.h"
#include "inventory/snmp.h"
#include "registry/filer.h"
#include "vrexsim/server.h"
#include "vrexsim/xml.h"
#include "wbemuldari/invoke.h"

namespace {

// Runs the counter and SNMP readers against a simulated server and checks the figures, failure
// texts and requests that result. sample loads a model file and scripted installs handlers over a
// bare model; both pass through startSystem, which starts the server and connects a Filer to its
// port. The tests then call the readers on that Filer, or on its serverInfo for SNMP, and look at
// the server's request log to see what was asked. System owns both ends: its destructor frees the
// filer before the sim member is destroyed, so the server exists while the filer goes.
struct System {
    std::unique_ptr<vrexsim::Server> sim;
    Filer *filer = nullptr;
    ~System() { freeFiler(filer); }
};

// The user and password set here must match the ones given to createFiler, and they have to be set
// before the options are moved into the server. The checks are EXPECT because ASSERT returns
// without a value and cannot be used in a function that returns one; a failed connection is
// reported, but the caller goes on with a null filer.
std::unique_ptr<System> startSystem(vrexsim::ServerOptions o) {
    o.user = "root";
    o.password = "secret";
    auto s = std::make_unique<System>();
    s->sim = std::make_unique<vrexsim::Server>(std::move(o));
    s->sim->start();
    char msg[256] = "";
    EXPECT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
    ULDARStatus st = {1, nullptr};
    std::string port = std::to_string(s->sim->httpPort());
    s->filer = createFiler(&st, "SIM", "127.0.0.1", "root", "secret", port.c_str(), "0", "0", "0");
    EXPECT_NE(s->filer, nullptr);
    clearULDARStatus(&st);
    return s;
}

std::unique_ptr<System> sample(const char *model) {
    vrexsim::ServerOptions o;
    o.modelFile = std::string(VREXSIM_MODELS_DIR) + "/" + model;
    return startSystem(std::move(o));
}

std::unique_ptr<System> scripted(vrexsim::HandlerTable table) {
    vrexsim::ServerOptions o;
    o.model = {{"family", "7-mode"}};
    o.handlers = std::move(table);
    return startSystem(std::move(o));
}

TEST(PerfFromSamples, ReserveFiguresOfAClusterVolume) {
    auto sys = sample("cluster-mode.json");
    uint64_t out[9];
    for (uint64_t &o : out) o = 7;
    ULDARStatus st = {1, nullptr};
    ASSERT_EQ(GetVolumeReserveInfo(sys->filer, "volume", "vol1", &out[0], &out[1], &out[2],
                                   &out[3], &out[4], &out[5], &out[6], &out[7], &out[8], &st),
              1)
        << st.message;
    // The model's counters, blocks times 8: total 209715200, reserve 10485760,
    // snapshot reserve 10485760, used 69905064 of which plane 0 52428800.
    const uint64_t want[9] = {0, 0, 0, 10485760, 17476264, 199229440, 129324376, 209715200, 5};
    // The figures follow from the counters: 69905064 - 52428800 = 17476264 at index 4, 209715200 -
    // 10485760 = 199229440 at 5, 199229440 - 69905064 = 129324376 at 6, and at 8 the 5 percent
    // that 10485760 is of 209715200.
    for (int i = 0; i < 9; i++) EXPECT_EQ(out[i], want[i]) << i;
    // Only the nine raw-reserve counters were asked for, of the one instance.
    auto reqs = sys->sim->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].param("objectname"), "volume");
    EXPECT_EQ(reqs[0].param("instances/instance"), "vol1");

    // The entity text chooses the object.
    struct Case {
        const char *instance, *entity, *object;
        uint64_t usable;
    } cases[] = {{"aggr0", "aggr0", "aggregate", (52428800ull - 2621440) * 8},
                 {"vol1", "vol0", "volume", 199229440}};
    // With entity aggr0 the aggregate figures are read: 49807360 * 8 = 398458880. With entity vol0
    // the volume object is read, but the instance stays vol1, so the result is the usable size
    // found above.
    for (const Case &c : cases) {
        sys->sim->clearRequests();
        uint64_t usable = 0;
        EXPECT_EQ(getEntitySpaceData(sys->filer, c.instance, c.entity, &usable, &st), 1);
        EXPECT_EQ(usable, c.usable) << c.entity;
        EXPECT_EQ(sys->sim->requests().at(0).param("objectname"), c.object);
    }

    // An instance the system does not have fails, and nothing is written.
    out[0] = 7;
    EXPECT_EQ(GetVolumeReserveInfo(sys->filer, "volume", "nosuch", &out[0], &out[1], &out[2],
                                   &out[3], &out[4], &out[5], &out[6], &out[7], &out[8], &st),
              0);
    EXPECT_NE(std::string(st.message).find("Filer return:"), std::string::npos) << st.message;
    EXPECT_EQ(out[0], 7u);
    clearULDARStatus(&st);
}

TEST(PerfFromSamples, CountersOfOneInstanceAndOfAllInstances) {
    auto sys = sample("seven-mode.json");
    ULDARStatus st = {1, nullptr};
    uint64_t value = 0, stamp = 0;
    // The LUN reader takes the instance and its suffix before the counter name, while the disk,
    // aggregate and volume readers take the counter first. The time stamp pointer is optional, as
    // the calls below with a null one show.
    EXPECT_EQ(perfGetObjectInstanceLUN(sys->filer, "/vol/vol1/lun0", nullptr, "read_ops", &value,
                                       &stamp, &st), 1);
    EXPECT_EQ(value, 120034u);
    EXPECT_EQ(stamp, 1767873600u);  // the model's perf-timestamp
    EXPECT_EQ(perfGetObjectInstanceDisk(sys->filer, "disk_busy", "0a.17", &value, nullptr, &st), 1);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(perfGetObjectInstanceAGGR(sys->filer, "user_reads", "aggr1", &value, nullptr, &st), 1);
    EXPECT_EQ(value, 300000u);
    EXPECT_EQ(perfGetObjectInstanceVOL(sys->filer, "read_ops", "vol1", &value, nullptr, &st), 1);
    EXPECT_EQ(value, 5000u);
    EXPECT_EQ(perfGetObjectInstanceVOL(sys->filer, nullptr, "vol1", &value, nullptr, &st), 0);
    // The suffix names another instance, which this system does not have.
    EXPECT_EQ(perfGetObjectInstanceLUN(sys->filer, "/vol/vol1/lun0", "x", "read_ops", &value,
                                       nullptr, &st), 0);
    EXPECT_NE(std::string(st.message).find("Filer return:"), std::string::npos);
    EXPECT_EQ(sys->sim->requests().back().param("instances/instance"), "/vol/vol1/lun0-x");
    clearULDARStatus(&st);

    // The accumulator adds 8 times the counter of every aggregate.
    uint64_t sum = 5;
    // The sum is added to what the variable already holds: 5 + (123456 + 654321) * 8 = 6222221.
    // Callers that want the plain total must start from 0.
    EXPECT_EQ(perfGetCounter(sys->filer, "aggregate", "total_transfers", &sum, nullptr, &st), 1);
    EXPECT_EQ(sum, 5 + (123456u + 654321u) * 8);

    // Unlike the accumulator, this call replaces what it is given: the first figure comes out as
    // 9000, not 9009.
    uint64_t fc[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(getFCTargetPortInfo(sys->filer, &fc[0], &fc[1], &fc[2], &fc[3], &fc[4], &st), 1);
    const uint64_t wantFc[5] = {9000, 204800, 102400, 30, 40};
    for (int i = 0; i < 5; i++) EXPECT_EQ(fc[i], wantFc[i]) << i;
    EXPECT_EQ(checkStatus(&st), 0);
}

TEST(SnmpFromSamples, EnterpriseCountsAgreeWithBothModels) {
    struct Case {
        const char *model;
        int nodes, portals;
    } cases[] = {{"seven-mode.json", 1, 2}, {"cluster-mode.json", 1, 1}};
    for (const Case &c : cases) {
        auto sys = sample(c.model);
        ServerInfo *server = sys->filer->serverInfo;
        EXPECT_EQ(getNumNodes(server), c.nodes) << c.model;
        EXPECT_EQ(getNumPortals(server), c.portals) << c.model;
        char *value = nullptr;
        EXPECT_EQ(getObjectID(server, kSnmpEnterpriseOid, &value), 0);  // not an object itself
        ASSERT_EQ(getObjectID2(server, WBEMULDARI_SNMP_ENTERPRISE ".1.5.7", 1, 0, &value), 1);
        EXPECT_STREQ(value, "1");
        // The returned text belongs to the caller, who releases it with wsifree.
        wsifree(value);
        uint64_t n = 0;
        EXPECT_EQ(getUINT64ByOID1(server, WBEMULDARI_SNMP_ENTERPRISE ".1.2.5.1", 0, &n), 1);
        EXPECT_GE(n, 1u);
    }
}

TEST(SnmpFromSamples, TableWalkStopsAtTheEndOfTheTable) {
    auto sys = sample("cluster-mode.json");
    ServerInfo *server = sys->filer->serverInfo;
    WSIList *values = WSIList_new();
    ULDARStatus st = {1, nullptr};
    // Identifiers order by number: .2.1, .2.2, .2.10; past the last object of
    // the system the answer repeats the identifier asked for, which ends the walk.
    getNextObjectIDValues(&st, server, WBEMULDARI_SNMP_ENTERPRISE ".1.7.1.1.2", values);
    EXPECT_EQ(checkStatus(&st), 0);
    std::string got;
    for (WSIList *p = WSIList_getFirst(values); p; p = WSIList_getNext(p))
        got += static_cast<char *>(WSIList_getElement(p)) + std::string(",");
    EXPECT_EQ(got, "4,9,21,");
    WSIList_free(values, wsifree);

    // A walk also ends where the next identifier leaves the table.
    values = WSIList_new();
    getNextObjectIDValues(&st, server, ".1.3.6.1.2.1.1.5", values);
    EXPECT_EQ(checkStatus(&st), 0);
    EXPECT_EQ(WSIList_getLength(values), 1);
    // The log covers both walks. The first asks four times, three for values and once to learn
    // that the table has ended; the second asks once for its value and once to find that the next
    // identifier lies outside.
    EXPECT_EQ(sys->sim->countRequests("snmp-get-next"), 4u + 2u);
    WSIList_free(values, wsifree);
}

// A reply of one instance holding one counter; a null name or value is left out.
std::function<void(pugi::xml_node)> oneCounter(const char *name, const char *value) {
    // The pointers, not the texts, are captured, so the texts must outlive the handler; literals
    // do. An empty string still adds the element, which is how an empty value differs from a
    // missing one.
    return [name, value](pugi::xml_node r) {
        auto cd = r.append_child("instances").append_child("instance-data")
                      .append_child("counters").append_child("counter-data");
        if (name) vrexsim::addText(cd, "name", name);
        if (value) vrexsim::addText(cd, "value", value);
    };
}

TEST(PerfMalformed, RepliesGiveFailureTextsOrDefaults) {
    // Each scripted reply of perf-object-get-instances, and what reading it gives.
    struct Case {
        const char *what;
        std::function<void(pugi::xml_node)> reply;
        const char *message;  // null: success
        uint64_t value;
    } cases[] = {
        {"no instances", [](pugi::xml_node) {}, "No 'instances' returned in 'perfGetCounter", 0},
        {"no instance data", [](pugi::xml_node r) { r.append_child("instances"); },
         "no 'instance-data' returned in 'perfGetCounter", 0},
        {"instances but no counters",
         [](pugi::xml_node r) {
             vrexsim::addText(r.append_child("instances").append_child("instance-data"), "name", "v");
         },
         "No 'counters' returned in 'perfGetCounter'", 0},
        {"a counter without value", oneCounter("read_ops", nullptr), "counter value not populated", 0},
        {"a counter without name", oneCounter(nullptr, "3"), "counter name not populated", 0},
        {"a value that is not a number", oneCounter("read_ops", "lots"), nullptr, 0},
        {"an empty value", oneCounter("read_ops", ""), nullptr, 0},
        {"a value too large for 64 bits", oneCounter("read_ops", "99999999999999999999999"),
         nullptr, 0},
        {"a value after blanks", oneCounter("read_ops", "  12"), nullptr, 12},
    };
    for (const Case &c : cases) {
        vrexsim::HandlerTable t;
        // The case is captured by reference, which holds because the server is destroyed at the
        // end of this pass while the array lives on.
        t["perf-object-get-instances"] = [&c](vrexsim::Call &call) { c.reply(call.results); };
        auto sys = scripted(std::move(t));
        ULDARStatus st = {1, nullptr};
        // Starting from 77 shows that an unreadable, empty or oversized number is written as 0 and
        // not left alone. Such a reply counts as success.
        uint64_t value = 77;
        int ok = perfGetObjectInstanceVOL(sys->filer, "read_ops", "v", &value, nullptr, &st);
        if (c.message) {
            EXPECT_EQ(ok, 0) << c.what;
            EXPECT_STREQ(st.message, c.message) << c.what;
        } else {
            EXPECT_EQ(ok, 1) << c.what;
            EXPECT_EQ(value, c.value) << c.what;
        }
        clearULDARStatus(&st);
        // The same reply through the all-instance walks and the reserve figures.
        uint64_t sum = 0, fc[5];
        perfGetCounter(sys->filer, "volume", "read_ops", &sum, nullptr, &st);
        // A counter that can be read is scaled by 8 as before: 12 gives 96. The failing replies
        // must add nothing to the sum.
        EXPECT_EQ(sum, c.message ? 0 : c.value * 8) << c.what;
        clearULDARStatus(&st);
        getFCTargetPortInfo(sys->filer, &fc[0], &fc[1], &fc[2], &fc[3], &fc[4], &st);
        // fc starts without values, so the 0 has to be written by the call itself, for failing
        // replies too. The reply with read_ops 12 also gives 0, as that counter does not feed this
        // figure.
        EXPECT_EQ(fc[0], 0u) << c.what;
        clearULDARStatus(&st);
        uint64_t out[9] = {};
        GetVolumeReserveInfo(sys->filer, "volume", "v", &out[0], &out[1], &out[2], &out[3],
                             &out[4], &out[5], &out[6], &out[7], &out[8], &st);
        EXPECT_EQ(out[7], 0u) << c.what;
        clearULDARStatus(&st);
    }
}

TEST(SnmpMalformed, ValuesAndStepsThatAreWrong) {
    vrexsim::HandlerTable t;
    t["snmp-get"] = [](vrexsim::Call &c) {
        std::string oid = vrexsim::param(c.api, "object-id").value_or("");
        if (oid == ".9.1") vrexsim::addText(c.results, "value", "not a number");
        if (oid == ".9.2") throw vrexsim::ApiError{13040, "no such object"};
        // ".9.3": passed, but no value.
    };
    t["snmp-get-next"] = [](vrexsim::Call &c) {
        std::string oid = vrexsim::param(c.api, "object-id").value_or("");
        // Asked for .8, the agent answers .8.1 with a value; asked for .8.1, it repeats .8.1
        // without one. Asked for .7, it sends a value but no identifier.
        if (oid.rfind(".8", 0) == 0) vrexsim::addText(c.results, "next-object-id", ".8.1");
        if (oid != ".8.1") vrexsim::addText(c.results, "value", "v");
    };
    auto sys = scripted(std::move(t));
    ServerInfo *server = sys->filer->serverInfo;
    uint64_t n = 5;
    // Text that is not a number still counts as an answer and gives 0, so the return value alone
    // does not show that a number was read.
    EXPECT_EQ(getUINT64ByOID(server, ".9.1", &n), 1);
    EXPECT_EQ(n, 0u);
    n = 5;
    EXPECT_EQ(getUINT64ByOID(server, ".9.2", &n), 0);
    EXPECT_EQ(getUINT64ByOID(server, ".9.3", &n), 0);
    // Both the refused request and the reply without a value leave the caller's variable alone.
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(getObjectID(server, nullptr, nullptr), 0);
    EXPECT_EQ(getNumPortals(server), 0);

    struct Case {
        const char *base, *message;
        int values;
    } cases[] = {
        {".7", "getNextObjectID: 'next-object-id' tag missing from result", 0},
        {".8", "getNextObjectID: 'value' tag missing from result", 1},
    };
    for (const Case &c : cases) {
        WSIList *values = WSIList_new();
        ULDARStatus st = {1, nullptr};
        getNextObjectIDValues(&st, server, c.base, values);
        EXPECT_STREQ(st.message, c.message);
        // Values collected before the failure stay in the list. For .8 the missing value is
        // reported even though the repeated identifier would otherwise have ended the walk
        // quietly.
        EXPECT_EQ(WSIList_getLength(values), c.values);
        WSIList_free(values, wsifree);
        clearULDARStatus(&st);
    }
}

}  // namespace

namespace {

// An agent whose get-next answers come from a table: the identifier asked for
// gives the identifier answered (its value is "v" and that identifier).
// Anything not in the table answers the identifier asked for, which ends a walk.
vrexsim::Handler answersFrom(std::map<std::string, std::string> next) {
    // The table is captured by value, since the parameter is gone by the time a request arrives.
    return [next](vrexsim::Call &c) {
        std::string oid = vrexsim::param(c.api, "object-id").value_or("");
        auto it = next.find(oid);
        std::string answer = it == next.end() ? oid : it->second;
        vrexsim::addText(c.results, "next-object-id", answer);
        vrexsim::addText(c.results, "value", "v" + answer);
    };
}

// A step fails as soon as its answer lies below the identifier asked for, so no record of earlier
// identifiers is needed. In the first case .5 gives .5.1, that gives .5.2, and .5.2 answers .5.1:
// the third request fails and two values are kept.
TEST(SnmpMalformed, AWalkThatDoesNotAdvanceStopsWithAFailure) {
    const char *kTurnedBack =
        "getNextObjectIDValues: the storage system answered an object id that does not follow the one asked for";
    struct Case {
        const char *what;
        // In the case that goes backwards, .5.8 is already refused at the second request, so the
        // entry that leads on from it is not reached.
        std::map<std::string, std::string> next;
        const char *message;  // null: the walk ends without failure
        const char *values;
        // Number of get-next requests, with the one that ends the walk included: the last case
        // reads .5.9, .5.9.1 and .5.10, then needs a fourth to reach .6.1 outside the base.
        size_t asked;
    } cases[] = {
        {"a cycle of two", {{".5", ".5.1"}, {".5.1", ".5.2"}, {".5.2", ".5.1"}}, kTurnedBack, "v.5.1,v.5.2,", 3},
        {"a cycle that starts later",
         {{".5", ".5.1"}, {".5.1", ".5.2"}, {".5.2", ".5.3"}, {".5.3", ".5.2"}},
         kTurnedBack, "v.5.1,v.5.2,v.5.3,", 4},
        {"back to the base itself", {{".5", ".5.1"}, {".5.1", ".5"}}, kTurnedBack, "v.5.1,", 2},
        {"backwards to identifiers never seen", {{".5", ".5.9"}, {".5.9", ".5.8"}, {".5.8", ".5.7"}},
         kTurnedBack, "v.5.9,", 2},
        // Order is by number, not by text: .5.10 follows .5.9, and .5.9.1 follows .5.9.
        {"numbers that grow a digit",
         {{".5", ".5.9"}, {".5.9", ".5.9.1"}, {".5.9.1", ".5.10"}, {".5.10", ".6.1"}},
         nullptr, "v.5.9,v.5.9.1,v.5.10,", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vrexsim::HandlerTable t;
        t["snmp-get-next"] = answersFrom(c.next);
        auto sys = scripted(std::move(t));
        WSIList *values = WSIList_new();
        ULDARStatus st = {1, nullptr};
        getNextObjectIDValues(&st, sys->filer->serverInfo, ".5", values);
        if (c.message)
            EXPECT_STREQ(st.message, c.message);
        else
            EXPECT_EQ(checkStatus(&st), 0) << (st.message ? st.message : "");
        std::string got;
        for (WSIList *p = WSIList_getFirst(values); p; p = WSIList_getNext(p))
            got += static_cast<char *>(WSIList_getElement(p)) + std::string(",");
        // The refused answer carried a value as well, which must not appear in the list.
        EXPECT_EQ(got, c.values);
        EXPECT_EQ(sys->sim->countRequests("snmp-get-next"), c.asked);
        WSIList_free(values, wsifree);
        clearULDARStatus(&st);
    }
}

}  // namespace
