// Share listings through the simulator in both families (CIFS shares, access
// lists by iteration and by the console table, NFS exports), the console-table
// parser, the domain\user split and the file share identifiers.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "vrexsim/xml.h"

#include "inventory/inventory_fixture.h"
#include "inventory/list_view.h"
#include "inventory/shares.h"
#include "wbemuldari/shares.h"

using inventory_test::orNull;
using inventory_test::SimSystem;
using inventory_test::Status;

namespace {

using ShareList = inventory_test::RecordList<ShareInfo, freeShareInfo>;

// One line per share: protocol, name, path and the access entries.
std::vector<std::string> describe(const WSIList *shares) {
    std::vector<std::string> out;
    for (ShareInfo *s : inventory_test::recordsOf<ShareInfo>(shares)) {
        std::string line = std::to_string(s->protocol) + " " + orNull(s->name) + " " + orNull(s->path);
        for (ACLInfo *a : inventory_test::recordsOf<ACLInfo>(s->acls))
            line += " [" + orNull(a->domain) + "\\" + orNull(a->user) + "=" + std::to_string(a->accessLevel) + "]";
        out.push_back(line);
    }
    return out;
}

// Protocol 1 is CIFS and 2 is NFS. The number after each user is the access level: Full Control is
// 3 and Read is 1. The archive share has no entries, which the paging test below counts on.
const std::vector<std::string> kSevenCifs = {
    "1 HOME /vol/vol0/home [(null)\\everyone=3]",
    "1 ETC$ /vol/vol0/etc [BUILTIN\\Administrators=3]",
    "1 C$ / [BUILTIN\\Administrators=3]",
    "1 eng /vol/vol1/q_eng [SIMDOM\\eng=2] [SIMDOM\\contractors=1] [SIMDOM\\former=0]",
    "1 data /vol/vol1 [(null)\\everyone=1]",
    "1 archive /vol/trad1/archive",
};
// An export has no name of its own, so its path is expected in both places.
const std::vector<std::string> kSevenNfs = {
    "2 /vol/vol0 /vol/vol0",
    "2 /vol/vol1 /vol/vol1",
    "2 /vol/vol1/q_eng /vol/vol1/q_eng",
    "2 /vol/trad1 /vol/trad1",
};

// The first list is taken by value, so the shared constants stay as they are when it grows. The
// order matters: CIFS shares come before exports.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SharesSeven, SharesWithAccessListsByIterationOrConsoleTableThenExports) {
    // The access-list iteration, and a system without it that is read through
    // its console table, give the same listing.
    for (bool aclIterator : {true, false}) {
        SCOPED_TRACE(aclIterator ? "iteration" : "console table");
        auto model = inventory_test::sampleModel("seven-mode.json");
        // Set before the simulator is built from the model, since it decides which of the two
        // roads the system offers.
        model["cifs"]["acl-iterator"] = aclIterator;
        SimSystem sys(model, false);
        Status st;
        ShareList shares(inv::listShares(sys.filer(), nullptr, nullptr, &st));
        ASSERT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(describe(shares.l), joined(kSevenCifs, kSevenNfs));
        // One console command serves all the shares. It is sent only when the access-list
        // iteration is not available.
        EXPECT_EQ(sys.sim().countRequests("system-cli"), aclIterator ? 0u : 1u);
        // Every iteration that was started was ended.
        EXPECT_EQ(sys.sim().countRequests("cifs-share-list-iter-end"), 1u);
        // On the console road no access-list iteration was started, so there is none to end.
        EXPECT_EQ(sys.sim().countRequests("cifs-share-acl-list-iter-end"), aclIterator ? 1u : 0u);
    }
}

