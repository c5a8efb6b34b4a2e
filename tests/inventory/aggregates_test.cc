// Aggregates, plexes and RAID groups: the roll-ups over member nodes, the
// aggregate reader over replies of both simulated families, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/platform.h"
#include "inventory/cache_fixture.h"
#include "inventory/inventory_fixture.h"
#include "wbemuldari/aggregates.h"

using inventory_test::MemberList;
using inventory_test::SimSystem;
using inventory_test::Status;

namespace {

// Feeds the RAID group, plex and aggregate readers with hand-made members or XML replies and
// checks the records they return. Status climbs three levels: disks make a RAID group, RAID groups
// make a plex, and plexes are folded into an aggregate read from a reply. Each roll-up test builds
// the level below by hand, so a wrong figure shows at the level that produced it. From the plex
// upwards extent status is a list, compared here as a vector in insertion order. The tests free
// the records they are given, but not the members they hand to a MemberList.
std::vector<uint16_t> codes(const WSIList *l) {
    std::vector<uint16_t> out;
    for (WSIList *p = WSIList_getFirst(l); p; p = WSIList_getNext(p))
        out.push_back(*static_cast<uint16_t *>(WSIList_getElement(p)));
    return out;
}

// One member as the roll-up reads it: the state text drives the status and health of the group,
// and the type text decides whether the disk counts as parity or its blocks count as data. Both
// are matched without regard to case.
struct Disk {
    const char *state, *type;
    uint64_t blocks;
};

// A RAID group rolled up over disk records with these fields.
RAIDInfo *raidOver(MemberList &m, const std::vector<Disk> &disks, ULDARStatus *st) {
    // Every disk gets the same name, yet the group counts each one: the six-disk row expects a
    // count of 6.
    for (const Disk &d : disks) m.addDisk("d", d.state, d.type, d.blocks);
    return getRAIDInfoVREX("rg0", m.list(), st);
}

// In the first row dparity and parity count one each, giving 2; the total is 10+10+1+2+3+4 = 30
// and the data blocks are 1+2+3+4 = 10. In the second row "present" decides nothing, so "degraded"
// is the first state that does and gives 10, whatever "zeroing" and "broken" would have given
// after it.
TEST(RAIDRollUp, StatusHealthAndCounts) {
    struct Case {
        const char *what;
        std::vector<Disk> disks;
        // Code and health are judged separately. An unlisted state such as "copying" leaves the
        // code at 2, as for a group whose disks are all present, but still moves health from 5 to
        // 10. A group without members keeps 2 and 5.
        uint16_t code, health, parity, count;
        uint64_t total, data;
    } cases[] = {
        {"dparity, parity and four data disks",
         {{"present", "dparity", 10}, {"present", "parity", 10}, {"present", "data", 1},
          {"present", "data", 2}, {"PRESENT", "DATA", 3}, {"present", "data", 4}},
         2, 5, 2, 6, 30, 10},
        {"the first listed state decides",
         {{"present", "data", 1}, {"degraded", "data", 1}, {"zeroing", "data", 1}, {"broken", "data", 1}},
         10, 10, 0, 4, 4, 4},
        {"reconstructing", {{"reconstructing", "data", 5}}, 11, 10, 0, 1, 5, 5},
        {"spare", {{"spare", "parity", 5}}, 13, 10, 1, 1, 5, 0},
        {"pending", {{"Pending", "data", 5}}, 14, 10, 0, 1, 5, 5},
        {"other", {{"other", "data", 5}}, 3, 10, 0, 1, 5, 5},
        {"only an unlisted state", {{"copying", "data", 5}}, 2, 10, 0, 1, 5, 5},
        {"no members", {}, 2, 5, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemberList m;
        Status st;
        RAIDInfo *r = raidOver(m, c.disks, &st);
        // An ASSERT leaves the test here, since the lines below read through r.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r->name), "rg0");
        EXPECT_EQ(r->extentStatus, c.code);
        EXPECT_EQ(r->healthCode, c.health);
        EXPECT_EQ(r->parityDiskCount, c.parity);
        EXPECT_EQ(r->diskCount, c.count);
        EXPECT_EQ(r->totalBlocks, c.total);
        EXPECT_EQ(r->dataBlocks, c.data);
        freeRAIDInfo(r);
    }
}

TEST(RAIDRollUp, NameOnlyAndDeletedMembers) {
    MemberList m;
    m.addDisk("a", "present", "parity", 7);
    m.addNameOnly("missing-disk");
    // If this node were counted, the group would show three disks and 107 blocks instead of two
    // and 7.
    m.remove(m.addDisk("gone", "broken", "data", 100));  // deleted nodes are passed over
    Status st;
    RAIDInfo *r = getRAIDInfoVREX("rg0", m.list(), &st);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->diskCount, 2);  // the named but unknown disk is still a member
    EXPECT_EQ(r->extentStatus, 2);
    EXPECT_EQ(r->healthCode, 5);
    EXPECT_EQ(r->totalBlocks, 7u);
    freeRAIDInfo(r);
}

// Makes a RAID group record without going through the disk roll-up. Fields not set here, such as
// healthCode and diskCount, stay zero, so the plex figures expected below cannot depend on them.
// The name is duplicated because the record must own text that can be freed.
RAIDInfo *group(const char *name, uint16_t code, uint16_t parity, uint64_t total, uint64_t data) {
    RAIDInfo *r = static_cast<RAIDInfo *>(wsicalloc(1, sizeof(RAIDInfo)));
    r->name = wsistrdup(name);
    r->extentStatus = code;
    r->parityDiskCount = parity;
    r->totalBlocks = total;
    r->dataBlocks = data;
    return r;
}

// A plex is only as well protected as its weakest group, so parity is the lowest of 2, 1 and 2.
// Blocks are summed: 100+50+10 = 160 in total and 60+30+5 = 95 of data. Codes 2, 11, 2 shrink to
// 2, 11, each kept where it was first seen. Health stays at 5 even though one group has code 11.
TEST(PlexRollUp, OverItsRAIDGroups) {
    MemberList m;
    m.addRecord(1, group("rg0", 2, 2, 100, 60));
    m.addRecord(1, group("rg1", 11, 1, 50, 30));
    m.addRecord(1, group("rg2", 2, 2, 10, 5));
    Status st;
    PlexInfo *p = getPlexInfoVREX("/aggr0/plex0", m.list(), &st);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(codes(p->extentStatus), (std::vector<uint16_t>{2, 11}));
    std::vector<std::string> names;
    // The names must come out in the order in which the groups were added.
    for (WSIList *n = WSIList_getFirst(p->raidGroupNames); n; n = WSIList_getNext(n))
        names.push_back(static_cast<char *>(WSIList_getElement(n)));
    EXPECT_EQ(names, (std::vector<std::string>{"rg0", "rg1", "rg2"}));
    EXPECT_EQ(p->parityDiskCount, 1);
    EXPECT_EQ(p->raidGroupCount, 3);
    EXPECT_EQ(p->totalBlocks, 160u);
    EXPECT_EQ(p->dataBlocks, 95u);
    EXPECT_EQ(p->healthCode, 5);
    freePlexInfo(p);

    // A plex without groups is reported as 10 for both status and health, unlike a RAID group
    // without disks, which gives 2 and 5.
    MemberList none;
    p = getPlexInfoVREX("/empty/plex0", none.list(), &st);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(codes(p->extentStatus), (std::vector<uint16_t>{10}));
    EXPECT_EQ(p->healthCode, 10);
    EXPECT_EQ(p->raidGroupCount, 0);
    EXPECT_EQ(p->parityDiskCount, 0);
    EXPECT_EQ(p->totalBlocks, 0u);
    freePlexInfo(p);

    // One group without parity is enough: the lowest of 0 and 2 is 0, and health becomes 10
    // although both groups have code 2.
    MemberList unprotected;
    unprotected.addRecord(1, group("rg0", 2, 0, 1, 1));
    unprotected.addRecord(1, group("rg1", 2, 2, 1, 1));
    p = getPlexInfoVREX("/raid0/plex0", unprotected.list(), &st);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->parityDiskCount, 0);
    EXPECT_EQ(p->healthCode, 10);
    freePlexInfo(p);
    // The three roll-ups share this status and the test does not clear it in between, so one check
    // at the end covers them all.
    EXPECT_FALSE(st.failed());
}

