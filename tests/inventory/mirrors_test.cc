// Mirror relationships, the location splitter and vunits, through a
// simulated 7-Mode system.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "inventory/mirrors.h"
#include "vrexsim/server.h"
#include "wbemuldari/invoke.h"

using nlohmann::json;

namespace {

// Checks the readers of mirror relationships and vunits against a simulated system, and the
// location splitter and record builders on their own. A fixture test first calls start with a
// model, which brings up the server and fills in the connection data, and then runs a query that
// appends records to one of the fixture's lists. The outcome shows in three places: the list, the
// status, and a log collected through a broker. The last test needs no server: it builds single
// records from elements made by hand while allocations fail.
struct Status {
    ULDARStatus s{1, nullptr};
    ~Status() { clearULDARStatus(&s); }
    std::string text() const { return s.message ? s.message : ""; }
};

struct Logged {
    int severity;
    bool hasId, hasString;
    std::string text;
};

// The context is the test's own vector, handed back by the broker. Of id and string only their
// presence is kept, while the text is copied and so stays readable after the call.
void logInto(void *context, int severity, const char *id, const char *text, const void *string) {
    static_cast<std::vector<Logged> *>(context)->push_back({severity, id != nullptr, string != nullptr, text});
}

// The pointers still belong to the list and are dead once the list is freed.
template <class T>
std::vector<T *> elements(WSIList *list) {
    std::vector<T *> out;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p))
        out.push_back(static_cast<T *>(WSIList_getElement(p)));
    return out;
}

class Mirrors : public ::testing::Test {
protected:
    // Must run before any query, since filer_ has no host, user or port until then. The family is
    // set here, so a test's model holds only the data it is about.
    void start(json model) {
        model["family"] = "7-mode";
        vrexsim::ServerOptions o;
        o.model = std::move(model);
        o.user = "root";
        o.password = "secret";
        sim_ = std::make_unique<vrexsim::Server>(std::move(o));
        sim_->start();
        char msg[256] = "";
        ASSERT_EQ(startULDARI(msg, sizeof msg), 1) << msg;
        filer_.systemId = host_;
        filer_.hostName = host_;
        filer_.userName = user_;
        filer_.password = password_;
        // The options name no port, so it is asked of the server once that is running.
        filer_.port = sim_->httpPort();
    }
    void TearDown() override {
        // Frees both lists with their records, including the one a test did not use. Gtest makes a
        // new fixture object for each test, so the lists start empty every time.
        freeReplicorInfo(replicors_);
        freeVUnitInfo(vunits_);
    }

    // filer_ only points into these arrays, so they are members and live as long as it does.
    char host_[16] = "127.0.0.1", user_[8] = "root", password_[8] = "secret";
    std::unique_ptr<vrexsim::Server> sim_;
    Filer filer_{};
    WSIList *replicors_ = WSIList_new();
    WSIList *vunits_ = WSIList_new();
};

TEST_F(Mirrors, RelationshipsAreRead) {
    start({{"mirrors",
            {{{"source-location", "sa:/vol/vol1/q1"}, {"destination-location", "sb:/vol/dr/q1"},
              {"state", "source"}, {"status", "idle"}, {"mirror-timestamp", 1767870000}},
             {{"source-location", "sc:vol9"}, {"destination-location", "sa:trad1"},
              {"state", "snapmirrored"}, {"status", "transferring"}}}}});
    Status st;
    std::vector<Logged> log;
    ULDARBroker broker{&log, logInto};
    getReplicorInfo(&broker, &st.s, &filer_, replicors_);
    ASSERT_EQ(checkStatus(&st.s), 0) << st.text();
    auto r = elements<ReplicorInfo>(replicors_);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_STREQ(r[0]->sourceLocation, "sa:/vol/vol1/q1");
    EXPECT_STREQ(r[0]->destinationLocation, "sb:/vol/dr/q1");
    EXPECT_STREQ(r[0]->state, "source");
    EXPECT_STREQ(r[0]->status, "idle");
    EXPECT_EQ(r[0]->mirrorTimestamp, 1767870000);
    EXPECT_STREQ(r[1]->state, "snapmirrored");
    EXPECT_EQ(r[1]->mirrorTimestamp, 0) << "no timestamp reads as 0";
    EXPECT_TRUE(log.empty());
    auto reqs = sim_->requests();
    // One query is one request without parameters: all relationships come in a single reply.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].api, "replicor-get-status");
    EXPECT_TRUE(reqs[0].params.empty());
}