TEST(SharesSeven, FilterChoosesProtocolsAndNarrowsTheRequests) {
    SimSystem sys(inventory_test::sampleModel("seven-mode.json"), false);
    for (int protocol : {1, 2}) {
        SCOPED_TRACE(protocol);
        // The simulator is kept for both rounds, so the recorded requests are dropped to let the
        // counts below speak of this protocol alone.
        sys.sim().clearRequests();
        // Starting from an all-zero filter leaves the name null, so only the protocol narrows the
        // listing.
        ShareFilter f{};
        f.protocol = protocol;
        Status st;
        ShareList shares(inv::listShares(sys.filer(), &f, nullptr, &st));
        ASSERT_FALSE(st.failed()) << st.text();
        // The result alone would not show that the other protocol was left unasked. The two
        // request counts that follow do that: each is 1 for its own protocol and 0 for the other.
        EXPECT_EQ(describe(shares.l), protocol == 1 ? kSevenCifs : kSevenNfs);
        EXPECT_EQ(sys.sim().countRequests("nfs-exportfs-list-rules"), protocol == 1 ? 0u : 1u);
        EXPECT_EQ(sys.sim().countRequests("cifs-share-list-iter-start"), protocol == 1 ? 1u : 0u);
    }
    // Both names are tried with both protocols chosen. "eng" matches only the fourth CIFS share
    // and "/vol/trad1" only the fourth export, so each must give exactly one line.
    for (auto [name, expected] : {std::pair<const char *, std::vector<std::string>>{"eng", {kSevenCifs[3]}},
                                  {"/vol/trad1", {kSevenNfs[3]}}}) {
        SCOPED_TRACE(name);
        sys.sim().clearRequests();
        ShareFilter f{};
        // Protocol 3 chooses CIFS and NFS together, as 1 | 2.
        f.protocol = 3;
        f.name = name;
        Status st;
        ShareList shares(inv::listShares(sys.filer(), &f, nullptr, &st));
        ASSERT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(describe(shares.l), expected);
        // The name must travel in the requests themselves, as share-name for CIFS and as pathname
        // for NFS, so that the system does the narrowing.
        for (const auto &r : sys.sim().requests()) {
            if (r.api == "cifs-share-list-iter-start") {
                EXPECT_EQ(r.param("share-name"), name);
            }
            if (r.api == "nfs-exportfs-list-rules") {
                EXPECT_EQ(r.param("pathname"), name);
            }
        }
    }
}

TEST(SharesSeven, SystemWithoutCifsGivesOnlyExports) {
    struct Case {
        const char *what;
        const char *key;
        // Held as JSON because the cases change keys of different kinds: two are booleans and the
        // status is a string.
        nlohmann::json value;
    } cases[] = {{"not licensed (13008)", "licensed", false},
                 {"not running (13200)", "status", "stopped"},
                 {"not configured (13201)", "configured", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto model = inventory_test::sampleModel("seven-mode.json");
        // Each case changes one key of the CIFS part, and the rest of the sample stays whole. The
        // exports must come back in full and the Status must stay good, so these states count as
        // having no shares rather than as errors.
        model["cifs"][c.key] = c.value;
        SimSystem sys(model, false);
        Status st;
        ShareList shares(inv::listShares(sys.filer(), nullptr, nullptr, &st));
        ASSERT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(describe(shares.l), kSevenNfs);
    }
    // And a system without NFS gives only the CIFS shares.
    auto model = inventory_test::sampleModel("seven-mode.json");
    // The same rule the other way round: an unlicensed NFS leaves the listing successful.
    model["nfs"]["licensed"] = false;
    SimSystem sys(model, false);
    Status st;
    ShareList shares(inv::listShares(sys.filer(), nullptr, nullptr, &st));
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(describe(shares.l), kSevenCifs);
}

TEST(SharesSeven, MalformedOrFailedRepliesFailTheWholeListing) {
    using inventory_test::failing;
    using inventory_test::rawReply;
    // Each case replaces the handler of one request while the simulator answers the others from
    // the sample. The failure is a piece of text that must occur in the message, not the whole
    // message.
    struct Case {
        const char *what;
        const char *api;
        vrexsim::Handler handler;
        const char *failure;
    } cases[] = {
        {"share without a name", "cifs-share-list-iter-next",
         rawReply("<cifs-shares><cifs-share-info><mount-point>/vol/x</mount-point></cifs-share-info></cifs-shares>"
                  "<records>1</records>"),
         "Insufficient memory"},
        {"refused page", "cifs-share-list-iter-next", failing(13115, "bad tag"), "bad tag"},
        {"access entry for an unlisted share", "cifs-share-acl-list-iter-next",
         rawReply("<cifs-share-acls><cifs-share-acl-info><share-name>nope</share-name><user-acl-info>"
                  "<access-rights-info><user-name>u</user-name><access-rights>Read</access-rights>"
                  "</access-rights-info></user-acl-info></cifs-share-acl-info></cifs-share-acls><records>1</records>"),
         "Unable to locate underlying share for the  given ACL"},
        {"access entry without a share name", "cifs-share-acl-list-iter-next",
         rawReply("<cifs-share-acls><cifs-share-acl-info><user-acl-info/></cifs-share-acl-info></cifs-share-acls>"
                  "<records>1</records>"),
         "Failed to retrieve share-name"},
        {"access entry without rights", "cifs-share-acl-list-iter-next",
         rawReply("<cifs-share-acls><cifs-share-acl-info><share-name>HOME</share-name><user-acl-info>"
                  "<access-rights-info><user-name>u</user-name></access-rights-info></user-acl-info>"
                  "</cifs-share-acl-info></cifs-share-acls><records>1</records>"),
         "Unable to retrieve access-rights field"},
        {"failed export listing", "nfs-exportfs-list-rules", failing(13115, "no rules"), "no rules"},
    };
    // The access entry without rights names HOME, a share that is listed, so that it fails for its
    // rights and not for an unknown share. The entry for "nope" tests that other failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimSystem sys(inventory_test::sampleModel("seven-mode.json"), false, {{c.api, c.handler}});
        Status st;
        // Kept as a raw pointer because null is the expected result: shares already read before
        // the failure must not be handed out as a partial listing.
        WSIList *shares = inv::listShares(sys.filer(), nullptr, nullptr, &st);
        EXPECT_EQ(shares, nullptr);
        EXPECT_TRUE(st.failed());
        EXPECT_NE(st.text().find(c.failure), std::string::npos) << st.text();
        // The share iteration is ended exactly once whether the failure comes in its own page, in
        // an access-list page or in the later export request.
        EXPECT_EQ(sys.sim().countRequests("cifs-share-list-iter-end"), 1u);
    }
}