// Makes a plex record directly, with both lists present even when empty. The codes go through
// addExtentStatusStateUnique, so a code repeated in the argument would be stored once.
PlexInfo *plex(std::vector<uint16_t> extent, uint16_t parity, uint16_t groups, uint64_t total, uint64_t data,
               uint16_t health) {
    PlexInfo *p = static_cast<PlexInfo *>(wsicalloc(1, sizeof(PlexInfo)));
    p->name = wsistrdup("plex");
    p->extentStatus = WSIList_new();
    p->raidGroupNames = WSIList_new();
    for (uint16_t c : extent) addExtentStatusStateUnique(c, p->extentStatus);
    p->parityDiskCount = parity;
    p->raidGroupCount = groups;
    p->totalBlocks = total;
    p->dataBlocks = data;
    p->healthCode = health;
    return p;
}

std::string aggrInfo(const std::string &body) { return "<aggr-info>" + body + "</aggr-info>"; }

// An aggregate the reader accepts. It holds the five elements whose absence is a failure (name,
// uuid, raid-status, mirror-status and plexes) as well as type and state, which may be missing.
// Rows vary it by appending further elements.
const std::string kAggr = "<name>a1</name><uuid>u1</uuid><type>aggr</type><raid-status>raid_dp</raid-status>"
                          "<mirror-status>unmirrored</mirror-status><state>online</state>"
                          "<plexes><plex-info><is-online>true</is-online></plex-info></plexes>";

