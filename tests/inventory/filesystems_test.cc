// Local file systems read from a storage system (a 7-Mode volume whole, the
// root directories of a cluster-mode volume, with the directory listing's
// retries), the name and path splitters and the user-name comparison.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "inventory/filesystems.h"
#include "inventory/inventory_fixture.h"
#include "inventory/list_view.h"
#include "inventory/volumes.h"
#include "support/sink_capture.h"

using inventory_test::orNull;
using inventory_test::SimSystem;
using inventory_test::Status;
using testing_support::SinkCapture;

namespace {

using FSList = inventory_test::RecordList<LocalFSInfo, freeLocalFSInfo>;
using VolList = inventory_test::RecordList<VolumeInfo, freeVolume>;

// Puts each record on one line as name, absolute path, mount path, fsName, isEmpty and volume
// name, so one comparison covers a whole list including its order. Null strings come out as
// "(null)". The volume is dereferenced without a check, so a record has to carry one.
std::vector<std::string> describe(const WSIList *l) {
    std::vector<std::string> out;
    for (LocalFSInfo *f : inventory_test::recordsOf<LocalFSInfo>(l))
        out.push_back(orNull(f->name) + " " + orNull(f->absolutePath) + " " + orNull(f->mountPath) + " " +
                      orNull(f->fsName) + " " + std::to_string(f->isEmpty) + " " + orNull(f->volume->name));
    return out;
}

// The strings are duplicated with wsistrdup because the record is released with freeVolume and its
// uuid with wsifree. The caller owns the result; a null uuid stays null, which is the state the
// second half of the next test needs.
VolumeInfo *sevenVolume(const char *name, const char *uuid) {
    VolumeInfo *v = inv::newVolumeRecord();
    v->name = wsistrdup(name);
    v->uuid = uuid ? wsistrdup(uuid) : nullptr;
    v->state = wsistrdup("online");
    return v;
}

TEST(LocalFSSeven, AWholeVolumeIsOneFileSystemAndNothingIsAsked) {
    SimSystem sys(inventory_test::sampleModel("seven-mode.json"), false);
    VolumeInfo *v = sevenVolume("vol1", "U1");
    Status st;
    // The directory argument has no effect for a whole volume: "ignored" appears nowhere in the
    // expected line.
    FSList l(getLocalFSInfoVREX(sys.filer(), v, "ignored", &st));
    ASSERT_FALSE(st.failed()) << st.text();
    // The fsName is the uuid, a colon and the directory name. With no directory it stops after the
    // colon, hence "U1:", which decodeLocalFSName splits back into "U1" and a null name.
    EXPECT_EQ(describe(l.l), std::vector<std::string>{"(null) /vol/vol1 /vol/vol1 U1: 0 vol1"});
    EXPECT_NE(l.records()[0]->volume, v);  // its own copy
    EXPECT_TRUE(sys.sim().requests().empty());

    // Without a uuid no record can be made.
    wsifree(v->uuid);
    // The pointer must not dangle: the next call reads it, and freeVolume later receives the same
    // record.
    v->uuid = nullptr;
    EXPECT_EQ(getLocalFSInfoVREX(sys.filer(), v, nullptr, &st), nullptr);
    // The missing uuid is reported with the out-of-memory text, so this message does not prove
    // that an allocation failed.
    EXPECT_EQ(st.text(), "Insufficient memory");
    freeVolume(v);

    // A null volume yields an empty list, while the failure above yields a null pointer; callers
    // can tell the two apart.
    Status none;
    FSList empty(getLocalFSInfoVREX(sys.filer(), nullptr, nullptr, &none));
    ASSERT_NE(empty.l, nullptr);
    EXPECT_TRUE(WSIList_isEmpty(empty.l));
}

TEST(LocalFSCMode, RootDirectoriesOfEachVolume) {
    auto model = inventory_test::sampleModel("cluster-mode.json");
    // A volume without junction path cannot be reached: its directories give no records.
    model["volumes"][2]["files"] = {{{"name", "d"}, {"file-type", "directory"}}};
    SimSystem sys(model, true);
    Status st;
    VolList vols;
    // With a null volume name the whole set is read; the cases below pick their volume from it.
    getVolumeIterVREXCMode(sys.filer(), sys.server(), nullptr, vols.l, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    // A null dir asks for the whole root directory. The calls field separates two kinds of empty
    // result: vol3 is asked once and its directories are dropped, while vol_dp gets no request at
    // all.
    struct Case {
        const char *volume;
        const char *dir;
        std::vector<std::string> expected;
        size_t calls;
    } cases[] = {
        {"vol1", nullptr,
         {"dir1 /vol/vol1/dir1 /vol1/dir1 a1b2c3d4-0001-4000-8000-00a0981b2c3d:dir1 0 vol1",
          "dir2 /vol/vol1/dir2 /vol1/dir2 a1b2c3d4-0001-4000-8000-00a0981b2c3d:dir2 1 vol1",
          "q1 /vol/vol1/q1 /vol1/q1 a1b2c3d4-0001-4000-8000-00a0981b2c3d:q1 0 vol1"},
         1},
        {"vol1", "q1", {"q1 /vol/vol1/q1 /vol1/q1 a1b2c3d4-0001-4000-8000-00a0981b2c3d:q1 0 vol1"}, 1},
        {"vol2", nullptr,
         {"data /vol/vol2/data /vol2/data a1b2c3d4-0002-4000-8000-00a0981b2c3d:data 0 vol2",
          "q1 /vol/vol2/q1 /vol2/q1 a1b2c3d4-0002-4000-8000-00a0981b2c3d:q1 1 vol2"},
         1},
        {"vol3", nullptr, {}, 1},
        {"vol_dp", nullptr, {}, 0},  // a mirror copy is never listed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.volume) + " " + orNull(c.dir));
        VolumeInfo *v = nullptr;
        // Looks the volume up by name, so the cases do not depend on the order in which the system
        // lists volumes.
        for (VolumeInfo *x : vols.records())
            if (strcmp(x->name, c.volume) == 0) v = x;
        ASSERT_NE(v, nullptr);
        // Drops the requests of the volume listing and of earlier cases; otherwise reqs[0] and the
        // count below would describe those.
        sys.sim().clearRequests();
        Status s;
        FSList l(getLocalFSInfoVREX(sys.filer(), v, c.dir, &s));
        ASSERT_FALSE(s.failed()) << s.text();
        EXPECT_EQ(describe(l.l), c.expected);
        auto reqs = sys.sim().requests();
        ASSERT_EQ(reqs.size(), c.calls);
        if (c.calls) {
            // The request uses the "/vol/" path even though the mount path in the record comes
            // from the junction path: vol1 is asked as "/vol/vol1" and its dir1 is mounted at
            // "/vol1/dir1". The type and junction conditions are sent in the query, so the system
            // does the filtering.
            EXPECT_EQ(reqs[0].param("path"), "/vol/" + std::string(c.volume));
            EXPECT_EQ(reqs[0].param("query/file-info/file-type"), "directory");
            EXPECT_EQ(reqs[0].param("query/file-info/is-junction"), "false");
            // For a whole listing the name condition must be absent from the request, which param
            // reports as nullopt; an empty name would not pass.
            EXPECT_EQ(reqs[0].param("query/file-info/name"), c.dir ? std::optional<std::string>(c.dir) : std::nullopt);
        }
    }
    // A virtual server's root volume holds no file systems of its own.
    VolumeInfo *root = inv::newVolumeRecord();
    // Name, uuid and junction path are all filled in, so that isRoot is what makes the result
    // empty and not a missing field.
    root->name = wsistrdup("vs1_root");
    root->uuid = wsistrdup("u");
    root->junctionPath = wsistrdup("/");
    root->isRoot = 1;
    sys.sim().clearRequests();
    FSList none(getLocalFSInfoVREX(sys.filer(), root, nullptr, &st));
    EXPECT_TRUE(WSIList_isEmpty(none.l));
    EXPECT_TRUE(sys.sim().requests().empty());
    freeVolume(root);
}

TEST(LocalFSCMode, DirectoryListingRetriesAndGivesUp) {
    // A failures value of 1 breaks the first call only, and -1 keeps breaking them. Calls are one
    // more than retries, with a wait before each retry: the lasting failure gives 4 calls and 3
    // waits of 2000, and no wait follows the last call.
    struct Case {
        const char *what;
        int errnum;
        int failures;
        size_t calls;
        std::vector<int64_t> waits;
        std::vector<std::string> warnings;
        bool fails;
    } cases[] = {
        {"a transient failure is asked again", 2, 1, 2, {2000},
         {"file-list-directory-iter failed. Ignoring error and retrying."}, false},
        {"three retries, then no more", 2, -1, 4, {2000, 2000, 2000},
         {"file-list-directory-iter failed. Ignoring error and retrying.",
          "file-list-directory-iter failed. Ignoring error and retrying.",
          "file-list-directory-iter failed. Ignoring error and retrying.",
          "file-list-directory-iter failed too often. Giving up."},
         true},
        {"an unreadable volume", 14716, -1, 1, {},
         {"file-list-directory-iter failed. Volume may be offline or quiesced. Shares on this volume will not be "
          "cached."},
         true},
        {"any other failure", 13115, -1, 1, {}, {}, true},
    };
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    VolList vols;
    Status vs;
    getVolumeIterVREXCMode(sys.filer(), sys.server(), "vol2", vols.l, &vs);
    ASSERT_EQ(vols.records().size(), 1u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fake clock records the waits instead of sleeping. A new one per case makes the
        // recorded waits start empty.
        wsi::ScopedFakeClock clock;
        SinkCapture sinks;
        sys.sim().clearRequests();
        // A fault with count -1 does not wear off, so it has to be removed before the next case
        // adds its own.
        sys.sim().clearFaults();
        vrexsim::Fault f;
        f.api = "file-list-directory-iter";
        f.errnum = c.errnum;
        f.count = c.failures;
        sys.sim().addFault(f);
        Status st;
        WSIList *l = getLocalFSInfoVREX(sys.filer(), vols.records()[0], nullptr, &st);
        EXPECT_EQ(sys.sim().countRequests("file-list-directory-iter"), c.calls);
        EXPECT_EQ(clock->waits(), c.waits);
        std::vector<std::string> warnings;
        for (const auto &w : sinks.warningLines())
            if (w.source == "Filer Cache: ") warnings.push_back(w.message);
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(st.failed(), c.fails);
        // A null list and a failed status must go together, so a caller may test either one.
        EXPECT_EQ(l == nullptr, c.fails);
        if (!c.fails) {
            // vol2 has two root directories, data and q1. Finding both shows that the retry gives
            // the complete list, with nothing lost or doubled by the failed first reply.
            EXPECT_EQ(describe(l).size(), 2u);
        }
        FSList owned(l);
    }
    sys.sim().clearFaults();
}

TEST(LocalFSNames, SplittersAndUserComparison) {
    // The volume ends at the slash after its name: "/vol/vol1/q1/sub" gives "vol1" and "q1/sub". A
    // trailing slash alone leaves no rest, and a path outside "/vol/" or without a volume name
    // gives two nulls.
    struct VolCase {
        const char *path, *volume, *rest;
    } vols[] = {
        {"/vol/vol1/q1/sub", "vol1", "q1/sub"}, {"/vol/vol1", "vol1", nullptr}, {"/vol/vol1/", "vol1", nullptr},
        {"/vol1/q1", nullptr, nullptr},         {"/vol/", nullptr, nullptr},    {nullptr, nullptr, nullptr},
    };
    for (const VolCase &c : vols) {
        SCOPED_TRACE(orNull(c.path));
        char *v = nullptr, *r = nullptr;
        decodeVolDirName(c.path, &v, &r);
        EXPECT_EQ(orNull(v), orNull(c.volume));
        EXPECT_EQ(orNull(r), orNull(c.rest));
        wsifree(v);
        wsifree(r);
    }
    // The split is at the first colon, so "U1:a:b" gives "U1" and "a:b". Without a colon neither
    // part is set.
    struct NameCase {
        const char *fsName, *uuid, *name;
    } names[] = {{"U1:q1", "U1", "q1"}, {"U1:", "U1", nullptr}, {"U1", nullptr, nullptr}, {"U1:a:b", "U1", "a:b"}};
    for (const NameCase &c : names) {
        SCOPED_TRACE(c.fsName);
        // The decoder takes a writable buffer, hence the copy. The uuid and name are not freed
        // here, unlike the parts from decodeVolDirName, and the copy stays in scope while they are
        // read.
        std::string copy = c.fsName;
        char *uuid = nullptr;
        LocalFSFilter f{};
        decodeLocalFSName(copy.data(), &uuid, &f);
        EXPECT_EQ(orNull(uuid), orNull(c.uuid));
        EXPECT_EQ(orNull(f.name), orNull(c.name));
    }
    // Name and domain both ignore case. Two null domains match each other, but a null domain does
    // not match a named one.
    EXPECT_EQ(areUsernamesEqual("Bob", "DOM", "bob", "dom"), 1);
    EXPECT_EQ(areUsernamesEqual("bob", nullptr, "bob", nullptr), 1);
    EXPECT_EQ(areUsernamesEqual("bob", nullptr, "bob", "DOM"), 0);
    EXPECT_EQ(areUsernamesEqual("bob", "DOM", "alice", "DOM"), 0);
}

}  // namespace

namespace {

TEST(LocalFSCMode, RunningOutOfMemoryAnywhereFailsCleanly) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    wsi::ScopedFakeClock clock;
    VolList vols;
    Status vs;
    // The volume is read before allocations start to fail, so the failures fall on the directory
    // listing alone.
    getVolumeIterVREXCMode(sys.filer(), sys.server(), "vol1", vols.l, &vs);
    ASSERT_EQ(vols.records().size(), 1u);
    Status ref;
    FSList whole(getLocalFSInfoVREX(sys.filer(), vols.records()[0], nullptr, &ref));
    ASSERT_NE(whole.l, nullptr) << ref.text();
    const std::vector<std::string> expected = describe(whole.l);
    // The callback returns true only when the result equals the undisturbed one. A null result or
    // a shortened list returns false, which asks for another attempt with the failure elsewhere.
    int attempts = inventory_test::failEachAllocation([&] {
        Status st;
        WSIList *l = getLocalFSInfoVREX(sys.filer(), vols.records()[0], nullptr, &st);
        if (!l) {
            EXPECT_TRUE(st.failed());
            return false;
        }
        // Takes ownership before the checks, so the list is freed on both outcomes of the return
        // below.
        FSList owned(l);
        EXPECT_FALSE(st.failed()) << st.text();
        // A directory whose record cannot be made is passed over, as a
        // volume without junction path is; none is ever half made.
        for (const std::string &d : describe(l)) EXPECT_NE(std::find(expected.begin(), expected.end(), d), expected.end()) << d;
        return describe(l) == expected;
    });
    // Guards against a run that ends after a few attempts and so would have exercised hardly any
    // allocation.
    EXPECT_GT(attempts, 50);
}

}  // namespace