// A 7-Mode iteration page is asked for once more only when asking again is
// harmless: a page the system refused (it did not move on) is retried, but
// one whose reply arrived cut short may already have moved the iteration on,
// so repeating it would be answered with the page after it and the listing
// would come back short as if it were whole.
TEST(SharesSeven, APageWhoseReplyWasLostFailsTheListingInsteadOfLosingIt) {
    wsi::ScopedFakeClock clock;  // the one-second pauses between attempts
    auto model = inventory_test::sampleModel("seven-mode.json");
    // Two pages of shares and of access lists: the library asks 1000 a page.
    for (int i = 0; i < 1000; ++i) {
        // "bulk0999" needs 9 bytes with its terminator, so 16 leaves room.
        char name[16];
        snprintf(name, sizeof name, "bulk%04d", i);
        // Each added share gets one access entry, which makes the access lists fill more than one
        // page too and lets the count at the end notice a lost page.
        model["cifs"]["shares"].push_back({{"share-name", name},
                                           {"mount-point", "/vol/vol1"},
                                           {"acl", {{{"user-name", "everyone"}, {"access-rights", "Read"}}}}});
    }
    // With the six sample shares this makes 1006, read as a page of 1000 and a page of 6.
    const size_t kShares = 1000 + kSevenCifs.size();
    struct Case {
        const char *what;
        const char *api;
        vrexsim::Fault::Kind kind;
        const char *failure;  // null: the whole listing
        size_t asked;         // pages asked of that iteration
    } cases[] = {
        {"share page cut short", "cifs-share-list-iter-next", vrexsim::Fault::Kind::Truncated, "Parsing error", 1},
        {"share page malformed", "cifs-share-list-iter-next", vrexsim::Fault::Kind::Malformed, "Parsing error", 1},
        {"share page refused as busy", "cifs-share-list-iter-next", vrexsim::Fault::Kind::Failed, nullptr, 4},
        {"access page cut short", "cifs-share-acl-list-iter-next", vrexsim::Fault::Kind::Truncated, "Parsing error",
         1},
        {"access page refused as busy", "cifs-share-acl-list-iter-next", vrexsim::Fault::Kind::Failed, nullptr, 4},
    };
    // A whole listing after one refusal takes four requests: the refused one, its repeat, the
    // second page, and the one answered with no more records. A damaged reply takes one, because
    // it is not asked for again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimSystem sys(model, false);
        vrexsim::Fault f;
        f.api = c.api;
        f.kind = c.kind;
        // Only the first page request is hit, so a repeated request, where one is made, can
        // succeed.
        f.count = 1;
        f.errnum = 13001;
        sys.sim().addFault(f);
        ShareFilter cifs{};
        // Exports are left out, so the total below counts CIFS shares only.
        cifs.protocol = 1;
        Status st;
        ShareList shares(inv::listShares(sys.filer(), &cifs, nullptr, &st));
        if (c.failure) {
            // The list must be null: a shortened listing may not look like a complete one.
            EXPECT_EQ(shares.l, nullptr);
            EXPECT_NE(st.text().find(c.failure), std::string::npos) << st.text();
        } else {
            ASSERT_FALSE(st.failed()) << st.text();
            std::vector<std::string> got = describe(shares.l);
            EXPECT_EQ(got.size(), kShares);
            // Every share with its access list: no page was skipped.
            size_t withAcl = 0;
            // The comparison adds 1 for each line holding a bracket, which describe writes only
            // for access entries.
            for (const std::string &line : got) withAcl += line.find('[') != std::string::npos;
            // One less than all the shares, because archive has no access list: 1005 of 1006.
            EXPECT_EQ(withAcl, kShares - 1);
        }
        // Counts the requests of the iteration that was hit, not of the whole listing.
        EXPECT_EQ(sys.sim().countRequests(c.api), c.asked);
        EXPECT_EQ(sys.sim().countRequests("cifs-share-list-iter-end"), 1u);
    }
}

