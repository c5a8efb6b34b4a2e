// Space figures from raw reserve counters, and reading the counters from a
// performance reply.
#include <gtest/gtest.h>

#include <string>

#include "inventory/perf.h"
#include "inventory/space_reserve.h"

namespace {

// Written to the outputs before a call. An output that still holds it afterwards was not set by
// the call.
constexpr uint64_t kUnset = 0xDEADBEEF;

// The nine outputs of GetTensivolumeReserveInfo, kept in the order of its parameters so that tests
// can address them by index.
struct Figures {
    uint64_t out[9];
};

// Fills each output with kUnset before the call, which lets a test tell "set to zero" from "not
// set".
Figures tensi(const RawVolumeReserveInfo &r, int guarantee, const char *kind) {
    Figures f;
    for (uint64_t &o : f.out) o = kUnset;
    GetTensivolumeReserveInfo(&r, guarantee, kind, &f.out[0], &f.out[1], &f.out[2], &f.out[3],
                              &f.out[4], &f.out[5], &f.out[6], &f.out[7], &f.out[8]);
    return f;
}

// Takes the counters as plain block numbers, in the order the tables below list them. The snapshot
// reserve percentage is fixed at 5 and anything not named here is zero.
RawVolumeReserveInfo raw(uint64_t total, uint64_t reserve, uint64_t snapReserve, uint64_t used,
                         uint64_t plane0, uint64_t holes, uint64_t overwrite, uint64_t slider) {
    RawVolumeReserveInfo r{};
    r.blocksTotal = total;
    r.blocksReserve = reserve;
    r.blocksSnapReserve = snapReserve;
    r.blocksUsed = used;
    r.blocksUsedByPlane0 = plane0;
    r.blocksReservedHoles = holes;
    r.blocksReservedOverwrite = overwrite;
    r.overwriteSliderPercent = slider;
    r.snapReservePercent = 5;
    return r;
}

// Traced for the second row: usable is 8000 - 800 = 7200, data space 7200 - 1440 = 5760, snapshot
// use 5000 - 3000 = 2000 and spill 2000 - 1440 = 560. Consumed is 3000 + 560 = 3560, which leaves
// 2200 available. In the third row 6000 + 400 + 1560 = 7960 exceeds the data space, so consumed
// stops at 5760 and available is 0.
TEST(SpaceFigures, TableOfCounterSets) {
    struct Case {
        const char *what;
        RawVolumeReserveInfo r;
        SpaceFigures want;
    } cases[] = {
        {"plain", raw(8000, 800, 1440, 4000, 3000, 0, 0, 0),
         {7200, 5760, 1000, 0, 0, 3000, 2760}},
        {"snapshots spill past their reserve", raw(8000, 800, 1440, 5000, 3000, 0, 0, 0),
         {7200, 5760, 2000, 560, 0, 3560, 2200}},
        {"consumed capped at the data space", raw(8000, 800, 1440, 9000, 6000, 400, 0, 0),
         {7200, 5760, 3000, 1560, 0, 5760, 0}},
        // 999 * (100 - 33) / 100 = 669.33: the division truncates.
        {"overwrite held truncates", raw(8000, 0, 0, 0, 0, 0, 999, 33),
         {8000, 8000, 0, 0, 669, 669, 7331}},
        // Differences wrap round rather than going negative, and so does the
        // sum for consumed (spill 2^64 - 30 plus 80 blocks of plane 0 is 50).
        {"differences wrap", raw(100, 300, 0, 50, 80, 0, 0, 100),
         {UINT64_MAX - 199, UINT64_MAX - 199, UINT64_MAX - 29, UINT64_MAX - 29, 0, 50,
          UINT64_MAX - 249}},
    };
    for (const Case &c : cases) {
        SpaceFigures f = deriveSpaceFigures(c.r);
        EXPECT_EQ(f.usable, c.want.usable) << c.what;
        EXPECT_EQ(f.dataSpace, c.want.dataSpace) << c.what;
        EXPECT_EQ(f.snapshotUsed, c.want.snapshotUsed) << c.what;
        EXPECT_EQ(f.snapshotSpill, c.want.snapshotSpill) << c.what;
        EXPECT_EQ(f.overwriteHeld, c.want.overwriteHeld) << c.what;
        EXPECT_EQ(f.consumed, c.want.consumed) << c.what;
        EXPECT_EQ(f.available, c.want.available) << c.what;
    }
}

TEST(SpaceFigures, OutParametersAndFootprintByGuarantee) {
    // usable 7200, snapshot used 2000, consumed 3560 of which holes 100.
    RawVolumeReserveInfo r = raw(8000, 800, 1440, 5000, 3000, 100, 0, 0);
    Figures f = tensi(r, 1, "volume");
    // Index 3 is the snapshot reserve, 4 the snapshot use, 5 the footprint, 6 the available space,
    // 7 the total and 8 the reserve percentage. The 3660 is plane 0 (3000) plus spill (560) plus
    // holes (100), so index 6 comes to 2100.
    const uint64_t want[9] = {0, 0, 0, 1440, 2000, 7200, 5760 - 3660, 8000, 5};
    for (int i = 0; i < 9; i++) EXPECT_EQ(f.out[i], want[i]) << i;
    // Without a guarantee, or with kind "none", the holes are not counted: 3660 - 100 + 2000 =
    // 5560. Kind "file" keeps them and gives 5660, while "volume" takes the whole usable 7200.
    // Kinds are matched in exact case, and with the guarantee on, an unknown or null kind leaves
    // the footprint output unwritten.
    struct Case {
        int guarantee;
        const char *kind;
        uint64_t footprint;
    } cases[] = {
        {0, "volume", 3660 - 100 + 2000}, {1, "none", 3660 - 100 + 2000},
        {1, "file", 3660 + 2000},         {1, "volume", 7200},
        {1, "Volume", kUnset},            {1, "qtree", kUnset},
        {1, nullptr, kUnset},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tensi(r, c.guarantee, c.kind).out[5], c.footprint)
            << c.guarantee << " " << (c.kind ? c.kind : "null");
}

// Owns a parsed reply and frees it at the end of the scope, also when an ASSERT leaves the test
// early.
struct Tree {
    Element *e;
    explicit Tree(const std::string &xml) : e(getElemFromRawXMLInput(xml.c_str())) {}
    ~Tree() { freeElement(e); }
};

// A null name or value leaves that element out, while an empty string still produces an empty
// element. The tests need both forms, as a reply can hold either.
std::string counter(const char *name, const char *value) {
    std::string s = "<counter-data>";
    if (name) s += std::string("<name>") + name + "</name>";
    if (value) s += std::string("<value>") + value + "</value>";
    return s + "</counter-data>";
}

TEST(RawReserveCounters, ReadFromAReply) {
    std::string xml =
        "<results status=\"passed\"><instances>"
        "<instance-data><name>other</name><counters>" +
        counter("wv_fsinfo_blks_total", "5") +
        "</counters></instance-data>"
        "<instance-data><name>VOL1</name><counters>" +
        counter("wv_fsinfo_blks_total", "1000") + counter("wv_fsinfo_blks_reserve", " 10") +
        counter("wv_fsinfo_blks_overwrite_slider_pct", "20") +
        counter("wv_fsinfo_blks_snap_reserve_pct", "5") + counter("wvblk_snap_reserve", "abc") +
        counter("wv_fsinfo_blks_used", "") + counter("wv_fsinfo_blks_used_by_plane0", nullptr) +
        counter(nullptr, "7") + counter("read_ops", "99") +
        "</counters></instance-data>"
        // A later instance of the same volume overwrites what it carries.
        "<instance-data><name>vol1</name><counters>" +
        counter("wv_fsinfo_blks_reserve", "20") + "</counters></instance-data>"
        "</instances></results>";
    Tree reply(xml);
    ASSERT_NE(reply.e, nullptr);
    RawVolumeReserveInfo r;
    zeroRawVolumeReserveInfo(&r);
    // A nonzero start value shows that the reader writes only the fields it finds counters for and
    // does not reset the record itself.
    r.blocksReservedHoles = 42;  // no counter for it: left as it was
    ULDARStatus st = {1, nullptr};
    // The instance name is compared without case, so both "VOL1" and "vol1" count and "other" is
    // passed over.
    setRAWVolumeReserveInfoVREX(reply.e, "vol1", &r, &st);
    EXPECT_EQ(checkStatus(&st), 0);
    // Block counts come out at eight times the number in the reply: 1000 gives 8000, and the later
    // instance's 20 gives 160, replacing the value read from " 10". The two percentages are stored
    // unscaled.
    EXPECT_EQ(r.blocksTotal, 8000u);
    EXPECT_EQ(r.blocksReserve, 160u);
    EXPECT_EQ(r.overwriteSliderPercent, 20u);
    EXPECT_EQ(r.snapReservePercent, 5u);
    EXPECT_EQ(r.blocksSnapReserve, 0u);   // not a number
    EXPECT_EQ(r.blocksUsed, 0u);          // empty
    EXPECT_EQ(r.blocksUsedByPlane0, 0u);  // no value
    EXPECT_EQ(r.blocksReservedHoles, 42u);

    RawVolumeReserveInfo untouched;
    zeroRawVolumeReserveInfo(&untouched);
    // A null volume name reads nothing and is not a failure.
    setRAWVolumeReserveInfoVREX(reply.e, nullptr, &untouched, &st);
    EXPECT_EQ(untouched.blocksTotal, 0u);
    EXPECT_EQ(checkStatus(&st), 0);
}

TEST(PerfCounterValue, LastCounterOfTheNameWithoutCase) {
    Tree data("<instance-data><name>i</name><counters>" + counter("Read_Ops", "3") +
              counter("write_ops", "4") + counter("read_ops", "5") + counter(nullptr, "6") +
              "</counters></instance-data>");
    ULDARStatus st = {1, nullptr};
    // Read_Ops (3) and read_ops (5) both match and the later one wins. The counter without a name
    // is skipped.
    EXPECT_EQ(getPerfCounterValue(data.e, "READ_OPS", &st), 5u);
    // An unknown counter, or an instance with no counters at all, gives 0 with a clean status, so
    // a caller cannot tell a missing counter from one that is zero.
    EXPECT_EQ(getPerfCounterValue(data.e, "latency", &st), 0u);
    Tree bare("<instance-data><name>i</name></instance-data>");
    EXPECT_EQ(getPerfCounterValue(bare.e, "read_ops", &st), 0u);
    EXPECT_EQ(checkStatus(&st), 0);
}

// Each reply lacks something the reader needs: the instances, then an instance's name, then its
// counters. Unlike getPerfCounterValue, the reader treats absent counters as a failure. The
// messages are compared in full, so their spelling here has to match the library's.
TEST(RawReserveCounters, MalformedRepliesFail) {
    struct Case {
        std::string xml;
        const char *message;
    } cases[] = {
        {"<results status=\"passed\"/>", "Failed to performance instances"},
        {"<results status=\"passed\"><instances><instance-data><counters/></instance-data>"
         "</instances></results>",
         "Failed to identify volume counters"},
        {"<results status=\"passed\"><instances><instance-data><name>vol1</name>"
         "</instance-data></instances></results>",
         "Failed to identify resuting counters"},
    };
    for (const Case &c : cases) {
        Tree reply(c.xml);
        RawVolumeReserveInfo r{};
        ULDARStatus st = {1, nullptr};
        setRAWVolumeReserveInfoVREX(reply.e, "vol1", &r, &st);
        EXPECT_STREQ(st.message, c.message) << c.xml;
        EXPECT_EQ(r.blocksTotal, 0u);
        // Every case has a status of its own, and its message is cleared before the status goes
        // out of scope.
        clearULDARStatus(&st);
    }
}

TEST(RawReserveCounters, RequestNamesTheNineCountersInOrder) {
    ULDARStatus st = {1, nullptr};
    Element *req = prepareRAWVolumeReserveInfoAPI(nullptr, "vol1", &st);
    ASSERT_NE(req, nullptr);
    char *text = getElementAsString(req);
    // Copied into a string first, so the buffer and the element can be released before an ASSERT
    // may end the test.
    std::string s = text;
    freeMemory(text);
    freeElement(req);
    const char *order[] = {"perf-object-get-instances",
                           "<objectname>volume</objectname>",
                           "<instance>vol1</instance>",
                           "wv_fsinfo_blks_total",
                           "wv_fsinfo_blks_reserve",
                           "wv_fsinfo_blks_used",
                           "wv_fsinfo_blks_used_by_plane0",
                           "wv_fsinfo_blks_blks_rsrv_holes",
                           "wv_fsinfo_blks_blks_rsrv_overwrite",
                           "wv_fsinfo_blks_overwrite_slider_pct",
                           "wvblk_snap_reserve",
                           "wv_fsinfo_blks_snap_reserve_pct"};
    // Each search starts one character past the previous hit, which enforces the order. It also
    // catches a missing wv_fsinfo_blks_used: that name would then match inside
    // wv_fsinfo_blks_used_by_plane0, and the following search for the longer name would start too
    // late to find it.
    size_t at = 0;
    for (const char *o : order) {
        size_t found = s.find(o, at);
        ASSERT_NE(found, std::string::npos) << o << " in " << s;
        at = found + 1;
    }
    // Without an object the request stays bare.
    Element *bare = preparePerfObjectGetInstances(nullptr, &st, "x", nullptr);
    // Even then an element is returned, with no failure recorded, and the caller has to free it.
    EXPECT_EQ(elementHasChildren(bare), 0);
    freeElement(bare);
    EXPECT_EQ(checkStatus(&st), 0);
}

}  // namespace