TEST_F(Mirrors, RelationshipWithoutStateFailsAndIsDropped) {
    json ok = {{"source-location", "a:v1"}, {"destination-location", "b:v1"}, {"state", "source"},
               {"status", "idle"}};
    json noState = ok;
    noState.erase("state");
    start({{"mirrors", {ok, noState, ok}}});
    Status st;
    getReplicorInfo(nullptr, &st.s, &filer_, replicors_);
    EXPECT_EQ(st.text(), "ULDAR_ReplicorInfo:: Insufficient memory.");
    // The first good record stays listed and the third is never reached. Skipping the bad one and
    // going on would give 2.
    EXPECT_EQ(WSIList_getLength(replicors_), 1) << "the walk stops at the failure";
}

TEST_F(Mirrors, RefusedRequestGoesOnlyToTheHostLog) {
    start({{"mirrors", json::array()}});
    vrexsim::Fault f;
    f.api = "replicor-get-status";
    f.errnum = 13005;
    f.reason = "Unable to find API";
    sim_->addFault(f);
    Status st;
    std::vector<Logged> log;
    ULDARBroker broker{&log, logInto};
    getReplicorInfo(&broker, &st.s, &filer_, replicors_);
    // A refusal by the system leaves the status good and the list empty, so only the log tells it
    // from a system without mirrors. A vunit query, in contrast, reports a refusal in its status.
    EXPECT_EQ(checkStatus(&st.s), 0) << st.text();
    EXPECT_TRUE(WSIList_isEmpty(replicors_));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 1);
    EXPECT_FALSE(log[0].hasId);
    EXPECT_FALSE(log[0].hasString);
    EXPECT_NE(log[0].text.find("Unable to find API"), std::string::npos) << log[0].text;
    EXPECT_NE(log[0].text.find("127.0.0.1"), std::string::npos) << log[0].text;

    // Without a log the refusal is dropped, and still nothing fails.
    ULDARBroker silent{nullptr, nullptr};
    // A broker without a log function and no broker at all are both accepted.
    getReplicorInfo(&silent, &st.s, &filer_, replicors_);
    getReplicorInfo(nullptr, &st.s, &filer_, replicors_);
    EXPECT_EQ(checkStatus(&st.s), 0);
}