// A system that never answers "records" 0 is not paged for ever.
TEST(SharesSeven, AnIterationThatNeverEndsIsRefused) {
    // A page of the share iteration whose shares are named by the page's
    // number n (from 1), answered with "records" non-zero every time.
    using PageShares = std::function<std::vector<std::string>(int n)>;
    // Makes a handler that never ends its iteration. The caller supplies only the share names for
    // each page number.
    auto endless = [](PageShares names) {
        // The page number is shared through a pointer because the handler is copied from the case
        // into the simulator. The copies then go on with one count, and the lambda can advance it
        // without being mutable.
        auto pages = std::make_shared<int>(0);
        return [names, pages](vrexsim::Call &c) {
            pugi::xml_node list = c.results.append_child("cifs-shares");
            // The number is raised before it is used, so the first page is 1. The case that goes
            // back counts on this: pages 1, 2 and 3 hold s1, s2 and s1 again.
            for (const std::string &name : names(++*pages)) {
                pugi::xml_node s = list.append_child("cifs-share-info");
                vrexsim::addText(s, "share-name", name);
                vrexsim::addText(s, "mount-point", "/vol/vol1");
            }
            // Always 1, even for a page without shares, so the reply never says that the iteration
            // is over.
            vrexsim::addText(c.results, "records", "1");
        };
    };
    struct Case {
        const char *what;
        const char *api;
        vrexsim::Handler handler;
        const char *failure;
        size_t asked;
    } cases[] = {
        {"the same page again and again", "cifs-share-list-iter-next",
         endless([](int) { return std::vector<std::string>{"HOME"}; }),
         "Storage system returned a share twice in one iteration", 2},
        {"a page that goes back", "cifs-share-list-iter-next",
         endless([](int n) { return std::vector<std::string>{n == 3 ? "s1" : "s" + std::to_string(n)}; }),
         "Storage system returned a share twice in one iteration", 3},
        {"empty pages that are never the last", "cifs-share-list-iter-next",
         endless([](int) { return std::vector<std::string>{}; }),
         "Storage system returned an empty page before the end of an iteration", 1},
        // The sample's iteration holds its six shares.
        {"more shares than the iteration holds", "cifs-share-list-iter-next",
         endless([](int n) { return std::vector<std::string>{"s" + std::to_string(n)}; }),
         "Storage system returned more shares than its iteration holds", 7},
        {"the same access page again and again", "cifs-share-acl-list-iter-next",
         inventory_test::rawReply("<cifs-share-acls><cifs-share-acl-info><share-name>HOME</share-name>"
                                  "<user-acl-info/></cifs-share-acl-info></cifs-share-acls><records>1</records>"),
         "Storage system returned a share twice in one iteration", 2},
    };
    // The number of requests shows how early each fault is noticed. HOME repeats on page 2 and s1
    // on page 3, an empty page is refused at once, and with one new share a page the seventh
    // exceeds the six that the iteration holds.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimSystem sys(inventory_test::sampleModel("seven-mode.json"), false, {{c.api, c.handler}});
        ShareFilter cifs{};
        // Without exports, the only failure that can end the listing comes from the CIFS
        // iterations.
        cifs.protocol = 1;
        Status st;
        WSIList *shares = inv::listShares(sys.filer(), &cifs, nullptr, &st);
        EXPECT_EQ(shares, nullptr);
        // Compared whole, unlike the malformed replies above, so a change of wording in these
        // messages must be made here too.
        EXPECT_EQ(st.text(), c.failure);
        EXPECT_EQ(sys.sim().countRequests(c.api), c.asked);
        // The share iteration is ended even so.
        EXPECT_EQ(sys.sim().countRequests("cifs-share-list-iter-end"), 1u);
    }
}

