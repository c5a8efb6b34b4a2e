// Volume records: the cluster-mode listing through the simulator, record
// copies and hand-overs, snapshots, the root volume name and mounting.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "foundation/platform.h"
#include "inventory/inventory_fixture.h"
#include "wbemuldari/volumes.h"

using inventory_test::SimSystem;
using inventory_test::Status;

namespace {

// Lets a null text take part in a comparison as "(null)", so two null fields agree and a null
// against a real text fails readably.
std::string text(const char *s) { return s ? s : "(null)"; }

// Copies the record pointers out in list order; the records still belong to the list.
std::vector<VolumeInfo *> records(WSIList *list) {
    std::vector<VolumeInfo *> out;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p))
        out.push_back(static_cast<VolumeInfo *>(WSIList_getElement(p)));
    return out;
}

// Records with a null name are passed over, since strcmp must not be given one; nullptr means no
// match.
VolumeInfo *named(WSIList *list, const char *name) {
    for (VolumeInfo *v : records(list))
        if (v->name && strcmp(v->name, name) == 0) return v;
    return nullptr;
}

// Releases the list and its records at the end of the scope, also when an ASSERT leaves the test
// early.
struct VolumeList {
    WSIList *l = WSIList_new();
    ~VolumeList() { freeVolumeInfo(l); }
};

// One cluster-mode page holding the given records.
std::string page(const std::string &recordsXml) {
    // The count is fixed at 1, so callers pass a single record element.
    return "<attributes-list>" + recordsXml + "</attributes-list><num-records>1</num-records>";
}

// The virtual server's root volume is missing from the expected names. vol_off stays in although
// it is offline, unlike in a 7-Mode listing with per-volume results.
TEST(VolumesCMode, SampleListingSkipsTheRootVolumeAndReadsEveryGroup) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    Status st;
    VolumeList out;
    getVolumeIterVREXCMode(sys.filer(), sys.server(), nullptr, out.l, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    std::vector<std::string> names;
    for (VolumeInfo *v : records(out.l)) names.push_back(v->name);
    EXPECT_EQ(names, (std::vector<std::string>{"vol1", "vol2", "vol3", "vol_dp", "vol_off"}));

    VolumeInfo *v = named(out.l, "vol1");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(text(v->uuid), "a1b2c3d4-0001-4000-8000-00a0981b2c3d");
    EXPECT_EQ(text(v->aggregateName), "aggr1");
    EXPECT_EQ(v->type, 1);
    EXPECT_EQ(v->isRoot, 0);
    EXPECT_EQ(v->spaceReserveEnabled, 1);
    EXPECT_EQ(text(v->spaceReserve), "volume");
    EXPECT_EQ(v->isOnline, 1);
    EXPECT_EQ(v->isVaultlock, 0);
    EXPECT_EQ(text(v->junctionPath), "/vol1");
    EXPECT_EQ(v->clusterRole, 0);
    EXPECT_EQ(text(v->state), "online");
    EXPECT_EQ(text(v->raidStatus), "raid_dp");
    EXPECT_EQ(v->filesTotal, 0u);
    EXPECT_EQ(v->sizeUsed, 42949672960u);
    // The total leaves out the snapshot reserve: 107374182400 less 5 percent, which is 5368709120,
    // gives 102005473280. Taking off the 42949672960 used leaves 59055800320 available.
    EXPECT_EQ(v->sizeTotal, 107374182400u - 107374182400u / 100 * 5);
    EXPECT_EQ(v->sizeAvailable, v->sizeTotal - v->sizeUsed);
    EXPECT_EQ(v->plexCount, 1);
    EXPECT_EQ(v->parityCount, 2);
    EXPECT_EQ(v->snapshotReservePercent, 5);
    EXPECT_EQ(text(v->mirrorStatus), "Empty");
    EXPECT_EQ(v->isUnrecoverable, 0);
    // Raw reserve and snapshots, which the 7-Mode listing takes from per-volume replies, stay
    // empty in this one.
    EXPECT_EQ(v->rawReserve.blocksTotal, 0u);
    EXPECT_EQ(WSIList_getLength(v->snapshots), 0);
    EXPECT_EQ(WSIList_getLength(v->plexNames), 0);

    EXPECT_EQ(named(out.l, "vol2")->spaceReserveEnabled, 0);  // guarantee "none"
    EXPECT_EQ(named(out.l, "vol_dp")->clusterRole, 2);
    EXPECT_EQ(text(named(out.l, "vol_dp")->mirrorStatus), "mirrored");
    EXPECT_EQ(named(out.l, "vol_off")->isOnline, 0);
    EXPECT_EQ(named(out.l, "vol3")->junctionPath, nullptr);

    // One page of up to 1000, asking for the four groups and no query.
    auto reqs = sys.sim().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].param("max-records").value_or(""), "1000");
    // One field stands for each requested group; has_value() checks that the path was asked for,
    // whatever its content.
    for (const char *path : {"desired-attributes/volume-attributes/volume-id-attributes/instance-uuid",
                             "desired-attributes/volume-attributes/volume-space-attributes/percentage-snapshot-reserve",
                             "desired-attributes/volume-attributes/volume-state-attributes/is-vserver-root",
                             "desired-attributes/volume-attributes/volume-mirror-attributes/is-move-mirror"})
        EXPECT_TRUE(reqs[0].param(path).has_value()) << path;
    EXPECT_FALSE(reqs[0].param("query/volume-attributes/volume-id-attributes/name").has_value());
}

