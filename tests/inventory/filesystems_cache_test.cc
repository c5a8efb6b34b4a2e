// The cache queries on local file systems, shares and quotas, over an entry
// whose lists the test fills as a build would, and the two listings that read
// what they need from a system's device lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/platform.h"
#include "inventory/cached_lists.h"
#include "inventory/inventory_fixture.h"
#include "inventory/list_view.h"
#include "inventory/quotas.h"
#include "support/sink_capture.h"
#include "wbemuldari/quotas.h"

// Filters are written with designated initializers: the members left out are
// zero, which is what "no condition" is.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using inventory_test::CachedSystem;
using inventory_test::orNull;
using inventory_test::Status;
using testing_support::SinkCapture;

namespace {

using FSList = inventory_test::RecordList<LocalFSInfo, freeLocalFSInfo>;
using ShareList = inventory_test::RecordList<ShareInfo, freeShareInfo>;
using QuotaList = inventory_test::RecordList<QuotaInfo, freeQuotaInfo>;

// Reduces a listing to names in list order, so one comparison checks both the selection and the
// order. Names pass through orNull because a null pointer must not reach std::string.
std::vector<std::string> fsNames(const WSIList *l) {
    std::vector<std::string> out;
    for (LocalFSInfo *f : inventory_test::recordsOf<LocalFSInfo>(l)) out.push_back(orNull(f->fsName));
    return out;
}

std::vector<std::string> shareNames(const WSIList *l) {
    std::vector<std::string> out;
    for (ShareInfo *s : inventory_test::recordsOf<ShareInfo>(l)) out.push_back(orNull(s->name));
    return out;
}

// Builds a share with an access list of (domain, user) pairs, each given "Read". A null domain
// stands for an entry without one. The record is handed on to the cache fixture's share().
ShareInfo *share(int32_t protocol, const char *name, const char *path,
                 std::vector<std::pair<const char *, const char *>> acl = {}) {
    ShareInfo *s = inv::newShare(protocol, name, path);
    for (auto [domain, user] : acl) inv::addACLToShareInfo(domain, user, nullptr, s, "Read");
    return s;
}

// A 7-Mode entry: vol0 (root) and vol1 in aggregates, trad1 without one and
// under vaultlock; shares on each, and a file system that is only named.
struct SevenCache : CachedSystem {
    // Parents come first, since each call takes the node of the level above: aggregate, volume,
    // file system, share. The last two arguments for trad1 are what the filters on volume type 2
    // and on vaultlock find later.
    SevenCache() : CachedSystem(false) {
        setRootVolume("vol0");
        DeviceNode *a0 = aggregate("aggr0", "A0"), *a1 = aggregate("aggr1", "A1");
        DeviceNode *v0 = volume("vol0", "U0", a0), *v1 = volume("vol1", "U1", a1);
        DeviceNode *t1 = volume("trad1", "T1", nullptr, nullptr, 2, 1);
        DeviceNode *f0 = localFS(v0, nullptr), *f1 = localFS(v1, nullptr), *ft = localFS(t1, nullptr);
        nameOnly(DEVICE_KIND_LOCAL_FS, "/vol/vol9", v1);
        // The member share() hides the free function of the same name, so the builder needs the
        // leading colons and the member is called through this.
        this->share(f0, ::share(1, "HOME", "/vol/vol0/home", {{nullptr, "everyone"}}));
        // The path "/" lies outside /vol/, so this share can only be placed through the root
        // volume name set above, which puts it in vol0.
        this->share(f0, ::share(1, "C$", "/", {{"BUILTIN", "Administrators"}}));
        this->share(f1, ::share(1, "eng", "/vol/vol1/q_eng", {{"SIMDOM", "eng"}, {"SIMDOM", "contractors"}}));
        this->share(ft, ::share(2, "/vol/trad1", "/vol/trad1"));
        // A share node without a record. It has no part in any of the expected share listings.
        nameOnly(DEVICE_KIND_SHARE, "pending", f1);
    }
};

TEST(CachedLocalFS, FiltersOverASevenModeEntry) {
    SevenCache cache;
    // A file system is named by its volume's UUID, a colon and a directory, which is empty for a
    // whole volume. For vaultlockSelector, 0 and 1 pick one kind and 2 takes both, so here zero is
    // a condition and the cases write out 2. A given fsName wins over volumeUuid: U0 together with
    // "U1:" yields "U1:".
    struct Case {
        const char *what;
        LocalFSFilter filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"everything", {.vaultlockSelector = 2},
         {"U0:", "U1:", "T1:"}},
        {"volume name without case", {.volumeName = "VOL1", .vaultlockSelector = 2},
         {"U1:"}},
        // A volume without aggregate is not held to the aggregate conditions.
        {"aggregate name", {.aggregateName = "aggr1", .vaultlockSelector = 2},
         {"U1:", "T1:"}},
        {"aggregate uuid", {.aggregateUuid = "A0", .vaultlockSelector = 2},
         {"U0:", "T1:"}},
        {"absolute path", {.absolutePath = "/VOL/vol0", .vaultlockSelector = 2},
         {"U0:"}},
        {"file system name", {.volumeUuid = "U0", .fsName = "U1:", .vaultlockSelector = 2}, {"U1:"}},
        {"a name without a colon names nothing", {.fsName = "U1", .vaultlockSelector = 2}, {}},
        {"a whole volume has no directory name",
         {.fsName = "U1:q", .vaultlockSelector = 2}, {}},
        {"non-vaultlock", {.vaultlockSelector = 0},
         {"U0:", "U1:"}},
        {"vaultlock", {.vaultlockSelector = 1}, {"T1:"}},
        {"traditional", {.vaultlockSelector = 2, .volumeType = 2}, {"T1:"}},
        {"holds a share", {.shareName = "eng", .vaultlockSelector = 2}, {"U1:"}},
        {"holds a share outside /vol/", {.shareName = "C$", .vaultlockSelector = 2},
         {"U0:"}},
        {"a share that does not exist filters nothing",
         {.shareName = "nope", .vaultlockSelector = 2}, {"U0:", "U1:", "T1:"}},
        {"defaults", {.vaultlockSelector = 2, .defaultsOnly = 1},
         {"vaultlock", "no-vaultlock"}},
        {"default for other volumes", {.absolutePath = "x", .vaultlockSelector = 0, .defaultsOnly = 1},
         {"no-vaultlock"}},
        {"no default for an unknown selector",
         {.vaultlockSelector = 5, .defaultsOnly = 1}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Status st;
        FSList l(getLocalFSInfo(cache.filer(), &st, &c.filter));
        // No match gives an empty list. Null is kept for failure, so the two must not be mixed up.
        ASSERT_NE(l.l, nullptr) << st.text();
        EXPECT_EQ(fsNames(l.l), c.expected);
    }
    // Created only now, after the loop, because every query over this entry can warn about the
    // incomplete node and just the next one is to be counted.
    SinkCapture sinks;
    Status st;
    // A null filter takes everything, vaultlock volumes included, unlike a zeroed filter, which
    // would leave out trad1.
    FSList all(getLocalFSInfo(cache.filer(), &st, nullptr));
    EXPECT_EQ(fsNames(all.l), (std::vector<std::string>{"U0:", "U1:", "T1:"}));
    // The node that is only named is passed over, with one warning.
    int warned = 0;
    for (const auto &w : sinks.warningLines()) warned += w.source == "DirInfo:";
    EXPECT_EQ(warned, 1);
    // Copies, each with its own volume.
    LocalFSInfo *first = all.records()[0];
    EXPECT_EQ(orNull(first->volume->name), "vol0");
    LocalFSInfo *dflt = nullptr;
    // With defaultsOnly the answer is a fixed record for the selected kind and not a cached file
    // system; its volume carries the flag but no snapshots.
    LocalFSFilter d{.vaultlockSelector = 1, .defaultsOnly = 1};
    dflt = findLocalFSInfo(cache.filer(), &st, &d);
    ASSERT_NE(dflt, nullptr);
    EXPECT_EQ(dflt->volume->isVaultlock, 1);
    EXPECT_EQ(dflt->volume->snapshots, nullptr);
    // What the find functions return belongs to the caller, default records included.
    freeLocalFSInfo(dflt);

    // In 7-Mode both paths are /vol/ and the volume name. Each call returns a string of its own,
    // so both are freed; an unknown name gives null.
    char *root = getRootNameFromLocalFSName(cache.filer(), "U1:");
    char *junction = getJunctionPathFromLocalFSName(cache.filer(), "U1:");
    EXPECT_EQ(orNull(root), "/vol/vol1");
    EXPECT_EQ(orNull(junction), "/vol/vol1");
    wsifree(root);
    wsifree(junction);
    EXPECT_EQ(getRootNameFromLocalFSName(cache.filer(), "none:"), nullptr);
}

TEST(CachedShares, FiltersOverASevenModeEntry) {
    SevenCache cache;
    // The protocol is a bit mask: 1 for CIFS, 2 for NFS, 3 for both. Share names and paths match
    // exactly, but access entries match without case. Leaving out aclDomain asks for entries that
    // have no domain, so user "eng" alone does not find SIMDOM's eng. With staticOnly the fixed
    // shares replace the cached ones, one for each protocol.
    struct Case {
        const char *what;
        ShareFilter filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"everything", {.protocol = 3}, {"HOME", "C$", "eng", "/vol/trad1"}},
        {"CIFS only", {.protocol = 1}, {"HOME", "C$", "eng"}},
        {"NFS only", {.protocol = 2}, {"/vol/trad1"}},
        {"name exactly", {.protocol = 3, .name = "eng"}, {"eng"}},
        {"name with another case", {.protocol = 3, .name = "ENG"}, {}},
        {"path exactly", {.protocol = 3, .path = "/"}, {"C$"}},
        {"volume uuid", {.protocol = 3, .volumeUuid = "U1"}, {"eng"}},
        {"access entry", {.protocol = 3, .aclUser = "CONTRACTORS", .aclDomain = "simdom"}, {"eng"}},
        {"access entry without domain", {.protocol = 3, .aclUser = "everyone"}, {"HOME"}},
        {"a domain matches only a domain", {.protocol = 3, .aclUser = "eng"}, {}},
        {"in one file system", {.protocol = 3, .localFSName = "U0:"}, {"HOME", "C$"}},
        {"in a file system that does not exist", {.protocol = 3, .localFSName = "X:"}, {}},
        {"fixed CIFS share", {.protocol = 1, .staticOnly = 1}, {"static"}},
        {"both fixed shares", {.protocol = 3, .staticOnly = 1}, {"static", "/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SinkCapture sinks;
        Status st;
        ShareList l(getShareInfo(cache.filer(), &c.filter, &st));
        // Even an unknown file system name gives an empty list here and no failure. That differs
        // from the file system query, where an unknown share name is ignored.
        ASSERT_NE(l.l, nullptr) << st.text();
        EXPECT_EQ(shareNames(l.l), c.expected);
    }
    Status st;
    ShareFilter eng{.protocol = 3, .name = "eng"};
    ShareInfo *found = findShareInfo(cache.filer(), &eng, &st);
    ASSERT_NE(found, nullptr);
    // Both SIMDOM entries come along, and freeShareInfo releases them with the share.
    EXPECT_EQ(WSIList_getLength(found->acls), 2);  // a copy with its access list
    freeShareInfo(found);
    ShareFilter none{.protocol = 3, .name = "none"};
    EXPECT_EQ(findShareInfo(cache.filer(), &none, &st), nullptr);
    // No match is null with a clean status, so callers have to look at the status to tell it from
    // a failure.
    EXPECT_FALSE(st.failed());
    EXPECT_EQ(getShareInfo(nullptr, nullptr, &st), nullptr);
}

TEST(CachedShares, ShareInFileSystem) {
    // Two entries live side by side under different names, as the same check works by /vol/ paths
    // on one and by mount paths on the other.
    CachedSystem seven(false, "SEVEN"), cluster(true, "CLUSTER");
    seven.setRootVolume("vol0");
    // Records on the stack that point to literals. The check only reads them, and they must not be
    // passed to any of the free functions.
    LocalFSInfo vol1{}, mount{};
    VolumeInfo v{};
    v.name = const_cast<char *>("vol1");
    vol1.volume = &v;
    mount.mountPath = const_cast<char *>("/vol1");
    // A match has to end at a path separator or at the end of the path: /vol1 holds /vol1 and
    // /vol1/dir but not /vol10. A null root makes the check use the cached root volume name, and
    // in cluster mode a share without a path counts as inside.
    struct Case {
        Filer *filer;
        const char *path;
        LocalFSInfo *fs;
        const char *root;
        int expected;
    } cases[] = {
        {seven.filer(), "/vol/vol1/q", &vol1, nullptr, 1},
        {seven.filer(), "/vol/vol10/q", &vol1, nullptr, 0},
        {seven.filer(), "/etc", &vol1, "vol1", 1},  // outside /vol/: the root volume given
        {seven.filer(), "/etc", &vol1, nullptr, 0},  // the cached root volume is vol0
        {cluster.filer(), "/vol1/dir", &mount, "r", 1},
        {cluster.filer(), "/vol1", &mount, "r", 1},
        {cluster.filer(), "/vol10", &mount, "r", 0},
        {cluster.filer(), nullptr, &mount, "r", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(orNull(c.path));
        ShareInfo s{1, const_cast<char *>("s"), const_cast<char *>(c.path), nullptr};
        Status st;
        EXPECT_EQ(isShareInFileSystem(&s, c.fs, c.filer, c.root, &st), c.expected) << st.text();
    }
    // The doubled slash leaves the volume name empty, which is an error with a message and not
    // merely a share that lies elsewhere.
    ShareInfo bad{1, const_cast<char *>("s"), const_cast<char *>("/vol//x"), nullptr};
    Status st;
    EXPECT_EQ(isShareInFileSystem(&bad, &vol1, seven.filer(), "vol0", &st), 0);
    EXPECT_EQ(st.text(), "Invalid mount format");
    // Without a file system there is nothing to hold the share against, so the answer is 1 even
    // for this malformed path. Without a system it is 0.
    EXPECT_EQ(isShareInFileSystem(&bad, nullptr, seven.filer(), "vol0", &st), 1);
    EXPECT_EQ(isShareInFileSystem(&bad, &vol1, nullptr, "vol0", &st), 0);
    // Without any root volume name nothing can be placed.
    Status noRoot;
    // The cluster entry was never given a root volume, so passing null leaves no name to fall back
    // on.
    EXPECT_EQ(isShareInFileSystem(&bad, &mount, cluster.filer(), nullptr, &noRoot), 0);
}

TEST(CachedShares, ClusterDirectoriesHoldTheSharesBelowThem) {
    CachedSystem cache(true);
    // vol10 begins with the name of vol1, so a plain prefix comparison of paths would put share10
    // under vol1.
    DeviceNode *v1 = cache.volume("vol1", "C1", nullptr, "/vol1"), *v10 = cache.volume("vol10", "C10", nullptr, "/vol10");
    DeviceNode *dir1 = cache.localFS(v1, "dir1"), *d10 = cache.localFS(v10, "d");
    cache.localFS(v1, "dir2");
    cache.share(dir1, share(1, "share1", "/vol1/dir1/sub"));
    cache.share(d10, share(1, "share10", "/vol10/d"));
    // Placing a share needs some root volume name even when its path lies under a mounted volume,
    // so this has to come before the queries.
    cache.setRootVolume("vs_root");
    Status st;
    // The selector stays 0 here, so the query also asks for non-vaultlock volumes. Only dir1
    // qualifies: share1 lies one level below it, and dir2 beside it holds no share.
    LocalFSFilter q{.shareName = "share1"};
    FSList holders(getLocalFSInfo(cache.filer(), &st, &q));
    ASSERT_NE(holders.l, nullptr) << st.text();
    EXPECT_EQ(fsNames(holders.l), std::vector<std::string>{"C1:dir1"});
    ShareFilter inDir{.protocol = 3, .localFSName = "C1:dir1"};
    ShareList l(getShareInfo(cache.filer(), &inDir, &st));
    EXPECT_EQ(shareNames(l.l), std::vector<std::string>{"share1"});
    // In cluster mode the result is the volume's mount path and the directory, "/vol10" and "/d",
    // without the /vol/ prefix of 7-Mode.
    char *junction = getJunctionPathFromLocalFSName(cache.filer(), "C10:d");
    EXPECT_EQ(orNull(junction), "/vol10/d");
    wsifree(junction);
}

TEST(CachedQuotas, FiltersAndFinds) {
    CachedSystem cache(true);
    DeviceNode *v1 = cache.volume("vol1", "C1", nullptr, "/vol1");
    cache.localFS(v1, "q1");
    // Adds a complete quota record below vol1. Every string is a separate copy because
    // freeQuotaInfo releases them one by one, and the cache owns the record after add().
    auto quota = [&](const char *target, const char *type) {
        auto *q = static_cast<QuotaInfo *>(wsicalloc(1, sizeof(QuotaInfo)));
        q->target = wsistrdup(target);
        q->volume = wsistrdup("vol1");
        q->quotaType = wsistrdup(type);
        for (char **f : {&q->tree, &q->diskLimit, &q->diskUsed, &q->fileLimit, &q->filesUsed, &q->softDiskLimit,
                         &q->softFileLimit})
            *f = wsistrdup("-");
        cache.add(DEVICE_KIND_QUOTA, q, q->target, v1);
    };
    quota("/vol/vol1/q1", "tree");
    // The space at the end is deliberate: the target is matched with it, as the lookup below
    // shows.
    quota("EXAMPLE\\alice ", "user");
    // The volume name counts case here, so "VOL1" finds nothing, although the file system query
    // accepts it for vol1.
    struct Case {
        const char *target, *volume, *type;
        size_t count;
    } cases[] = {{nullptr, nullptr, nullptr, 2}, {nullptr, "vol1", "user", 1}, {nullptr, "VOL1", nullptr, 0},
                 {"/vol/vol1/q1", nullptr, nullptr, 1}};
    for (const Case &c : cases) {
        Status st;
        QuotaList l(getQuotaInfo(cache.filer(), c.target, c.volume, c.type, &st));
        ASSERT_NE(l.l, nullptr) << st.text();
        EXPECT_EQ(l.records().size(), c.count);
    }
    Status st;
    QuotaInfo *byTarget = findQuotaInfo(cache.filer(), "EXAMPLE\\alice ", nullptr, &st);
    ASSERT_NE(byTarget, nullptr);
    EXPECT_EQ(orNull(byTarget->quotaType), "user");
    freeQuotaInfo(byTarget);
    // The file system name is turned into a quota target: C1 is vol1, so "C1:q1" looks for
    // /vol/vol1/q1. The target uses the volume's name under /vol/ and not its mount path /vol1.
    QuotaInfo *byFs = findQuotaInfo(cache.filer(), nullptr, "C1:q1", &st);
    ASSERT_NE(byFs, nullptr);
    EXPECT_EQ(orNull(byFs->target), "/vol/vol1/q1");
    freeQuotaInfo(byFs);
    // With neither a target nor a file system there is nothing to look for, and null comes back
    // instead of the first quota.
    EXPECT_EQ(findQuotaInfo(cache.filer(), nullptr, nullptr, &st), nullptr);
    EXPECT_EQ(findQuotaInfo(cache.filer(), nullptr, "none:", &st), nullptr);
}

TEST(CachedQueries, CacheNotRunning) {
    // The copy is made while the fixture is alive, because its own record goes away with it.
    // Leaving the block stops the cache, and the copy is then used to query without one.
    Filer *f = nullptr;
    {
        CachedSystem cache(false);
        f = copyFiler(cache.filer());
    }
    Status st;
    EXPECT_EQ(getLocalFSInfo(f, &st, nullptr), nullptr);
    EXPECT_EQ(st.text(), "Filer Cache: Filer cache is not running");
    // Each call gets a new status, so that the message checked is its own and not left over from
    // the call before.
    Status st2;
    EXPECT_EQ(getShareInfo(f, nullptr, &st2), nullptr);
    EXPECT_EQ(st2.text(), "Filer Cache: Filer cache is not running");
    Status st3;
    EXPECT_EQ(getQuotaInfo(f, nullptr, nullptr, nullptr, &st3), nullptr);
    EXPECT_TRUE(st3.failed());
    freeFiler(f);
}

// The two listings read the root volume name and the volumes from the
// system's device lists.
TEST(ListingsFromDeviceLists, RootVolumeAndVolumesComeFromTheLists) {
    inventory_test::SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    FilerDeviceLists lists{};
    Status st;
    setFilerDeviceListsToDefaults(&lists, &st);
    ASSERT_FALSE(st.failed());
    // vol1 is left out on purpose although the sample system has quota rules for it; the check on
    // the switched volumes depends on that.
    for (const char *name : {"vol2", "vol3"}) {
        VolumeInfo *v = inv::newVolumeRecord();
        v->name = wsistrdup(name);
        // The lists take over the record, and freeFilerDeviceLists releases it at the end, so the
        // test does not free it here.
        addCompleteDeviceNode(v, v->name, DEVICE_KIND_VOLUME, nullptr, &lists, &st);
    }

    // Without a root volume name both listings give up with null and a message, even though
    // volumes are listed.
    EXPECT_EQ(getShareInfosVREX(sys.filer(), nullptr, &lists, &st), nullptr);
    EXPECT_EQ(st.text(), "Unable to retrieve root volume");
    Status q0;
    EXPECT_EQ(getQuotaInfosVREX(sys.filer(), nullptr, &lists, &q0), nullptr);
    EXPECT_EQ(q0.text(), "Unable to retrieve root volume");

    // A heap copy, since the name is released with the lists.
    lists.rootVolumeName = wsistrdup("vs1_root");
    // Drops the requests made so far, so that the quota-on calls counted below come from the
    // listings alone.
    sys.sim().clearRequests();
    wsi::ScopedFakeClock clock;
    Status ok;
    ShareList shares(getShareInfosVREX(sys.filer(), nullptr, &lists, &ok));
    ASSERT_NE(shares.l, nullptr) << ok.text();
    EXPECT_EQ(shares.records().size(), 4u);
    QuotaList quotas(getQuotaInfosVREX(sys.filer(), nullptr, &lists, &ok));
    ASSERT_NE(quotas.l, nullptr) << ok.text();
    // Only vol2 is both listed and has rules: vol1's rules are not switched.
    std::vector<std::string> switched;
    // The simulated system records each request, so the test can see which volumes had their
    // quotas switched and not only what was returned.
    for (const auto &r : sys.sim().requests())
        if (r.api == "quota-on") switched.push_back(*r.param("volume"));
    EXPECT_EQ(switched, std::vector<std::string>{"vol2"});
    EXPECT_EQ(quotas.records().size(), 3u);
    EXPECT_EQ(getQuotaInfosVREX(nullptr, nullptr, &lists, &ok), nullptr);
    freeFilerDeviceLists(&lists);
}

}  // namespace