TEST(SharesCMode, SharesWithAccessListsAndNoExports) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    Status st;
    // Cluster mode needs the root volume as an argument, while the 7-Mode tests pass null for it.
    ShareList shares(inv::listShares(sys.filer(), nullptr, "vs1_root", &st));
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(describe(shares.l), (std::vector<std::string>{
                                      "1 c$ / [BUILTIN\\Administrators=3]",
                                      "1 share1 /vol1/dir1 [(null)\\Everyone=3]",
                                      "1 share2 /vol2/data [EXAMPLE\\admins=2] [EXAMPLE\\users=1] [(null)\\guest=0]",
                                      "1 vol1_root /vol1",
                                  }));
    // No filter was given, so exports were not ruled out by the caller. Cluster mode itself leaves
    // them out and sends no request for them.
    EXPECT_EQ(sys.sim().countRequests("nfs-exportfs-list-rules"), 0u);
    // Only what is read is asked for.
    for (const auto &r : sys.sim().requests()) {
        if (r.api == "cifs-share-get-iter") {
            EXPECT_TRUE(r.param("desired-attributes/cifs-share/volume"));
            // Without a name in the filter the query must not mention one, or it could narrow the
            // listing by mistake.
            EXPECT_FALSE(r.param("query/cifs-share/share-name"));
        }
    }

    // Drops the requests of the unfiltered listing, whose missing share name would fail the checks
    // in the loop below.
    sys.sim().clearRequests();
    ShareFilter f{};
    f.protocol = 1;
    f.name = "share2";
    ShareList one(inv::listShares(sys.filer(), &f, "vs1_root", &st));
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(describe(one.l).size(), 1u);
    for (const auto &r : sys.sim().requests()) {
        if (r.api == "cifs-share-get-iter") {
            EXPECT_EQ(r.param("query/cifs-share/share-name"), "share2");
        }
        if (r.api == "cifs-share-access-control-get-iter") {
            // The access query calls the field "share", while the share query above calls it
            // "share-name". Both have to be narrowed, or the entries of other shares would be
            // fetched as well.
            EXPECT_EQ(r.param("query/cifs-share-access-control/share"), "share2");
        }
    }

    // NFS only asks nothing of a cluster-mode system.
    sys.sim().clearRequests();
    // The whole filter is reset, so the name from the listing before does not stay in force.
    f = ShareFilter{};
    f.protocol = 2;
    ShareList none(inv::listShares(sys.filer(), &f, "vs1_root", &st));
    ASSERT_FALSE(st.failed()) << st.text();
    // The result is an empty list and a good Status, not null, since null stands for failure.
    EXPECT_TRUE(WSIList_isEmpty(none.l));
    EXPECT_TRUE(sys.sim().requests().empty());
}

TEST(SharesCMode, NeedsTheRootVolumeAndPassesOverIncompleteRecords) {
    // The first record lacks its volume and the second is complete, so only b may be listed. The
    // access lists still come from the sample, which gives b no entries.
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true,
                  {{"cifs-share-get-iter",
                    inventory_test::rawReply(
                        "<attributes-list><cifs-share><share-name>a</share-name><path>/a</path></cifs-share>"
                        "<cifs-share><share-name>b</share-name><path>/b</path><volume>v</volume></cifs-share>"
                        "</attributes-list><num-records>2</num-records>")}});
    Status st;
    EXPECT_EQ(inv::listShares(sys.filer(), nullptr, nullptr, &st), nullptr);
    EXPECT_EQ(st.text(), "Unable to retrieve root volume");
    // The missing root volume is noticed before anything is sent, so the simulator has recorded no
    // request.
    EXPECT_TRUE(sys.sim().requests().empty());

    // A new Status is used because the first one already holds a failure.
    Status ok;
    ShareList shares(inv::listShares(sys.filer(), nullptr, "vs1_root", &ok));
    ASSERT_FALSE(ok.failed()) << ok.text();
    EXPECT_EQ(describe(shares.l), std::vector<std::string>{"1 b /b"});
}

// Rights texts the table does not list add nothing, on every road.
TEST(SharesBothFamilies, UnknownRightsAddNoEntry) {
    for (bool aclIterator : {true, false}) {
        auto model = inventory_test::sampleModel("seven-mode.json");
        model["cifs"]["acl-iterator"] = aclIterator;
        // Adds an entry with the unknown right "Owner" to HOME, the first share. Its line must
        // stay as in the sample, with everyone=3 alone, and the listing must not fail.
        model["cifs"]["shares"][0]["acl"].push_back({{"user-name", "owner"}, {"access-rights", "Owner"}});
        SimSystem sys(model, false);
        Status st;
        ShareList shares(inv::listShares(sys.filer(), nullptr, nullptr, &st));
        ASSERT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(describe(shares.l)[0], kSevenCifs[0]);
    }
    auto model = inventory_test::sampleModel("cluster-mode.json");
    // Index 3 is vol1_root, which has no entries otherwise. Its line must therefore end at the
    // path, just as if the entry were not there.
    model["cifs-shares"][3]["acl"].push_back({{"user-or-group", "owner"}, {"permission", "Owner"}});
    SimSystem sys(model, true);
    Status st;
    ShareList shares(inv::listShares(sys.filer(), nullptr, "vs1_root", &st));
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(describe(shares.l)[3], "1 vol1_root /vol1");
}