TEST(MirrorLocation, IsSplitInPlace) {
    // Every output starts out pointing here, so one that was never written can be told from one
    // set to null.
    const char *unset = "unset";
    // The two forms without a rest differ: "sys1:/vol/vol1" sets it to null, while "sys1:vol1"
    // does not touch it. When the volume is missing the system name has already been written, so a
    // caller may see it along with the failure.
    struct Case {
        const char *location;
        const char *system, *volume, *rest;  // unset: not written
        const char *failure;
    } cases[] = {
        {"sys1:/vol/vol1/qt1", "sys1", "vol1", "qt1", nullptr},
        {"sys1:/vol/vol1/qt1/deeper", "sys1", "vol1", "qt1/deeper", nullptr},
        {"sys1:/vol/vol1", "sys1", "vol1", nullptr, nullptr},
        {"sys1:/vol/vol1/", "sys1", "vol1", nullptr, nullptr},
        {"sys1:vol1", "sys1", "vol1", unset, nullptr},
        {"sys1", "sys1", unset, unset, "ULDAR_ReplicorInfo:: Failed to extract volume name."},
        {"sys1:", "sys1", unset, unset, "ULDAR_ReplicorInfo:: Failed to extract volume name."},
        {"sys1:/vol/", "sys1", unset, unset, "ULDAR_ReplicorInfo:: Failed to extract volume name."},
        {"sys1:/vol//q", "sys1", unset, unset, "ULDAR_ReplicorInfo:: Failed to extract volume name."},
        {"", unset, unset, unset, "ULDAR_ReplicorInfo:: Failed to extract filer name."},
        {":vol1", unset, unset, unset, "ULDAR_ReplicorInfo:: Failed to extract filer name."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        // The splitter works inside the text it is given, so each case gets a writable copy, which
        // must outlive the names taken from it.
        std::string buffer = c.location;
        char *sys = const_cast<char *>(unset), *vol = sys, *rest = sys;
        Status st;
        decodeLocationName(&st.s, buffer.data(), &sys, &vol, &rest);
        EXPECT_EQ(st.text(), c.failure ? c.failure : "");
        auto same = [&](const char *got, const char *want) {
            // For null and unset the addresses themselves are compared; only real texts are
            // compared by content.
            if (want == unset || !want) return got == want;
            return got && std::string(got) == want;
        };
        EXPECT_TRUE(same(sys, c.system)) << (sys ? sys : "(null)");
        EXPECT_TRUE(same(vol, c.volume)) << (vol ? vol : "(null)");
        EXPECT_TRUE(same(rest, c.rest)) << (rest ? rest : "(null)");
    }
    Status st;
    decodeLocationName(&st.s, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(st.text(), "ULDAR_ReplicorInfo:: Failed to extract filer name.");
    std::string b = "s:/vol/v/r";
    // A caller may pass null for any part it does not want. There is no result to check, only that
    // the call returns.
    decodeLocationName(&st.s, b.data(), nullptr, nullptr, nullptr);
}

// Only the first store is marked as etc. A count of 0 leaves the key out altogether, because
// push_back is what creates the array.
json vunit(const std::string &name, int stores, int nets) {
    json v = {{"name", name}, {"ipspace", "ips-" + name}, {"uuid", "uuid-" + name}};
    for (int i = 0; i < stores; ++i)
        v["uxstores"].push_back({{"is-etc", i == 0 ? "true" : "false"}, {"path", "/vol/s" + std::to_string(i)},
                                 {"status", "running"}});
    for (int i = 0; i < nets; ++i)
        v["uxnets"].push_back({{"ipaddress", "192.0.2." + std::to_string(i)}, {"interface", "e" + std::to_string(i)}});
    return v;
}

TEST_F(Mirrors, VUnitsKeepAtMostTwentyFiveEntries) {
    json bare = {{"name", "bare"}};
    start({{"vunits", {vunit("big", 30, 27), vunit("small", 1, 2), bare}}});
    Status st;
    getVUnitInfo(&st.s, &filer_, nullptr, vunits_);
    ASSERT_EQ(checkStatus(&st.s), 0) << st.text();
    auto v = elements<VUnitInfo>(vunits_);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_STREQ(v[0]->name, "big");
    EXPECT_STREQ(v[0]->ipspace, "ips-big");
    EXPECT_STREQ(v[0]->uuid, "uuid-big");
    // 30 stores and 27 networks are both cut to 25. The last entries, at index 24, are s24 and
    // e24, so the first 25 are kept in their order.
    EXPECT_EQ(v[0]->storageUnitCount, 25);
    EXPECT_EQ(v[0]->networkCount, 25);
    EXPECT_STREQ(v[0]->storageUnits[0].isEtc, "true");
    EXPECT_STREQ(v[0]->storageUnits[24].path, "/vol/s24");
    EXPECT_STREQ(v[0]->networks[24].ipAddress, "192.0.2.24");
    EXPECT_STREQ(v[0]->networks[24].interfaceName, "e24");
    EXPECT_EQ(v[1]->storageUnitCount, 1);
    EXPECT_EQ(v[1]->networkCount, 2);
    EXPECT_STREQ(v[1]->storageUnits[0].status, "running");
    EXPECT_EQ(v[2]->ipspace, nullptr) << "a missing element is a null text";
    EXPECT_EQ(v[2]->storageUnitCount, 0);
    // Without a name the parameter is left out of the request, which asks for all vunits.
    EXPECT_FALSE(sim_->requests()[0].param("vunit").has_value());
}

TEST_F(Mirrors, OneVUnitByNameAndAnUnknownOne) {
    start({{"vunits", {vunit("vu0", 1, 1), vunit("vu_eng", 2, 1)}}});
    Status st;
    getVUnitInfo(&st.s, &filer_, "vu_eng", vunits_);
    ASSERT_EQ(checkStatus(&st.s), 0) << st.text();
    auto v = elements<VUnitInfo>(vunits_);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(v[0]->name, "vu_eng");
    EXPECT_EQ(sim_->requests()[0].param("vunit"), "vu_eng");

    getVUnitInfo(&st.s, &filer_, "missing", vunits_);
    // rfind with position 0 can match only at the start, so this tests the prefix. The rest of the
    // text must name the host.
    EXPECT_EQ(st.text().rfind("Filer return: ", 0), 0u) << st.text();
    EXPECT_NE(st.text().find("127.0.0.1"), std::string::npos) << st.text();
    // The failed query leaves the record from the first query in the list.
    EXPECT_EQ(WSIList_getLength(vunits_), 1);
}

TEST_F(Mirrors, UnreachableSystemFailsTheQueries) {
    start({});
    // With no host name there is nothing to connect to, although the server is running. Unlike a
    // refusal, this fails the mirror query as well.
    filer_.hostName = nullptr;
    Status st;
    getVUnitInfo(&st.s, &filer_, nullptr, vunits_);
    EXPECT_EQ(st.text(), "Failed to create connectino to server");
    clearULDARStatus(&st.s);
    getReplicorInfo(nullptr, &st.s, &filer_, replicors_);
    EXPECT_EQ(st.text(), "ULDAR_ReplicorInfo:: Failed to create connection to server.");
}

// Each allocation of building one record fails in turn: the record is either
// complete and listed, or not listed with the memory failure; nothing leaks.
TEST(MirrorRecords, OutOfMemoryNeverListsAHalfRecord) {
    // Both trees are built before any allocation is made to fail. The children belong to their
    // root, so freeing the root is enough and the raw pointers below are never freed.
    std::unique_ptr<Element, void (*)(Element *)> info(createElement("vunit-info"), freeElement);
    addStringElement(info.get(), "name", "vu");
    addStringElement(info.get(), "uuid", "u");
    Element *stores = addChildElement(info.get(), createElement("uxstores"));
    for (int i = 0; i < 3; ++i) {
        Element *s = addChildElement(stores, createElement("uxstore-info"));
        addStringElement(s, "path", "/vol/p");
        addStringElement(s, "status", "running");
    }
    Element *nets = addChildElement(info.get(), createElement("uxnets"));
    addStringElement(addChildElement(nets, createElement("uxnet-info")), "ipaddress", "192.0.2.1");

    std::unique_ptr<Element, void (*)(Element *)> rel(createElement("replicor-status-info"), freeElement);
    for (const char *n : {"source-location", "destination-location", "state", "status"})
        addStringElement(rel.get(), n, "x:y");

    // Lets one loop test both builders, each with the text it must report when memory runs out.
    struct Builder {
        void (*add)(ULDARStatus *, Element *, WSIList *);
        Element *info;
        const char *memory;
    } builders[] = {{addOneVUnit, info.get(), "VUnitInfo:Insufficient memory"},
                    {addOneReplicor, rel.get(), "ULDAR_ReplicorInfo:: Insufficient memory."}};
    for (const Builder &b : builders) {
        // The loop has no bound of its own: it ends when a record is listed, or at the assertion
        // below once 100 runs have failed.
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(nth);
            WSIList *list = WSIList_new();
            Status st;
            // The list and the status are made before this, so only the allocations of the builder
            // itself are counted.
            wsi::failAllocationAt(nth);
            b.add(&st.s, b.info, list);
            wsi::failAllocationAt(0);
            // Read before the list is freed. Both outcomes then free the list, with the function
            // that fits its kind of record.
            bool listed = WSIList_getLength(list) == 1;
            if (b.add == addOneVUnit) freeVUnitInfo(list); else freeReplicorInfo(list);
            if (listed) {
                EXPECT_EQ(checkStatus(&st.s), 0);
                break;
            }
            // An unlisted record must come with the memory failure, so a builder that drops one
            // silently fails here.
            EXPECT_EQ(st.text(), b.memory);
            ASSERT_LT(nth, 100);
        }
    }
}

}  // namespace