// Parses the given aggregates inside the outer elements the reader looks for, and owns the tree.
// Freeing it in the destructor keeps an ASSERT that leaves a test early from leaking the reply.
struct Reply {
    Element *e;
    explicit Reply(const std::string &aggregates)
        : e(getElemFromRawXMLInput(("<results status=\"passed\"><aggregates>" + aggregates +
                                    "</aggregates></results>")
                                       .c_str())) {}
    ~Reply() { freeElement(e); }
};

TEST(AggregateReader, FieldsFlagsAndRollUp) {
    MemberList plexes;
    plexes.addRecord(2, plex({2}, 2, 1, 100, 4, 5));
    plexes.addRecord(2, plex({11, 2}, 1, 3, 200, 5, 10));
    // The first aggregate has none of the status elements the reader requires. It must be passed
    // over by name before they are looked for, or the whole call would fail.
    Reply r(aggrInfo("<name>other</name><uuid>u0</uuid>") +
            aggrInfo("<name>AGGR1</name><uuid>u1</uuid><type>aggr</type>"
                     "<raid-status>RAID_DP,RECONSTRUCT,growing,initializing,mirrored</raid-status>"
                     "<mirror-status>mirrored</mirror-status><state>online</state><disk-count>12</disk-count>"
                     "<size-used>100</size-used><size-total>18446744073709551615</size-total>"
                     "<size-available>x</size-available>"
                     "<plexes><plex-info><is-online>true</is-online></plex-info>"
                     "<plex-info><is-online>true</is-online></plex-info></plexes>"));
    Status st;
    // The filter ignores case, while the record keeps the spelling of the reply.
    AggregateInfo *a = getAggregateInfoVREX(r.e, "aggr1", plexes.list(), &st);
    ASSERT_NE(a, nullptr) << st.text();
    EXPECT_EQ(std::string(a->name), "AGGR1");
    EXPECT_EQ(std::string(a->uuid), "u1");
    EXPECT_EQ(a->isRAIDDP, 1);
    EXPECT_EQ(a->isReconstructing, 1);
    EXPECT_EQ(a->isGrowing, 1);
    EXPECT_EQ(a->isInitializing, 1);
    EXPECT_EQ(a->isRAID4, 0);
    EXPECT_EQ(a->isRAID0, 0);
    EXPECT_EQ(std::string(a->mirrorStatus), "mirrored");
    EXPECT_EQ(a->isOnline, 1);
    EXPECT_EQ(a->sizeUsed, 100u);
    // The largest unsigned 64-bit value must survive the reading, so a signed conversion would not
    // do. The size that is no number, "x", reads as 0 instead of failing the call.
    EXPECT_EQ(a->sizeTotal, UINT64_MAX);
    EXPECT_EQ(a->sizeAvailable, 0u);
    EXPECT_EQ(a->diskCount, 12);
    EXPECT_EQ(a->type, 1);
    EXPECT_EQ(codes(a->extentStatus), (std::vector<uint16_t>{2, 11}));
    EXPECT_EQ(a->plexCount, 2);
    // Parity is added up across plexes, 2+1 = 3, whereas within a plex the lowest group counts.
    EXPECT_EQ(a->parityDiskCount, 3);
    EXPECT_EQ(a->raidGroupsPerPlex, 3);  // the last plex's
    EXPECT_EQ(a->totalBlocks, 300u);     // both plexes
    EXPECT_EQ(a->dataBlocks, 5u);        // the last plex's
    EXPECT_EQ(a->healthCode, 10);

    // The copy leaves the record's own list in place. The yank hands that list to the caller, who
    // must free it, and leaves null behind, so freeAggregate has to cope with a record that has no
    // list.
    WSIList *copy = copyAggregateExtentStatus(a);
    EXPECT_EQ(codes(copy), codes(a->extentStatus));
    WSIList_free(copy, wsifree);
    WSIList *taken = yankAggregateExtentStatus(a);
    EXPECT_EQ(a->extentStatus, nullptr);
    EXPECT_EQ(codes(taken), (std::vector<uint16_t>{2, 11}));
    WSIList_free(taken, wsifree);
    freeAggregate(a);
}