// Names with quotes, the identifiers' separators and non-ASCII bytes, and a
// 1,000-character name, come through a listing and an identifier round trip
// unchanged, in both families and on both 7-Mode access-list roads.
TEST(SharesBothFamilies, AwkwardNamesSurviveListingAndIdentifiers) {
    const std::string longName(1000, 'n');
    // Holds a double quote, the ':' and ')' that the identifier uses as separators, a blank, and
    // the two UTF-8 bytes of one letter.
    const std::string odd = "we\"ird:na)me \xc3\xbc";
    // A hex escape takes in every hex digit that follows it, so the character after \xb6 must not
    // be one. The M is fine, but a letter from A to F there would change the byte. The single
    // backslash in the resulting text parts domain from user.
    const std::string user = "D\xc3\xb6M\\\"q\" us)er";
    // Shared by all the roads. It only reads the list, and the caller's ShareList keeps it. A
    // failed ASSERT inside leaves this lambda, not the whole test.
    auto check = [&](WSIList *shares) {
        bool sawOdd = false, sawLong = false;
        for (ShareInfo *s : inventory_test::recordsOf<ShareInfo>(shares)) {
            char *systemId = nullptr;
            char sid[] = "SIM-1";
            char *sidp = sid;
            char *id = encodeFileShareID(&sidp, s);
            ASSERT_NE(id, nullptr);
            Status st;
            int32_t protocol = 0;
            char *path = nullptr, *name = nullptr;
            // The third argument is an output that is not wanted here and is passed as null.
            decodeFileShareID(id, &systemId, nullptr, &protocol, &path, &name, &st);
            ASSERT_FALSE(st.failed()) << st.text() << " for " << s->name;
            EXPECT_EQ(orNull(systemId), "SIM-1");
            EXPECT_EQ(protocol, s->protocol);
            // A null path and an empty one look the same in an identifier, with nothing between
            // the two colons, so a null path is expected back as an empty string.
            EXPECT_EQ(orNull(path), s->path ? s->path : "");
            EXPECT_EQ(orNull(name), s->name);
            // Freed only after the decoded pieces have been compared. The pieces are not freed on
            // their own, so keep this order.
            wsifree(id);
            if (s->name == odd) {
                sawOdd = true;
                // Exactly one entry is required before element 0 is read.
                ASSERT_EQ(WSIList_getLength(s->acls), 1);
                auto *a = static_cast<ACLInfo *>(WSIList_getFirstElement(s->acls, 0, nullptr));
                EXPECT_EQ(orNull(a->domain), "D\xc3\xb6M");
                EXPECT_EQ(orNull(a->user), "\"q\" us)er");
            }
            sawLong = sawLong || s->name == longName;
        }
        // Without these two checks a listing that dropped the awkward shares would pass, since the
        // loop looks only at what is there.
        EXPECT_TRUE(sawOdd);
        EXPECT_TRUE(sawLong);
    };
    for (bool aclIterator : {true, false}) {
        SCOPED_TRACE(aclIterator ? "iteration" : "console table");
        auto model = inventory_test::sampleModel("seven-mode.json");
        model["cifs"]["acl-iterator"] = aclIterator;
        model["cifs"]["shares"].push_back({{"share-name", odd},
                                           {"mount-point", "/vol/vol1/\xc3\xbc \"dir\""},
                                           {"acl", {{{"user-name", user}, {"access-rights", "Read"}}}}});
        // This share has no access list, and its path is long as well: 10 characters before the
        // 1000 of the name.
        model["cifs"]["shares"].push_back({{"share-name", longName}, {"mount-point", "/vol/vol1/" + longName}});
        SimSystem sys(model, false);
        Status st;
        ShareList shares(inv::listShares(sys.filer(), nullptr, nullptr, &st));
        ASSERT_FALSE(st.failed()) << st.text();
        check(shares.l);
    }
    auto model = inventory_test::sampleModel("cluster-mode.json");
    // The cluster model uses other keys for the same facts: path, user-or-group and permission in
    // place of mount-point, user-name and access-rights. It also gives a volume, since a record
    // without one is passed over.
    model["cifs-shares"].push_back({{"share-name", odd}, {"path", "/vol1/\xc3\xbc"}, {"volume", "vol1"},
                                    {"acl", {{{"user-or-group", user}, {"permission", "read"}}}}});
    model["cifs-shares"].push_back({{"share-name", longName}, {"path", "/vol1/" + longName}, {"volume", "vol1"}});
    SimSystem sys(model, true);
    Status st;
    ShareList shares(inv::listShares(sys.filer(), nullptr, "vs1_root", &st));
    ASSERT_FALSE(st.failed()) << st.text();
    check(shares.l);
}

