// Disks read from replies and a simulated 7-Mode system, and the spare
// planning that picks disks for a new RAID group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sink_capture.h"
#include "wbemuldari/sysinfo_records.h"

#include "inventory/disks.h"
#include "tests/inventory/cached_lists.h"
#include "tests/inventory/ports_luns_fixture.h"

using nlohmann::json;
using testing_support::simulated;
using testing_support::Status;

namespace {

// Owns the parsed tree for one scope. The readers only borrow the element, so the Tree has to
// outlive the calls that use it, and it is not to be copied, as both copies would free the same
// element.
struct Tree {
    Element *e;
    explicit Tree(const std::string &xml) : e(getElemFromRawXMLInput(xml.c_str())) {}
    ~Tree() { freeElement(e); }
};

// Owns both the list and the disk records in it. Pointers from at() are borrowed and end with this
// object. A record that is to live longer has to be taken out of the list first, as
// fillSevenAndFour does.
struct Disks {
    WSIList *l = WSIList_new();
    ~Disks() { freeDiskInfo(l); }
    DiskInfo *at(int i) const { return testing_support::nth<DiskInfo>(l, i); }
};

// Puts the given disk-detail-info elements into the envelope that getDiskInfoVREX walks, so a case
// spells out only the disks themselves.
std::string reply(const std::string &disks) {
    return "<results status=\"passed\"><disk-details>" + disks + "</disk-details></results>";
}

TEST(DiskReader, FieldsDefaultsAndFilter) {
    Tree r(reply("<disk-detail-info><name>0a.16</name><raid-state>present</raid-state>"
                 "<raid-type>parity</raid-type><physical-space>100</physical-space>"
                 "<rpm>10000</rpm><is-prefailed>true</is-prefailed><disk-type>FCAL</disk-type>"
                 "</disk-detail-info>"
                 "<disk-detail-info><name>0a.17</name><raid-state>unheard-of</raid-state>"
                 "<physical-space>lots</physical-space><used-space>-</used-space>"
                 "</disk-detail-info>"));
    Disks d;
    Status st;
    // A null name means no filter, so both records are expected, in the order of the reply.
    getDiskInfoVREX(r.e, nullptr, d.l, &st);
    ASSERT_TRUE(!st.failed()) << st.text();
    ASSERT_EQ(WSIList_getLength(d.l), 2);
    DiskInfo *a = d.at(0), *b = d.at(1);
    EXPECT_STREQ(a->raidType, "parity");
    EXPECT_EQ(a->physicalSpace, 100u);
    EXPECT_EQ(a->rpm, 10000);
    EXPECT_EQ(a->isPrefailed, 1);
    EXPECT_EQ(a->isReplacing, 0);
    // A text tag that the reply leaves out reads as the word "Empty", not as a null pointer, while
    // the flag is-replacing, also left out, reads as 0.
    EXPECT_STREQ(a->serialNumber, "Empty");
    EXPECT_STREQ(a->diskUid, "Empty");
    // An unknown state is kept as the system said it; sizes that do not parse read as 0.
    EXPECT_STREQ(b->raidState, "unheard-of");
    EXPECT_EQ(b->physicalSpace, 0u);
    EXPECT_EQ(b->usedSpace, 0u);

    Disks f;
    // The filter ignores case: "0A.17" finds "0a.17", and the record keeps the spelling of the
    // reply. The same tree is walked a second time, so reading must leave it intact.
    getDiskInfoVREX(r.e, "0A.17", f.l, &st);
    ASSERT_EQ(WSIList_getLength(f.l), 1);
    EXPECT_STREQ(f.at(0)->name, "0a.17");
}

TEST(DiskReader, MissingTagsStopTheWalk) {
    // A reply without disk-details is an empty result and no failure. A disk without a required
    // tag ends the walk there: in the three-disk case "a" stays in the list, the second disk
    // fails, and "c" is not reached, which gives a count of 1.
    struct Case {
        std::string xml;
        const char *failure;
        int read;
    } cases[] = {
        {"<results status=\"passed\"/>", nullptr, 0},
        {reply("<disk-detail-info><name>a</name><raid-state>spare</raid-state></disk-detail-info>"
               "<disk-detail-info><raid-state>spare</raid-state></disk-detail-info>"
               "<disk-detail-info><name>c</name><raid-state>spare</raid-state></disk-detail-info>"),
         "'name' tag missing", 1},
        {reply("<disk-detail-info><name>a</name></disk-detail-info>"), "'raid-state' tag missing", 0},
    };
    for (auto &c : cases) {
        Tree r(c.xml);
        Disks d;
        Status st;
        getDiskInfoVREX(r.e, nullptr, d.l, &st);
        // Both sides are compared as text, so a case without a failure also proves that no message
        // was left behind.
        EXPECT_EQ(st.text(), c.failure ? c.failure : "");
        EXPECT_EQ(WSIList_getLength(d.l), c.read);
    }
}

// The flag covers more than idle spares: one disk in state "Reconstructing" is enough for 1, while
// a broken disk or an empty list gives 0. The capital R shows that the state is compared without
// case.
TEST(DiskSpares, HasSparesAsksTheSystem) {
    struct Case {
        json disks;
        int spares;
    } cases[] = {
        {json::array({{{"name", "a"}}, {{"name", "b"}, {"raid-state", "broken"}}}), 0},
        {json::array({{{"name", "a"}}, {{"name", "b"}, {"raid-state", "Reconstructing"}}}), 1},
        {json::array(), 0},
    };
    for (auto &c : cases) {
        auto s = simulated(json{{"disks", c.disks}});
        Status st;
        EXPECT_EQ(getSparesVREX(s->server(), &st), c.spares);
        EXPECT_TRUE(!st.failed()) << st.text();
    }
    // The cluster-mode variant has no system to ask: it takes no arguments and answers 0.
    EXPECT_EQ(getSparesVREXCMode(), 0);
}

// The record comes from zeroed memory, so members not set here are null or 0. The strings are
// copies because freeDiskInfo releases them together with the record, which belongs to whatever
// list it is appended to.
DiskInfo *makeDisk(const char *name, const char *state, const char *type, uint64_t size) {
    auto *d = static_cast<DiskInfo *>(wsicalloc(1, sizeof(DiskInfo)));
    d->name = wsistrdup(name);
    d->raidState = wsistrdup(state);
    d->diskType = wsistrdup(type);
    d->physicalSpace = size;
    return d;
}

// Spare disks named sNN of the given sizes, in this cache order.
void addSpares(WSIList *disks, int count, uint64_t size, int *serial, const char *type = "FCAL") {
    // The serial number belongs to the caller and runs on across calls, so names stay unique. Four
    // disks and then seven become s00 to s03 and s04 to s10, and the two digits make name order
    // equal creation order.
    for (int i = 0; i < count; ++i) {
        char name[16];
        snprintf(name, sizeof name, "s%02d", (*serial)++);
        WSIList_append(disks, makeDisk(name, "spare", type, size));
    }
}

// Owns the pools that buildEligiblePools appends. Each run needs a fresh one, since pools left
// from an earlier run would spoil the counts.
struct Pools {
    WSIList *l = WSIList_new();
    ~Pools() { freeSpareDiskPools(l); }
    SpareDiskPool *at(int i) const { return testing_support::nth<SpareDiskPool>(l, i); }
};

// Copies the strings out, so the result can be compared with a plain vector and stays valid after
// the list is freed.
std::vector<std::string> names(WSIList *l) {
    std::vector<std::string> v;
    for (WSIList *p = WSIList_getFirst(l); p; p = WSIList_getNext(p))
        v.push_back(static_cast<const char *>(WSIList_getElement(p)));
    return v;
}

// Seven spares of size 100 and four of 200, the larger ones listed first.
struct SevenAndFour {
    Disks d;
    SevenAndFour() {
        // The size-200 disks get s00 to s03 and the size-100 disks s04 to s10. As the larger ones
        // come first here, pools in ascending size can only come from the planning, not from the
        // input order.
        int serial = 0;
        addSpares(d.l, 4, 200, &serial);
        addSpares(d.l, 7, 100, &serial);
    }
};

TEST(SparePlanning, TwoPoolsAndTheMirroredVariant) {
    SevenAndFour sys;
    // With one parity disk, 7 spares give 6 data disks and 4 give 3. Mirroring needs two equal
    // halves, each with its own parity: 7 drops to 6, which is 3 a side and 2 for data, and 4 is 2
    // a side and 1 for data.
    struct Case {
        int mirrored;
        int count0, data0, count1, data1, limit;
    } cases[] = {{0, 7, 6, 4, 3, 7}, {1, 6, 2, 4, 1, 7}};
    for (auto &c : cases) {
        Pools p;
        Status st;
        // A value the planning cannot produce here, so the check below proves that the limit was
        // really written.
        int limit = -99;
        inventory::buildEligiblePools(sys.d.l, 7, 1, c.mirrored, 0, 0, &limit, p.l, &st);
        ASSERT_TRUE(!st.failed()) << st.text();
        ASSERT_EQ(WSIList_getLength(p.l), 2) << c.mirrored;
        EXPECT_EQ(p.at(0)->diskSize, 100u);
        EXPECT_EQ(p.at(0)->diskCount, c.count0);
        EXPECT_EQ(p.at(0)->dataDiskCount, c.data0);
        EXPECT_EQ(p.at(1)->diskSize, 200u);
        EXPECT_EQ(p.at(1)->diskCount, c.count1);
        EXPECT_EQ(p.at(1)->dataDiskCount, c.data1);
        EXPECT_EQ(p.at(1)->mirrored, c.mirrored);
        EXPECT_EQ(limit, c.limit);
    }
    // The odd disk dropped from the mirrored size-100 pool is the first in cache order.
    Pools p;
    Status st;
    int limit = 0;
    inventory::buildEligiblePools(sys.d.l, 7, 1, 1, 0, 0, &limit, p.l, &st);
    // The size-100 disks start at s04 in cache order, so dropping the first one for an even count
    // leaves s05 at the head.
    auto first = static_cast<SpareDisk *>(WSIList_getFirstElement(p.at(0)->disks, 0, nullptr));
    EXPECT_STREQ(first->name, "s05");
}

TEST(SparePlanning, ChoosingDisksForARequest) {
    SevenAndFour sys;
    struct Case {
        uint64_t requested, exactSize;
        std::vector<std::string> disks;
        uint64_t capacity;
    } cases[] = {
        // Only size-100 disks: 4 x 100 > 300, so five disks (by name).
        {300, 100, {"s04", "s05", "s06", "s07", "s08"}, 400},
        // Both pools serve 250; the larger disks win: 2 x 200 > 250, three disks.
        {250, 0, {"s00", "s01", "s02"}, 400},
        {600, 0, {}, 0},
    };
    // Capacity has to exceed the request, not just meet it. For 600, six data disks of 100 or
    // three of 200 reach exactly 600, so neither pool serves and the result is empty. For 300,
    // three disks of 100 fall short in the same way and a fourth is taken, plus one for parity.
    for (auto &c : cases) {
        Pools p;
        Status st;
        int limit = 0;
        inventory::buildEligiblePools(sys.d.l, 7, 1, 0, c.exactSize, 0, &limit, p.l, &st);
        uint64_t capacity = 0;
        WSIList *chosen = inventory::chooseDisks(p.l, c.requested, &capacity, &st);
        // The capacity compared next counts data disks only: five disks of 100 give 400, as one of
        // them holds parity.
        EXPECT_EQ(names(chosen), c.disks) << c.requested;
        EXPECT_EQ(capacity, c.capacity);
        if (c.disks.empty()) {
            EXPECT_EQ(st.text(), "There are not enough same-sized spare disks in the filer to "
                                 "satisfy the requested size");
        }
        // The names are separate strings owned by the caller, so they are released here, apart
        // from the pools, which free their own disks at the end of the scope.
        WSIList_free(chosen, wsifree);
    }
}

TEST(SparePlanning, SmallCandidatesReserveAndNoSpares) {
    // One status serves all four blocks and is checked once at the end: finding no pool is a
    // normal outcome here and must not be reported as a failure.
    Status st;
    {
        Disks d;
        int serial = 0;
        addSpares(d.l, 2, 100, &serial);
        Pools p;
        int limit = 0;
        // Two parity disks and at least one data disk make three, so two spares form no pool. The
        // limit is still written, as there were spares to look at.
        inventory::buildEligiblePools(d.l, 16, 2, 0, 0, 0, &limit, p.l, &st);
        EXPECT_EQ(WSIList_getLength(p.l), 0);  // RAID-DP needs three
        EXPECT_EQ(limit, 16);
    }
    {
        Disks d;
        Pools p;
        int limit = -5;
        inventory::buildEligiblePools(d.l, 7, 1, 0, 0, 0, &limit, p.l, &st);
        EXPECT_EQ(WSIList_getLength(p.l), 0);
        EXPECT_EQ(limit, -5);  // no spare disk: left as it was
    }
    {
        // The exact size keeps only those disks; a reserve lowers the limit.
        SevenAndFour sys;
        Pools p;
        int limit = 0;
        // The limit is the group maximum less the reserve, 7 - 2 = 5, and the pool of seven disks
        // is cut down to it.
        inventory::buildEligiblePools(sys.d.l, 7, 1, 0, 100, 2, &limit, p.l, &st);
        ASSERT_EQ(WSIList_getLength(p.l), 1);
        EXPECT_EQ(p.at(0)->diskCount, 5);
        EXPECT_EQ(limit, 5);
    }
    {
        // A reserve above the limit leaves room for no group at all.
        SevenAndFour sys;
        Pools p;
        int limit = 0;
        // The same sum gives 7 - 9 = -2. The negative value is handed back as it is, not raised to
        // 0, so callers have to expect it.
        inventory::buildEligiblePools(sys.d.l, 7, 1, 0, 0, 9, &limit, p.l, &st);
        EXPECT_EQ(WSIList_getLength(p.l), 0);
        EXPECT_EQ(limit, -2);
    }
    EXPECT_TRUE(!st.failed()) << st.text();
}

TEST(SparePlanning, GroupLimitByModelAndATASpares) {
    // tk9 has its own rule in either case: 7 and 16 where others get 14 and 28. The lower-case
    // qmx7a follows the general rule, in which an ATA spare halves 14 to 7. A missing model or
    // RAID type 0 falls back to 7.
    struct Case {
        const char *model;
        bool ata;
        uint16_t type;
        int limit;
    } cases[] = {
        {"tk9", false, 1, 7},    {"QMX7A", false, 1, 14}, {"qmx7a", true, 1, 7},
        {"qmx7a", false, 1, 14}, {"SIM-3240", true, 1, 7}, {"TK9", false, 2, 16},
        {"SIM-3240", true, 2, 16}, {"SIM-3240", false, 2, 28}, {"SIM-3240", false, 0, 7},
        {nullptr, false, 2, 7},
    };
    for (auto &c : cases)
        EXPECT_EQ(inventory::raidGroupLimit(c.model, c.ata, c.type), c.limit)
            << (c.model ? c.model : "(none)") << " " << c.ata << " " << c.type;

    Disks d;
    int serial = 0;
    addSpares(d.l, 1, 100, &serial, "ata");
    EXPECT_FALSE(inventory::hasAtaSpare(d.l));  // the type counts case
    addSpares(d.l, 1, 100, &serial, "ATA");
    EXPECT_TRUE(inventory::hasAtaSpare(d.l));
    // Index 1 is the disk of type "ATA". Once it leaves the spare state, only the lower-case "ata"
    // spare is left, and that one does not count.
    changeDiskState("zeroing", d.at(1), nullptr);
    EXPECT_FALSE(inventory::hasAtaSpare(d.l));  // only spare disks count
}

}  // namespace