// An aggregate is online only if its own flag, when present, and every plex say so. A plex without
// is-online counts as offline even when the aggregate says true, and an aggregate that says false
// is offline even with an online plex. The type is matched with case, unlike the name and
// raid-status: "aggr" gives 1, while "Aggr" or no type gives 2.
TEST(AggregateReader, ShapesOfOneAggregate) {
    struct Case {
        const char *what;
        std::string aggr;
        // Lambdas without captures convert to this plain pointer, so each row can check just the
        // fields it is about.
        void (*check)(const AggregateInfo *);
    } cases[] = {
        {"raid_dp, a comma and a blank", aggrInfo(kAggr + "<raid-status>raid_dp, reconstruct</raid-status>"),
         [](const AggregateInfo *a) {
             EXPECT_EQ(a->isRAIDDP, 1);
             EXPECT_EQ(a->isReconstructing, 0);
         }},
        {"no state",
         aggrInfo("<name>a1</name><uuid>u1</uuid><raid-status>raid4</raid-status><mirror-status>m</mirror-status>"
                  "<plexes/>"),
         [](const AggregateInfo *a) {
             // A missing state is no failure: the record gets the text "Empty" and code 1, the
             // same code an unrecognised word such as "frozen" gets below.
             EXPECT_EQ(std::string(a->state), "Empty");
             EXPECT_EQ(codes(a->extentStatus), (std::vector<uint16_t>{1}));
             EXPECT_EQ(a->isRAID4, 1);
             EXPECT_EQ(a->type, 2);
             EXPECT_EQ(a->isOnline, 1);  // no plexes to be offline, and no word of its own
         }},
        {"plex without is-online",
         aggrInfo("<name>a1</name><uuid>u1</uuid><type>aggr</type><raid-status>raid0</raid-status>"
                  "<mirror-status>m</mirror-status><is-online>true</is-online><plexes><plex-info/></plexes>"),
         [](const AggregateInfo *a) { EXPECT_EQ(a->isOnline, 0); }},
        {"offline itself", aggrInfo(kAggr + "<is-online>false</is-online>"),
         [](const AggregateInfo *a) { EXPECT_EQ(a->isOnline, 0); }},
        {"type in capitals",
         aggrInfo("<name>a1</name><uuid>u1</uuid><type>Aggr</type><raid-status>x</raid-status>"
                  "<mirror-status>m</mirror-status><plexes/>"),
         [](const AggregateInfo *a) { EXPECT_EQ(a->type, 2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reply r(c.aggr);
        Status st;
        // A null filter accepts the aggregate whatever its name. Without a plex list there is
        // nothing to roll up, so the extent status comes from the state alone.
        AggregateInfo *a = getAggregateInfoVREX(r.e, nullptr, nullptr, &st);
        ASSERT_NE(a, nullptr) << st.text();
        c.check(a);
        freeAggregate(a);
    }

    // Extent status by state, for an aggregate that is not online.
    for (auto [state, code] : {std::pair{"failed", 3}, std::pair{"partial", 0}, std::pair{"RESTRICTED", 0},
                               std::pair{"offline", 0}, std::pair{"creating", 10}, std::pair{"unknown", 1},
                               std::pair{"frozen", 1}}) {
        SCOPED_TRACE(state);
        Reply r(aggrInfo("<name>a1</name><uuid>u1</uuid><raid-status>x</raid-status><mirror-status>m"
                         "</mirror-status><plexes/><state>" +
                         std::string(state) + "</state>"));
        Status st;
        AggregateInfo *a = getAggregateInfoVREX(r.e, nullptr, nullptr, &st);
        ASSERT_NE(a, nullptr) << st.text();
        // The pairs hold int codes, and a braced list of uint16_t refuses a narrowing from a
        // variable, hence the cast.
        EXPECT_EQ(codes(a->extentStatus), (std::vector<uint16_t>{static_cast<uint16_t>(code)}));
        freeAggregate(a);
    }
}

// Names and uuids are checked while the aggregates are searched, and the search ends at the first
// match, so the empty aggr-info after a1 does no harm. An empty list and a filter that matches
// nothing give the same text.
TEST(AggregateReader, FailureTexts) {
    struct Case {
        const char *what;
        std::string xml;  // the whole results body
        const char *filter;
        // Null means that the row must succeed.
        const char *failure;
    } cases[] = {
        {"no aggregates", "<volumes/>", nullptr, "AggregateInfo:Aggregate list info is NULL"},
        {"empty list", "<aggregates/>", nullptr, "AggregateInfo:Aggregate does not exist in VREX results"},
        {"no uuid", "<aggregates><aggr-info><name>a1</name></aggr-info></aggregates>", nullptr,
         "AggregateInfo:'uuid' tag is NULL"},
        {"no name", "<aggregates><aggr-info><uuid>u</uuid></aggr-info></aggregates>", nullptr,
         "AggregateInfo:'name' tag is NULL"},
        {"no match", "<aggregates>" + aggrInfo(kAggr) + "</aggregates>", "a2",
         "AggregateInfo:Aggregate does not exist in VREX results"},
        {"a later bad child is not reached",
         "<aggregates>" + aggrInfo(kAggr) + "<aggr-info/></aggregates>", "a1", nullptr},
        {"no raid-status",
         "<aggregates><aggr-info><name>a1</name><uuid>u</uuid><mirror-status>m</mirror-status><plexes/>"
         "</aggr-info></aggregates>",
         nullptr, "AggregateInfo: raid-status tag not found"},
        {"no mirror-status",
         "<aggregates><aggr-info><name>a1</name><uuid>u</uuid><raid-status>r</raid-status><plexes/>"
         "</aggr-info></aggregates>",
         nullptr, "AggregateInfo:'mirror-status' tag missing"},
        {"no plexes",
         "<aggregates><aggr-info><name>a1</name><uuid>u</uuid><raid-status>r</raid-status>"
         "<mirror-status>m</mirror-status></aggr-info></aggregates>",
         nullptr, "AggregateInfo: 'plexes' tag missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Parsed here and not through Reply, because some rows need the aggregates element to be
        // absent or empty.
        Element *reply = getElemFromRawXMLInput(("<results status=\"passed\">" + c.xml + "</results>").c_str());
        Status st;
        AggregateInfo *a = getAggregateInfoVREX(reply, c.filter, nullptr, &st);
        if (c.failure) {
            EXPECT_EQ(a, nullptr);
            EXPECT_NE(st.text().find(c.failure), std::string::npos) << st.text();
        } else {
            EXPECT_NE(a, nullptr) << st.text();
        }
        // On the failing rows a is null, so this also relies on freeAggregate accepting null.
        freeAggregate(a);
        freeElement(reply);
    }
}

// Runs the reader over replies fetched from a simulated system of each family, so the element
// names used in the hand-written XML above are also met in whole replies.
TEST(AggregateReader, RepliesOfBothSimulatedFamilies) {
    for (auto [model, cluster] : {std::pair{"seven-mode.json", false}, std::pair{"cluster-mode.json", true}}) {
        SCOPED_TRACE(model);
        SimSystem sys(inventory_test::sampleModel(model), cluster);
        Element *req = createElement("aggr-list-info");
        addStringElement(req, "verbose", "true");
        Element *reply = invokeServerElement(sys.server(), req);
        freeElement(req);
        ASSERT_EQ(checkResultStatus(reply), 1);
        Status st;
        AggregateInfo *a = getAggregateInfoVREX(reply, "aggr0", nullptr, &st);
        ASSERT_NE(a, nullptr) << st.text();
        EXPECT_EQ(std::string(a->name), "aggr0");
        EXPECT_EQ(a->type, 1);
        EXPECT_EQ(a->isRAIDDP, 1);
        EXPECT_EQ(std::string(a->state), "online");
        EXPECT_EQ(a->isOnline, 1);
        EXPECT_GT(a->sizeTotal, a->sizeUsed);
        EXPECT_EQ(a->sizeAvailable, a->sizeTotal - a->sizeUsed);
        freeAggregate(a);
        // Only the seven-mode reply is searched for the offline aggregate and for the one whose
        // type is not "aggr". Code 0 for the offline one agrees with the state table above.
        if (!cluster) {
            a = getAggregateInfoVREX(reply, "aggr_off", nullptr, &st);
            ASSERT_NE(a, nullptr) << st.text();
            EXPECT_EQ(a->isOnline, 0);
            EXPECT_EQ(codes(a->extentStatus), (std::vector<uint16_t>{0}));
            freeAggregate(a);
            a = getAggregateInfoVREX(reply, "trad1", nullptr, &st);
            ASSERT_NE(a, nullptr) << st.text();
            EXPECT_EQ(a->type, 2);
            EXPECT_EQ(a->isRAID4, 1);
            freeAggregate(a);
        }
        freeElement(reply);
    }
}

TEST(ExtentStatus, AddsEachCodeOnce) {
    WSIList *l = WSIList_new();
    // Adding a code that is already there also returns 1, so the result says that the code is in
    // the list, not that the list grew.
    for (uint16_t c : {2, 11, 2, 0, 11}) EXPECT_EQ(addExtentStatusStateUnique(c, l), 1);
    EXPECT_EQ(codes(l), (std::vector<uint16_t>{2, 11, 0}));
    // Makes the next allocation fail, so the new code 14 cannot be stored and the call returns 0.
    wsi::failAllocationAt(1);
    EXPECT_EQ(addExtentStatusStateUnique(14, l), 0);
    EXPECT_EQ(addExtentStatusStateUnique(2, l), 1);  // already there: nothing to allocate
    // Switches the forced failure off again, so that the 0 from the next call is due to the null
    // list alone.
    wsi::failAllocationAt(0);
    EXPECT_EQ(addExtentStatusStateUnique(2, nullptr), 0);
    WSIList_free(l, wsifree);
}

}  // namespace