// Running out of memory anywhere in a listing gives the whole listing or
// nothing with a failure. (A 7-Mode iteration cannot be tried this way: a
// reply lost after the system moved its iteration on is asked for again by
// the invocation layer's retries, and the system answers with the next page.)
TEST(SharesCMode, RunningOutOfMemoryAnywhereFailsCleanly) {
    SimSystem sys(inventory_test::sampleModel("cluster-mode.json"), true);
    wsi::ScopedFakeClock clock;  // the invocation layer's retry pauses
    Status ref;
    // A first listing with memory available gives the reference for every later attempt.
    ShareList whole(inv::listShares(sys.filer(), nullptr, "vs1_root", &ref));
    ASSERT_FALSE(ref.failed()) << ref.text();
    const std::vector<std::string> expected = describe(whole.l);
    int attempts = inventory_test::failEachAllocation([&] {
        Status st;
        WSIList *l = inv::listShares(sys.filer(), nullptr, "vs1_root", &st);
        if (!l) {
            EXPECT_TRUE(st.failed());
            return false;
        }
        ShareList owned(l);
        EXPECT_FALSE(st.failed()) << st.text();
        // A list that is returned must equal the reference in full. This is stricter than the
        // quota test, where a quota that could not be made may be missing.
        EXPECT_EQ(describe(l), expected);
        // Reached only with a whole listing, so true marks the attempt that got through.
        return true;
    });
    EXPECT_GT(attempts, 50);
}

TEST(SharesBothFamilies, UserWithAColonFailsTheListing) {
    auto model = inventory_test::sampleModel("cluster-mode.json");
    // A user that cannot be split fails the whole listing with null, although the other shares and
    // entries are good. An unknown right, by contrast, only drops its own entry.
    model["cifs-shares"][1]["acl"].push_back({{"user-or-group", "DOM\\a:b"}, {"permission", "read"}});
    SimSystem sys(model, true);
    Status st;
    EXPECT_EQ(inv::listShares(sys.filer(), nullptr, "vs1_root", &st), nullptr);
    EXPECT_EQ(st.text(), "Invalid username");
}

TEST(ShareConsoleTable, ParsesShareAndAccessLines) {
    // The two heading lines are put before every body, so the parser must get past them before it
    // meets the first share.
    const char *head = "Name         Mount Point      Description\n----         -----------      -----------\n";
    struct Case {
        const char *what;
        std::string body;
        std::vector<std::string> expected;
        const char *failure;
    } cases[] = {
        {"entries under their shares",
         "ETC$         /vol/vol0/etc    Remote Administration\n"
         "\t\t\tBUILTIN\\Administrators / Full Control\n"
         "\n"
         "HOME         /vol/vol0/home   Default Share\n"
         "\t\t\teveryone / Read\n"
         "\t\t\t*guest / Read\n"          // not a user name: ignored
         "\t\t\tnobody without rights\n"  // no "/": ignored
         "\t\t\tsomeone /   \n"           // no rights: ignored
         "\t\t\tother / Owner\n",         // unknown rights: ignored
         {"1 ETC$ /vol/vol0/etc [BUILTIN\\Administrators=3]", "1 HOME /vol/vol0/home [(null)\\everyone=1]"},
         nullptr},
        {"a share not listed stops the parsing",
         "OTHER        /vol/x           x\n\t\t\teveryone / Read\n"
         "HOME         /vol/vol0/home   Default Share\n\t\t\teveryone / Read\n",
         {"1 ETC$ /vol/vol0/etc", "1 HOME /vol/vol0/home"},
         nullptr},
        {"an access line before any share", "\t\t\teveryone / Read\n", {}, "Malformed cifs shares input"},
    };
    // In the second case OTHER is not in the list, and the parsing stops there without a failure.
    // HOME comes later in the text, so its Read entry is not added and both shares stay without
    // entries.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The shares have to be in the list beforehand: the table supplies only their access
        // entries. The order of these two appends is the order of the expected lines.
        ShareList shares;
        WSIList_append(shares.l, inv::newShare(1, "ETC$", "/vol/vol0/etc"));
        WSIList_append(shares.l, inv::newShare(1, "HOME", "/vol/vol0/home"));
        Status st;
        // The joined text is a temporary that lives until the end of this statement, so its
        // pointer is valid only during the call.
        inv::processACLCliResult((head + c.body).c_str(), shares.l, &st);
        if (c.failure) {
            EXPECT_EQ(st.text(), c.failure);
        } else {
            ASSERT_FALSE(st.failed()) << st.text();
            EXPECT_EQ(describe(shares.l), c.expected);
        }
    }
}