namespace {

using CachedEntry = inventory_test::CachedSystem;

// Seven spares of size 100 and four of 200 in the cache, with a member disk,
// a broken one and a name-only node among them, on a system of this model.
void fillSevenAndFour(CachedEntry &c, const char *model) {
    // The entry owns its model string, so the old one is freed and a copy put in its place; a
    // literal stored here would later be freed.
    c.edit([&](CachedFilerEntry *e) {
        wsifree(e->specificData.sysInfo->systemModel);
        e->specificData.sysInfo->systemModel = wsistrdup(model);
    });
    Disks d;
    int serial = 0;
    addSpares(d.l, 4, 200, &serial);
    addSpares(d.l, 7, 100, &serial);
    WSIList_append(d.l, makeDisk("0a.16", "present", "FCAL", 100));
    WSIList_append(d.l, makeDisk("0a.17", "broken", "FCAL", 100));
    // Each record moves from the temporary list to the cache. Taking it out first matters, as
    // otherwise both the list and the cache would free it. Working from the front keeps the order
    // s00 to s10, on which the planning tests rely.
    while (!WSIList_isEmpty(d.l)) {
        WSIList *first = WSIList_getFirst(d.l);
        auto *disk = static_cast<DiskInfo *>(WSIList_removeIter(&first));
        c.add(DEVICE_KIND_DISK, disk, disk->name, nullptr);
    }
    c.nameOnly(DEVICE_KIND_DISK, "0a.18", nullptr);
}

TEST(CachedDisks, StatesNamesAndNameOnlyNodes) {
    CachedEntry c(false);
    fillSevenAndFour(c, "SIM-3240");
    // Of the 13 complete disks, 11 are spares, and leaving out spare and broken ones keeps only
    // 0a.16. States and names match without case. The state lists end with a null pointer, and an
    // empty vector is passed as a null list.
    struct Case {
        const char *name;
        std::vector<const char *> include, exclude;
        int count;
    } cases[] = {
        {nullptr, {}, {}, 13},
        {nullptr, {"SPARE", nullptr}, {}, 11},
        {nullptr, {}, {"spare", "Broken", nullptr}, 1},
        {"0A.17", {}, {}, 1},
    };
    for (auto &k : cases) {
        // A new capture for each case, so the count covers one query. The warning about 0a.18 is
        // expected once each time, even where the name filter asks for another disk.
        testing_support::SinkCapture sinks;
        Disks d;
        Status st;
        getDiskInfo(&st, c.filer(), k.name, k.include.empty() ? nullptr : k.include.data(),
                    k.exclude.empty() ? nullptr : k.exclude.data(), d.l);
        EXPECT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(WSIList_getLength(d.l), k.count);
        int warned = 0;
        for (auto &w : sinks.warningLines())
            warned += w.source == "DiskInfo:" && w.message == "One or more nodes not populated correctly.";
        EXPECT_EQ(warned, 1);
    }
}

TEST(CachedDisks, PlanningThroughTheCache) {
    CachedEntry c(false);
    fillSevenAndFour(c, "SIM-3240");
    // No ATA spare on this model: RAID 4 groups of up to 14.
    EXPECT_EQ(getMaximumNumDisksPerRAID(c.filer(), 1), 14);
    EXPECT_EQ(getMaximumNumDisksPerRAID(c.filer(), 2), 28);
    Status st;
    int limit = 0;
    uint64_t capacity = 0;
    // The same choice as in the planning test, now from the cached disks: two data disks of 200
    // exceed 250, and one parity disk makes three, starting with s00.
    WSIList *names = getSpareDisksBySize(c.filer(), 250, 1, 0, 0, 7, &limit, &capacity, &st);
    ASSERT_NE(names, nullptr) << st.text();
    EXPECT_EQ(limit, 7);
    EXPECT_EQ(testing_support::nth<char>(names, 0), std::string("s00"));
    EXPECT_EQ(WSIList_getLength(names), 3);
    EXPECT_EQ(capacity, 400u);
    WSIList_free(names, wsifree);

    // An ATA spare lowers the limit for models without their own rule.
    DiskInfo *ata = makeDisk("0b.1", "spare", "ATA", 50);
    c.add(DEVICE_KIND_DISK, ata, ata->name, nullptr);
    EXPECT_EQ(getMaximumNumDisksPerRAID(c.filer(), 1), 7);
    // This model keeps its 14 although the ATA spare is still in the cache.
    c.edit([](CachedFilerEntry *e) {
        wsifree(e->specificData.sysInfo->systemModel);
        e->specificData.sysInfo->systemModel = wsistrdup("QMX7A");
    });
    EXPECT_EQ(getMaximumNumDisksPerRAID(c.filer(), 1), 14);
    c.edit([](CachedFilerEntry *e) {
        // The pointer is cleared after the free so that the entry does not release the same record
        // again when it is torn down.
        freeULDARSysInfo(e->specificData.sysInfo);
        e->specificData.sysInfo = nullptr;
    });
    EXPECT_EQ(getMaximumNumDisksPerRAID(c.filer(), 2), 7);  // no system information
}

TEST(CachedDisks, HasSparesFlag) {
    {
        CachedEntry c(true);
        EXPECT_EQ(filerHasSpares(c.filer()), 0);  // cluster mode, never built
        c.edit([](CachedFilerEntry *e) { e->specificData.hasSpares = 1; });
        EXPECT_EQ(filerHasSpares(c.filer()), 1);
    }
    // With the cache stopped the entry cannot be locked.
    ULDARStatus st = {1, nullptr};
    Filer *f = createFiler(&st, "x", "127.0.0.1", "u", "p", "1", "0", "0", "0");
    // This call takes no status, so a cache that is not running looks the same as a system without
    // spares. Only getDiskInfo below can report the reason.
    EXPECT_EQ(filerHasSpares(f), 0);
    Disks d;
    getDiskInfo(&st, f, nullptr, nullptr, nullptr, d.l);
    EXPECT_STREQ(st.message, "Filer Cache: Filer cache is not running");
    clearULDARStatus(&st);
    freeFiler(f);
}

}  // namespace