TEST(VolumesCMode, NameFilterBecomesTheQuery) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    Status st;
    VolumeList out;
    // The filer may be null here; the server handle is enough for this listing.
    getVolumeIterVREXCMode(nullptr, sys.server(), "vol2", out.l, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    ASSERT_EQ(WSIList_getLength(out.l), 1);
    EXPECT_EQ(text(records(out.l)[0]->name), "vol2");
    // The filter is sent along as the query, so the system can narrow the page before returning
    // it.
    EXPECT_EQ(sys.sim().requests()[0].param("query/volume-attributes/volume-id-attributes/name").value_or(""),
              "vol2");
}

// A missing group differs from a missing field in a group. Without the space group the guarantee
// text is null and the reserve 0, but with the group present and those fields absent they become
// "Empty" and 5. Sizes that are negative or not a number, like -7 and "lots", read as 0.
TEST(VolumesCMode, RecordShapesGetTheirDefaults) {
    // Gives a record the name it must have; without one the listing would fail instead of filling
    // in defaults.
    const std::string id = "<volume-id-attributes><name>v</name></volume-id-attributes>";
    struct Case {
        const char *what;
        std::string record;
        void (*check)(const VolumeInfo *);
    } cases[] = {
        {"no space group", id + "<volume-state-attributes><state>online</state></volume-state-attributes>",
         [](const VolumeInfo *v) {
             EXPECT_EQ(v->spaceReserve, nullptr);
             EXPECT_EQ(v->spaceReserveEnabled, 0);
             EXPECT_EQ(v->snapshotReservePercent, 0);
             EXPECT_EQ(v->sizeTotal, 0u);
             EXPECT_EQ(v->isOnline, 1);
             // No mirror group leaves the text null; a group whose flag is false gives "Empty",
             // and a transfer in progress gives "mirrored".
             EXPECT_EQ(v->mirrorStatus, nullptr);
             EXPECT_EQ(text(v->uuid), "Empty");
             EXPECT_EQ(text(v->aggregateName), "Empty");
         }},
        {"space group without reserve or guarantee, unparsable size",
         id + "<volume-space-attributes><size-total>lots</size-total><size-used>-7</size-used>"
              "</volume-space-attributes>",
         [](const VolumeInfo *v) {
             EXPECT_EQ(v->snapshotReservePercent, 5);
             EXPECT_EQ(text(v->spaceReserve), "Empty");
             EXPECT_EQ(v->spaceReserveEnabled, 0);
             EXPECT_EQ(v->sizeTotal, 0u);
             EXPECT_EQ(v->sizeUsed, 0u);
         }},
        {"no state group", id,
         [](const VolumeInfo *v) {
             EXPECT_EQ(text(v->state), "Unknown");
             // In this family a restricted volume and one without a state are both not online,
             // whereas the 7-Mode listing clears the flag for "offline" alone.
             EXPECT_EQ(v->isOnline, 0);
         }},
        {"restricted", id + "<volume-state-attributes><state>restricted</state></volume-state-attributes>",
         [](const VolumeInfo *v) { EXPECT_EQ(v->isOnline, 0); }},
        {"type in capitals", "<volume-id-attributes><name>v</name><type>DP</type></volume-id-attributes>",
         [](const VolumeInfo *v) { EXPECT_EQ(v->clusterRole, 2); }},
        {"temporary", "<volume-id-attributes><name>v</name><type>tmp</type></volume-id-attributes>",
         [](const VolumeInfo *v) { EXPECT_EQ(v->clusterRole, 4); }},
        {"unlisted type", "<volume-id-attributes><name>v</name><type>flexgroup</type></volume-id-attributes>",
         [](const VolumeInfo *v) { EXPECT_EQ(v->clusterRole, 0); }},
        {"mirror group all false",
         id + "<volume-mirror-attributes><is-move-mirror>false</is-move-mirror></volume-mirror-attributes>",
         [](const VolumeInfo *v) { EXPECT_EQ(text(v->mirrorStatus), "Empty"); }},
        {"transfer in progress",
         id + "<volume-mirror-attributes><mirror-transfer-in-progress>true</mirror-transfer-in-progress>"
              "</volume-mirror-attributes>",
         [](const VolumeInfo *v) { EXPECT_EQ(text(v->mirrorStatus), "mirrored"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true,
                      {{"volume-get-iter", inventory_test::rawReply(page("<volume-attributes>" + c.record +
                                                                         "</volume-attributes>"))}});
        Status st;
        VolumeList out;
        getVolumeIterVREXCMode(nullptr, sys.server(), nullptr, out.l, &st);
        ASSERT_FALSE(st.failed()) << st.text();
        ASSERT_EQ(WSIList_getLength(out.l), 1);
        c.check(records(out.l)[0]);
    }
}

// A record without an id group and a virtual server's root are passed over silently, while an id
// group that lacks the name is a failure. The list stays empty in either case.
TEST(VolumesCMode, BadRecordsAndFailedRepliesAddNothing) {
    struct Case {
        const char *what;
        vrexsim::Handler handler;
        const char *failure;  // nullptr: no failure
    } cases[] = {
        {"record without id group",
         inventory_test::rawReply(page("<volume-attributes><volume-state-attributes><state>online</state>"
                                       "</volume-state-attributes></volume-attributes>")),
         nullptr},
        {"virtual server root",
         inventory_test::rawReply(page("<volume-attributes><volume-id-attributes><name>r</name>"
                                       "</volume-id-attributes><volume-state-attributes><is-vserver-root>true"
                                       "</is-vserver-root></volume-state-attributes></volume-attributes>")),
         nullptr},
        {"empty list", inventory_test::rawReply("<num-records>0</num-records>"), nullptr},
        {"record without name",
         inventory_test::rawReply(page("<volume-attributes><volume-id-attributes><type>rw</type>"
                                       "</volume-id-attributes></volume-attributes>")),
         "VolumeInfo:'name' field is NULL"},
        {"failed reply", inventory_test::failing(13005, "no such API"), "no such API"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true, {{"volume-get-iter", c.handler}});
        Status st;
        VolumeList out;
        getVolumeIterVREXCMode(nullptr, sys.server(), nullptr, out.l, &st);
        // Holds for the failing rows as well, so a caller gets no half-filled record along with
        // the failure.
        EXPECT_EQ(WSIList_getLength(out.l), 0);
        if (c.failure) {
            EXPECT_TRUE(st.failed());
            EXPECT_NE(st.text().find(c.failure), std::string::npos) << st.text();
        } else {
            EXPECT_FALSE(st.failed()) << st.text();
        }
    }
}

// A record with every field set, both lists holding something.
VolumeInfo *fullRecord() {
    // The record starts zeroed, and each text is a wsistrdup copy of its own because freeVolume
    // releases them.
    VolumeInfo *v = static_cast<VolumeInfo *>(wsicalloc(1, sizeof(VolumeInfo)));
    v->uuid = wsistrdup("u-1");
    v->name = wsistrdup("vol9");
    v->aggregateName = wsistrdup("aggr9");
    v->type = 2;
    v->isRoot = 1;
    v->spaceReserveEnabled = 1;
    v->spaceReserve = wsistrdup("volume");
    v->isOnline = 1;
    v->isVaultlock = 1;
    v->junctionPath = wsistrdup("/vol9");
    v->clusterRole = 3;
    v->state = wsistrdup("online");
    v->raidStatus = wsistrdup("raid4");
    // Neighbouring numbers differ, so a copy that mixes up two of these fields is caught by
    // expectSame.
    v->filesTotal = 11;
    v->sizeUsed = 12;
    v->sizeTotal = 13;
    v->sizeAvailable = 14;
    v->plexCount = 2;
    v->parityCount = 3;
    v->snapshotReservePercent = 20;
    v->mirrorStatus = wsistrdup("mirrored");
    v->isUnrecoverable = 1;
    uint64_t *raw = &v->rawReserve.blocksTotal;
    // The counters get 100 to 108, all different, so one copied into the wrong place shows in the
    // byte compare of expectSame.
    for (int i = 0; i < 9; ++i) raw[i] = 100 + i;
    v->snapshots = WSIList_new();
    v->plexNames = WSIList_new();
    Element *snap = getElemFromRawXMLInput(
        "<snapshot-info><name>s1</name><dependency>busy</dependency><volume>vol9</volume>"
        "<cumulative-total>77</cumulative-total><access-time>5</access-time></snapshot-info>");
    // A 1 stands for no failure so far; addOneSnapshot adds nothing when the status already holds
    // a failure.
    ULDARStatus st{1, nullptr};
    // With no volume name passed, the snapshot takes vol9 from the element. The element is freed
    // right after, so the snapshot must hold its own copies of the texts.
    addOneSnapshot(&st, snap, nullptr, v->snapshots);
    freeElement(snap);
    // The list takes these strings over, and they are released with the record.
    WSIList_append(v->plexNames, wsistrdup("/aggr9/plex0"));
    WSIList_append(v->plexNames, wsistrdup("/aggr9/plex1"));
    return v;
}

// Checks that two records hold equal values and share no memory. An ASSERT that fails in here ends
// this function and not the test that called it.
void expectSame(const VolumeInfo *a, const VolumeInfo *b) {
    // Pointers to members let one loop cover the text fields; a text field added to VolumeInfo has
    // to be listed here to be compared.
    for (auto f : {&VolumeInfo::uuid, &VolumeInfo::name, &VolumeInfo::aggregateName, &VolumeInfo::spaceReserve,
                   &VolumeInfo::junctionPath, &VolumeInfo::state, &VolumeInfo::raidStatus,
                   &VolumeInfo::mirrorStatus}) {
        EXPECT_EQ(text(a->*f), text(b->*f));
        // Two null texts count as equal but cannot be separate copies, hence the guard.
        if (a->*f) { EXPECT_NE(a->*f, b->*f); }  // its own copy
    }
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ(a->isRoot, b->isRoot);
    EXPECT_EQ(a->spaceReserveEnabled, b->spaceReserveEnabled);
    EXPECT_EQ(a->isOnline, b->isOnline);
    EXPECT_EQ(a->isVaultlock, b->isVaultlock);
    EXPECT_EQ(a->clusterRole, b->clusterRole);
    EXPECT_EQ(a->filesTotal, b->filesTotal);
    EXPECT_EQ(a->sizeUsed, b->sizeUsed);
    EXPECT_EQ(a->sizeTotal, b->sizeTotal);
    EXPECT_EQ(a->sizeAvailable, b->sizeAvailable);
    EXPECT_EQ(a->plexCount, b->plexCount);
    EXPECT_EQ(a->parityCount, b->parityCount);
    EXPECT_EQ(a->snapshotReservePercent, b->snapshotReservePercent);
    EXPECT_EQ(a->isUnrecoverable, b->isUnrecoverable);
    EXPECT_EQ(memcmp(&a->rawReserve, &b->rawReserve, sizeof a->rawReserve), 0);
    ASSERT_NE(a->snapshots, b->snapshots);
    ASSERT_EQ(WSIList_getLength(a->snapshots), WSIList_getLength(b->snapshots));
    auto *sa = static_cast<SnapshotInfo *>(WSIList_getFirstElement(a->snapshots, 0, nullptr));
    auto *sb = static_cast<SnapshotInfo *>(WSIList_getFirstElement(b->snapshots, 0, nullptr));
    if (sa) {
        EXPECT_NE(sa, sb);
        EXPECT_EQ(text(sa->name), text(sb->name));
        EXPECT_EQ(sa->cumulativeTotal, sb->cumulativeTotal);
        EXPECT_EQ(sa->blockSize, 1024u);
    }
    ASSERT_NE(a->plexNames, b->plexNames);
    ASSERT_EQ(WSIList_getLength(a->plexNames), WSIList_getLength(b->plexNames));
    WSIList *pa = WSIList_getFirst(a->plexNames), *pb = WSIList_getFirst(b->plexNames);
    // The lengths are known to be equal by now, so walking in step reaches every name of both
    // lists.
    for (; pa && pb; pa = WSIList_getNext(pa), pb = WSIList_getNext(pb))
        EXPECT_EQ(text(static_cast<char *>(WSIList_getElement(pa))), text(static_cast<char *>(WSIList_getElement(pb))));
}

TEST(VolumeRecords, CopyEqualsItsSourceAndOwnsEverything) {
    VolumeInfo *v = fullRecord();
    VolumeInfo *c = copyVolumeInfo(v);
    ASSERT_NE(c, nullptr);
    expectSame(v, c);
    freeVolume(v);  // the copy lives on alone
    EXPECT_EQ(text(c->name), "vol9");
    freeVolume(c);
    // Copying and both ways of freeing accept null, so callers need no check of their own.
    EXPECT_EQ(copyVolumeInfo(nullptr), nullptr);
    freeVolume(nullptr);
    freeVolumeInfo(nullptr);
}

TEST(VolumeRecords, CopyFailsWholeWhenMemoryRunsOut) {
    VolumeInfo *v = fullRecord();
    // Makes the nth allocation fail, from 1 to 39 in turn, so the copy breaks off at a different
    // point each time. Once nth is beyond what the copy allocates, the copy succeeds and has to
    // equal its source.
    for (long nth = 1; nth < 40; ++nth) {
        wsi::failAllocationAt(nth);
        VolumeInfo *c = copyVolumeInfo(v);
        // Switches the failure off before the compare and the free, so one that was not used up
        // cannot hit a later allocation.
        wsi::failAllocationAt(0);
        if (c) expectSame(v, c);
        freeVolume(c);  // a partial copy never comes back; leaks show under the sanitizer
    }
    freeVolume(v);
}

TEST(VolumeRecords, YankHandsOneTextOver) {
    VolumeInfo *v = fullRecord();
    // Each yank returns the pointer held in the record and leaves null there, so ownership moves
    // to the caller. A second yank of the same field, or one on a null record, gives null.
    char *name = yankVolumeName(v), *uuid = yankVolumeUUID(v), *state = yankVolumeState(v),
         *raid = yankVolumeRAIDStatus(v);
    EXPECT_EQ(text(name), "vol9");
    EXPECT_EQ(text(uuid), "u-1");
    EXPECT_EQ(text(state), "online");
    EXPECT_EQ(text(raid), "raid4");
    EXPECT_EQ(v->name, nullptr);
    EXPECT_EQ(yankVolumeName(v), nullptr);
    EXPECT_EQ(yankVolumeName(nullptr), nullptr);
    // The fields of the yanked texts are null by now, so freeVolume does not release those texts
    // and the loop after it has to.
    freeVolume(v);
    for (char *t : {name, uuid, state, raid}) wsifree(t);
}

TEST(VolumeRecords, NamePresenceIgnoresCase) {
    VolumeList list;
    VolumeInfo *v = fullRecord();
    // The list owns the record from here on and VolumeList releases it, so this test has no
    // freeVolume.
    WSIList_append(list.l, v);
    EXPECT_EQ(isVolumeNamePresent(list.l, "VOL9"), 1);
    EXPECT_EQ(isVolumeNamePresent(list.l, "vol1"), 0);
    // A null list or a null name counts as not present.
    EXPECT_EQ(isVolumeNamePresent(nullptr, "vol9"), 0);
    EXPECT_EQ(isVolumeNamePresent(list.l, nullptr), 0);
}

TEST(Snapshots, OneSnapshotFromAnElement) {
    // A snapshot needs a name, a dependency and a volume name. The volume passed in goes before
    // the one in the element, so vol1 wins over x. An empty dependency is accepted, but an absent
    // one is a failure.
    struct Case {
        const char *what;
        const char *xml;
        const char *volume;
        bool earlierFailure;
        bool added;
        const char *volumeName;
    } cases[] = {
        {"complete, volume given", "<snapshot-info><name>s</name><dependency></dependency><volume>x</volume>"
                                   "<busy>true</busy><cumulative-total>9</cumulative-total>"
                                   "<volume-provenance-uuid>p</volume-provenance-uuid></snapshot-info>",
         "vol1", false, true, "vol1"},
        {"volume from the element", "<snapshot-info><name>s</name><dependency>LUNs</dependency>"
                                    "<volume>x</volume></snapshot-info>",
         nullptr, false, true, "x"},
        {"no name", "<snapshot-info><dependency>d</dependency></snapshot-info>", "vol1", false, false, nullptr},
        {"no dependency", "<snapshot-info><name>s</name></snapshot-info>", "vol1", false, false, nullptr},
        {"no volume anywhere", "<snapshot-info><name>s</name><dependency>d</dependency></snapshot-info>", nullptr,
         false, false, nullptr},
        {"earlier failure", "<snapshot-info><name>s</name><dependency>d</dependency></snapshot-info>", "vol1", true,
         false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Status st;
        // Puts a failure in the status before the call. The element has all it needs, so the empty
        // list afterwards is due to that failure alone.
        if (c.earlierFailure) setULDARStatus(&st, 0, "before");
        WSIList *out = WSIList_new();
        Element *e = getElemFromRawXMLInput(c.xml);
        addOneSnapshot(&st, e, c.volume, out);
        // Freed before the snapshot is read, so the snapshot must own its texts.
        freeElement(e);
        ASSERT_EQ(WSIList_getLength(out), c.added ? 1 : 0);
        if (c.added) {
            EXPECT_FALSE(st.failed());
            auto *s = static_cast<SnapshotInfo *>(WSIList_getFirstElement(out, 0, nullptr));
            EXPECT_EQ(text(s->volumeName), c.volumeName);
            EXPECT_EQ(s->blockSize, 1024u);
            SnapshotInfo *copy = copySnapshotInfo(s);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(text(copy->volumeProvenanceUuid), text(s->volumeProvenanceUuid));
            EXPECT_EQ(copy->isBusy, s->isBusy);
            freeSnapshotInfo(copy);
        } else {
            EXPECT_TRUE(st.failed());
            // After an earlier failure the status holds the text set beforehand, so the wording is
            // checked just for failures raised by the call itself.
            if (!c.earlierFailure) { EXPECT_NE(st.text().find("Insufficient memory"), std::string::npos) << st.text(); }
        }
        freeSnapshotInfoList(out);
    }
}

TEST(VolumeApis, RootVolumeName) {
    SimSystem seven(inventory_test::sampleModel("seven-mode.json"), false);
    Status st;
    char *root = getRootVolumeNameVREX(seven.server(), &st);
    EXPECT_EQ(text(root), "vol0");
    wsifree(root);

    // There are two ways to end up without a name: a reply that lacks it and a failed reply. Both
    // return null, but the first gets a message of its own while the second carries the text of
    // the system.
    for (auto [handler, failure] :
         {std::pair{inventory_test::rawReply("<other>x</other>"), "VolumeInfo:Root volume not found"},
          std::pair{inventory_test::failing(13040, "no root"), "no root"}}) {
        SimSystem sys(inventory_test::sampleModel("seven-mode.json"), false, {{"volume-get-root-name", handler}});
        Status bad;
        EXPECT_EQ(getRootVolumeNameVREX(sys.server(), &bad), nullptr);
        EXPECT_NE(bad.text().find(failure), std::string::npos) << bad.text();
    }
}

TEST(VolumeApis, PopulateJunctionMountsOnlyWhatNeedsIt) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    // Builds a record with just the fields that matter for mounting; the rest are zero from
    // wsicalloc. The caller frees it with freeVolume.
    auto volume = [](const char *name, int role, const char *path) {
        VolumeInfo *v = static_cast<VolumeInfo *>(wsicalloc(1, sizeof(VolumeInfo)));
        v->name = wsistrdup(name);
        v->clusterRole = role;
        v->junctionPath = path ? wsistrdup(path) : nullptr;
        return v;
    };
    // Roles 2 and 4 are skipped, and so is a volume that already has a path. vol3 appears twice so
    // that the role alone decides: with 4 nothing is sent, with 0 it is mounted.
    struct Case {
        const char *name;
        int role;
        const char *path;
        bool sent;
    } cases[] = {{"vol_dp", 2, nullptr, false}, {"vol3", 4, nullptr, false}, {"vol1", 0, "/vol1", false},
                 {"vol3", 0, nullptr, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the requests of earlier rows, so the count below covers this row's call alone.
        sys.sim().clearRequests();
        VolumeInfo *v = volume(c.name, c.role, c.path);
        Status st;
        populateJunction(sys.filer(), &st, v);
        EXPECT_FALSE(st.failed()) << st.text();
        auto reqs = sys.sim().requests();
        ASSERT_EQ(reqs.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(reqs[0].api, "volume-mount");
            EXPECT_EQ(reqs[0].param("volume-name").value_or(""), "vol3");
            // The path is a slash followed by the volume name, vol3 giving /vol3, and the record
            // holds it once the mount has succeeded.
            EXPECT_EQ(reqs[0].param("junction-path").value_or(""), "/vol3");
            EXPECT_EQ(text(v->junctionPath), "/vol3");
        }
        freeVolume(v);
    }
    // The system refuses: the path stays unset and the failure is reported.
    VolumeInfo *off = volume("vol_off_missing", 0, nullptr);
    Status st;
    populateJunction(sys.filer(), &st, off);
    EXPECT_TRUE(st.failed());
    EXPECT_EQ(off->junctionPath, nullptr);
    freeVolume(off);
}

}  // namespace