TEST(ShareUserNames, SplitDomainAndUser) {
    struct Case {
        const char *text;
        const char *user;
        const char *domain;
        const char *failure;
    } cases[] = {
        {"DOM\\user\\x", "user\\x", "DOM", nullptr},
        {"BUILTIN\\Administrators", "Administrators", "BUILTIN", nullptr},
        {"\\\\DOM\\u", "u", "DOM", nullptr},
        {"DOM\\", nullptr, "DOM", nullptr},
        {"everyone", "everyone", "(untouched)", nullptr},
        {"DOM\\a:b", nullptr, nullptr, "Invalid username"},
        {nullptr, nullptr, nullptr, "Invalid parameters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(orNull(c.text));
        // A marker whose address shows whether the function wrote to the domain at all, which a
        // null start value could not tell from a null result.
        char untouched[] = "(untouched)";
        char *user = nullptr, *domain = untouched;
        Status st;
        parseACLUserName(c.text, &user, &domain, &st);
        if (c.failure) {
            EXPECT_EQ(st.text(), c.failure);
            // On failure neither output is written: the user is still null and the domain still
            // points at the marker.
            EXPECT_EQ(user, nullptr);
            EXPECT_EQ(domain, untouched);
            continue;
        }
        ASSERT_FALSE(st.failed()) << st.text();
        // Both sides go through orNull, so an expected null matches only a null result or the text
        // "(null)".
        EXPECT_EQ(orNull(user), orNull(c.user));
        EXPECT_EQ(orNull(domain), orNull(c.domain));
        wsifree(user);
        // The marker is an array on the stack and must not be passed to wsifree.
        if (domain != untouched) wsifree(domain);
    }
}

TEST(FileShareIds, EncodeAndDecode) {
    char sid[] = "F1";
    char *sidp = sid;
    ShareInfo *home = inv::newShare(1, "HOME", "/vol/vol0/home");
    ShareInfo *exp = inv::newShare(2, "/vol/vol1", "/vol/vol1");
    ShareInfo *noPath = inv::newShare(1, "x", nullptr);
    char *a = encodeFileShareID(&sidp, home);
    char *b = encodeFileShareID(&sidp, exp);
    char *c = encodeFileShareID(&sidp, noPath);
    // The form is a fixed first word, the system, the protocol as a word, the path, and the name
    // in parentheses, parted by colons. A null path leaves its place empty, as in "cifs::(x)".
    EXPECT_EQ(orNull(a), "ULDAR:F1:cifs:/vol/vol0/home:(HOME)");
    EXPECT_EQ(orNull(b), "ULDAR:F1:nfs:/vol/vol1:(/vol/vol1)");
    EXPECT_EQ(orNull(c), "ULDAR:F1:cifs::(x)");
    // A missing system gives no identifier at all, so there is nothing to free.
    EXPECT_EQ(encodeFileShareID(nullptr, home), nullptr);
    wsifree(a);
    wsifree(b);
    wsifree(c);
    freeShareInfo(home);
    freeShareInfo(exp);
    freeShareInfo(noPath);

    struct Case {
        const char *id;
        int32_t protocol;
        const char *path;
        const char *name;
    } good[] = {
        {"ULDAR:F1:cifs:/vol/vol0/home:(HOME)", 1, "/vol/vol0/home", "HOME"},
        {"ULDAR:F1:Nfs:/vol/vol1:(/vol/vol1)", 2, "/vol/vol1", "/vol/vol1"},
        {"ULDAR:F1:CIFS::(a:b)c)", 1, "", "a:b)c"},
    };
    // The protocol word is matched without regard to case, as "Nfs" and "CIFS" show. The name runs
    // from the opening parenthesis to the last closing one, so "(a:b)c)" gives "a:b)c", while a
    // colon is allowed in the name but not in the path.
    for (const Case &g : good) {
        SCOPED_TRACE(g.id);
        // The decoder takes a char pointer that is not const, so it is given a copy of the
        // literal. The copy must outlive the comparisons of the decoded pieces.
        std::string copy = g.id;
        char *systemId = nullptr, *path = nullptr, *name = nullptr;
        int32_t protocol = 0;
        Status st;
        decodeFileShareID(copy.data(), &systemId, nullptr, &protocol, &path, &name, &st);
        ASSERT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(orNull(systemId), "F1");
        EXPECT_EQ(protocol, g.protocol);
        EXPECT_EQ(orNull(path), g.path);
        EXPECT_EQ(orNull(name), g.name);
    }
    // A path holding ':' cannot be told apart from the pieces; it is refused
    // rather than read as another share.
    for (const char *bad : {"ULDAR:F1:smb:/vol/x:(x)", "ULDAR:F1:cifs", "ULDAR:F1:cifs:/vol/x",
                            "ULDAR:F1:cifs:/vol/a:b:(x)", "ULDAR:F1:cifs:/vol/x:x)", "ULDAR:F1:cifs:/vol/x:(x"}) {
        // In order, the cases have an unknown protocol, no path, no name, a colon in the path, no
        // opening parenthesis and no closing one. All six give the same message.
        SCOPED_TRACE(bad);
        std::string copy = bad;
        char *path = nullptr, *name = nullptr;
        Status st;
        decodeFileShareID(copy.data(), nullptr, nullptr, nullptr, &path, &name, &st);
        EXPECT_EQ(st.text(), "Unable to isolate share protocol in 'InstanceID'");
        // A refused identifier leaves both outputs null, so a caller cannot pick up a path without
        // its name.
        EXPECT_EQ(path, nullptr);
        EXPECT_EQ(name, nullptr);
    }
}

}  // namespace
