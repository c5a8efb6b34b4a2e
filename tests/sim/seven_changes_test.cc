// 7-Mode changes seen by the next listing, failures a system gives, server-side
// share iterations, performance counters and SNMP.
#include "seven_fixture.h"

namespace seventest {
namespace {

// Checks volume-create by reading its effects back through other calls, so the test covers the
// state they share and not just the reply. The aggregate's used size is read first, because the
// later check compares the growth and not an absolute figure.
TEST_F(SevenMode, VolumeCreateShowsUpInTheNextListing) {
    std::string before = ok("<aggr-list-info><aggregate>aggr0</aggregate></aggr-list-info>")
                             .text("aggregates/aggr-info/size-used");
    ok("<volume-create><containing-aggr-name>aggr0</containing-aggr-name><size>201g</size>"
       "<volume>newvol</volume><space-reserve>volume</space-reserve></volume-create>");
    Reply v = ok("<volume-list-info><volume>newvol</volume></volume-list-info>");
    EXPECT_EQ(v.text("volumes/volume-info/containing-aggregate"), "aggr0");
    // The g suffix is binary: 201g is 201 * 2^30 = 215822106624 bytes, and the listing gives the
    // size as that plain byte count.
    EXPECT_EQ(v.text("volumes/volume-info/size-total"), std::to_string(201ull << 30));
    EXPECT_EQ(v.text("volumes/volume-info/state"), "online");
    EXPECT_EQ(v.text("volumes/volume-info/space-reserve"), "volume");
    // The request carries no uuid, so this one has to be supplied by the create itself.
    EXPECT_EQ(v.count("volumes/volume-info/uuid"), 1u);
    // The guarantee takes the whole size from the aggregate.
    Reply a = ok("<aggr-list-info><aggregate>aggr0</aggregate><verbose>true</verbose></aggr-list-info>");
    // size-used must grow by exactly the new volume's size. This holds because the request asks
    // for space-reserve volume; in the failure table a 9t volume is refused by default but
    // accepted with space-reserve none.
    EXPECT_EQ(std::stoull(a.text("aggregates/aggr-info/size-used")), std::stoull(before) + (201ull << 30));
    EXPECT_EQ(a.count("aggregates/aggr-info/volumes/contained-volume-info[name='newvol']"), 1u);
    // The volume bundle's follow-up calls work on it.
    ok("<snapshot-get-reserve><volume>newvol</volume></snapshot-get-reserve>");
    // A new volume must answer with an empty list. An unknown volume would fail with 13040
    // instead, so this also shows that the snapshot call can find the new record.
    EXPECT_EQ(ok("<snapshot-list-info><volume>newvol</volume></snapshot-list-info>").count("snapshots/*"), 0u);
    ok("<perf-object-get-instances><objectname>volume</objectname><instances><instance>newvol</instance>"
       "</instances></perf-object-get-instances>");
    // The setting is written by one call and read by another, so the new record must accept and
    // keep autosize state although volume-create was given none.
    ok("<volume-autosize-set><volume>newvol</volume><is-enabled>true</is-enabled></volume-autosize-set>");
    EXPECT_EQ(ok("<volume-autosize-get><volume>newvol</volume></volume-autosize-get>").text("is-enabled"), "true");
}

// The steps build on each other: the relative resize starts from the absolute one, and the refused
// mount needs the junction path taken before it.
TEST_F(SevenMode, VolumeSizeAndMountChangeTheVolume) {
    ok("<volume-size><new-size>601g</new-size><volume>vol1</volume></volume-size>");
    // 601g is stored as 601 * 2^30 = 645318836224 bytes.
    EXPECT_EQ(ok("<volume-list-info><volume>vol1</volume></volume-list-info>").text("volumes/volume-info/size-total"),
              std::to_string(601ull << 30));
    // A leading + adds to the current size. The step above left 601g, so +1g gives 602g, and the
    // reply states the new size with a unit where the listing uses bytes.
    EXPECT_EQ(ok("<volume-size><new-size>+1g</new-size><volume>vol1</volume></volume-size>").text("volume-size"),
              "602g");

    ok("<volume-mount><volume-name>vol1</volume-name><junction-path>/vol1</junction-path></volume-mount>");
    // Repeating the same mount is deliberate: a volume already at that junction path must be
    // accepted again.
    ok("<volume-mount><volume-name>vol1</volume-name><junction-path>/vol1</junction-path></volume-mount>");
    EXPECT_EQ(ok("<volume-list-info><volume>vol1</volume></volume-list-info>")
                  .text("volumes/volume-info/junction-path"),
              "/vol1");
    // The path belongs to vol1 by now, so another volume asking for it is refused with 17, the
    // number the failure table also expects when volume-create reuses an existing name.
    EXPECT_EQ(call("<volume-mount><volume-name>vol0</volume-name><junction-path>/vol1</junction-path>"
                   "</volume-mount>")
                  .errnum,
              17);
}

// Deleting a snapshot that backs a LUN clone succeeds and must update two records: the volume's
// snapshot list and the clone's link to its snapshot. The failure table holds the contrasting
// case, snap_busy, where deletion is refused with 16.
TEST_F(SevenMode, SnapshotDeleteRemovesItAndSplitsItsClone) {
    ok("<snapshot-delete><volume>vol1</volume><snapshot>snap_clone</snapshot></snapshot-delete>");
    Reply s = ok("<snapshot-list-info><volume>vol1</volume></snapshot-list-info>");
    EXPECT_EQ(s.count("snapshots/snapshot-info[name='snap_clone']"), 0u);
    // Exactly two others must remain, so the delete may not take neighbouring snapshots with it.
    EXPECT_EQ(s.count("snapshots/snapshot-info"), 2u);
    // The LUN has to stay listed but lose its backing-snapshot element, which is what makes it an
    // independent LUN to a reader of the listing.
    EXPECT_EQ(ok("<lun-list-info><path>/vol/vol1/clone0</path></lun-list-info>").count("luns/lun-info/backing-snapshot"),
              0u);
    // A second delete finds nothing and reports 13040, so unlike a repeated mount it is not
    // treated as success.
    EXPECT_EQ(call("<snapshot-delete><volume>vol1</volume><snapshot>snap_clone</snapshot></snapshot-delete>").errnum,
              13040);
}

TEST_F(SevenMode, QuotaOnReportsInitializingUntilTheScanEnds) {
    // volq's model asks for two "initializing" answers after quota-on.
    ok("<quota-on><volume>volq</volume></quota-on>");
    std::vector<std::string> seen;
    // Progress is counted in status calls and not in elapsed time, so each quota-status read moves
    // the scan on. Two reads give initializing; the third and fourth give on, which also shows
    // that the final state holds.
    for (int i = 0; i < 4; ++i) seen.push_back(ok("<quota-status><volume>volq</volume></quota-status>").text("status"));
    EXPECT_EQ(seen, (std::vector<std::string>{"initializing", "initializing", "on", "on"}));
    ok("<quota-off><volume>volq</volume></quota-off>");
    EXPECT_EQ(ok("<quota-status><volume>volq</volume></quota-status>").text("status"), "off");
    // A volume without the scan delay is on at once.
    ok("<quota-on><volume>vol0</volume></quota-on>");
    EXPECT_EQ(ok("<quota-status><volume>vol0</volume></quota-status>").text("status"), "on");
}

// One request with the result it must give. The model is restored before each row, so rows do not
// depend on each other or on their order.
struct FailCase {
    const char *patch;  // merged into the model first ("" for none)
    const char *request;
    // Expected error number; 0 means the request must succeed, and then no reason text is checked.
    int errnum;
};

// Patches follow JSON merge patch rules. Objects merge key by key, so {"cifs": {"licensed":
// false}} leaves the other cifs settings alone; a null removes the key; an array replaces the old
// one whole, so a row that patches volumes with one entry runs against that volume only. Rows with
// 0 mark the accepted side of a limit next to its refused side.
const FailCase kFailures[] = {
    // A volume that vanished between the listing and the per-volume calls.
    {"", "<snapshot-get-reserve><volume>gone</volume></snapshot-get-reserve>", 13040},
    {"", "<snapshot-list-info><volume>gone</volume></snapshot-list-info>", 13040},
    {"", "<lun-get-space-reservation-info><path>/vol/vol1/gone</path></lun-get-space-reservation-info>", 13040},
    {"", "<lun-map-list-info><path>/vol/vol1/gone</path></lun-map-list-info>", 13040},
    // An offline volume keeps its listing but refuses the per-volume calls.
    {"", "<snapshot-get-reserve><volume>vol2</volume></snapshot-get-reserve>", 13042},
    {"", "<snapshot-list-info><volume>vol2</volume></snapshot-list-info>", 13042},
    {"", "<snapshot-get-reserve></snapshot-get-reserve>", 13115},
    {"", "<volume-get-root-name/>", 0},
    {R"({"root-volume": null})", "<volume-get-root-name/>", 13040},
    {"", "<volume-create><containing-aggr-name>aggr0</containing-aggr-name><size>1g</size><volume>vol1</volume></volume-create>", 17},
    {"", "<volume-create><containing-aggr-name>aggr0</containing-aggr-name><size>12q</size><volume>v9</volume></volume-create>", 13115},
    {"", "<volume-create><containing-aggr-name>aggr0</containing-aggr-name><size>99999999999999999999</size><volume>v9</volume></volume-create>", 13115},
    {"", "<volume-create><containing-aggr-name>aggr0</containing-aggr-name><size>1g</size><volume>../etc</volume></volume-create>", 13115},
    {"", "<volume-create><containing-aggr-name>aggr0</containing-aggr-name><size>9t</size><volume>v9</volume></volume-create>", 28},
    {"", "<volume-create><containing-aggr-name>aggr0</containing-aggr-name><size>9t</size><volume>v9</volume><space-reserve>none</space-reserve></volume-create>", 0},
    {"", "<volume-create><containing-aggr-name>trad1</containing-aggr-name><size>1g</size><volume>v9</volume></volume-create>", 13115},
    {"", "<volume-create><containing-aggr-name>aggr_off</containing-aggr-name><size>1g</size><volume>v9</volume></volume-create>", 13042},
    {"", "<volume-create><containing-aggr-name>nope</containing-aggr-name><size>1g</size><volume>v9</volume></volume-create>", 13040},
    {"", "<volume-size><new-size>1g</new-size><volume>trad1</volume></volume-size>", 13115},
    {"", "<volume-size><new-size>1g</new-size><volume>vol1</volume></volume-size>", 13115},
    {"", "<volume-size><new-size>1g</new-size><volume>nope</volume></volume-size>", 13040},
    {"", "<volume-mount><volume-name>nope</volume-name><junction-path>/x</junction-path></volume-mount>", 13040},
    {"", "<snapshot-delete><volume>vol1</volume><snapshot>snap_busy</snapshot></snapshot-delete>", 16},
    {"", "<quota-on><volume>nope</volume></quota-on>", 13040},
    {"", "<registry-get><registry-key>state.igroup.elementname.ig_fc</registry-key></registry-get>", 13040},
    // Services the system does not offer.
    {R"({"cifs": {"licensed": false}})", "<cifs-share-list-iter-start/>", 13008},
    {R"({"cifs": {"configured": false}})", "<cifs-share-list-iter-start/>", 13201},
    {R"({"cifs": {"status": "stopped"}})", "<cifs-share-list-iter-start/>", 13200},
    {R"({"cifs": {"acl-iterator": false}})", "<cifs-share-acl-list-iter-start/>", 13005},
    {R"({"nfs": {"licensed": false}})", "<nfs-exportfs-list-rules/>", 13008},
    {R"({"iscsi": {"licensed": false}})", "<iscsi-node-get-name/>", 13008},
    {R"({"iscsi": {"licensed": false}})", "<iscsi-interface-list-info/>", 13008},
    // Per-object failures the model asks for.
    {R"({"volumes": [{"name": "v", "errors": {"snapshot-get-reserve": 113}}]})",
     "<snapshot-get-reserve><volume>v</volume></snapshot-get-reserve>", 113},
    {R"({"volumes": [{"name": "v", "errors": {"volume-list-info": {"errno": 13099, "reason": "x"}}}]})",
     "<volume-list-info><volume>v</volume></volume-list-info>", 13099},
    // A model value of the wrong type fails the call instead of the server.
    {R"({"volumes": 5})", "<volume-list-info/>", 13009},
    {R"({"volumes": [{"name": "v", "size-total": "big"}]})", "<volume-list-info/>", 13009},
    {R"({"luns": [{"path": "/vol/v/l", "maps": [7]}]})", "<lun-map-list-info><path>/vol/v/l</path></lun-map-list-info>", 13009},
    {"", "<system-cli><args><arg>rm</arg><arg>-rf</arg></args></system-cli>", 13115},
    {"", "<snmp-get><object-id>1.3.x</object-id></snmp-get>", 13115},
    {"", "<snmp-get><object-id>.1.3.6.1.3.9999.9.9</object-id></snmp-get>", 13040},
    {"", "<perf-object-get-instances><objectname>nosuch</objectname></perf-object-get-instances>", 13115},
    {"", "<perf-object-get-instances><objectname>volume</objectname><instances><instance>nope</instance></instances></perf-object-get-instances>", 13040},
    {"", "<cifs-share-list-iter-next><tag>forged</tag></cifs-share-list-iter-next>", 13115},
};

TEST_F(SevenMode, FailuresAsASystemGivesThem) {
    // A full copy, needed because handlers write to the model: the 9t row with space-reserve none
    // really creates v9, and later rows use that name again.
    const json pristine = model;
    for (const FailCase &f : kFailures) {
        model = pristine;
        // An empty patch has to be skipped, since parsing an empty string as JSON throws.
        if (*f.patch) model.merge_patch(json::parse(f.patch));
        Reply r = call(f.request);
        // The patch and request are printed on a mismatch because the loop gives no other hint
        // which row failed.
        EXPECT_EQ(r.errnum, f.errnum) << f.patch << " " << f.request << ": " << r.reason;
        // A failure must carry some text besides its number; the wording is left open.
        if (f.errnum) {
            EXPECT_FALSE(r.reason.empty()) << f.request;
        }
    }
}

// Adds a paging helper to the fixture for the start, next and end calls, which share the tag that
// start returns. The prefix ends in "iter-", so one helper serves both the share and the share ACL
// iterations.
struct Pager : SevenMode {
    // Pages through one server-side iteration, two records a page, and returns
    // the names it saw; *pages counts the "next" calls.
    std::vector<std::string> pages(const std::string &prefix, const char *nameXpath, const std::string &startArgs,
                                   int *pages) {
        std::string tag = ok("<" + prefix + "start>" + startArgs + "</" + prefix + "start>").text("tag");
        std::vector<std::string> names;
        *pages = 0;
        for (;;) {
            Reply page = ok("<" + prefix + "next><tag>" + tag + "</tag><maximum>2</maximum></" + prefix + "next>");
            ++*pages;
            for (pugi::xpath_node n : page.results.select_nodes(nameXpath)) names.push_back(n.node().text().get());
            // The end is signalled by a page with zero records, not by a short page, so the
            // closing empty page is counted too. The second condition stops after the 11th call,
            // so an iteration that never reports zero fails the test instead of hanging it.
            if (page.text("records") == "0" || *pages > 10) break;
        }
        // Reached on both ways out of the loop, so the helper does not leave its iteration open in
        // the model.
        ok("<" + prefix + "end><tag>" + tag + "</tag></" + prefix + "end>");
        return names;
    }
};

TEST_F(Pager, ShareIterationsPageUntilRecordsIsZero) {
    int n = 0;
    std::vector<std::string> names = pages("cifs-share-list-iter-", "cifs-shares/*/share-name", "", &n);
    // A fatal check on purpose: front() on an empty vector is undefined, so the test must stop
    // here if no names came back.
    ASSERT_EQ(names.size(), model["cifs"]["shares"].size());
    EXPECT_EQ(names.front(), "HOME");
    EXPECT_EQ(n, 4);  // 6 shares, two a page, then the empty page

    // A share-name given at start limits the whole iteration; the next calls pass only the tag, so
    // the filter has to be remembered on the server side.
    names = pages("cifs-share-acl-list-iter-", "cifs-share-acls/*/share-name", "<share-name>eng</share-name>", &n);
    EXPECT_EQ(names, std::vector<std::string>{"eng"});
    Reply acl = ok("<cifs-share-acl-list-iter-start/>");
    // A maximum of 9 exceeds the 6 shares, so eng is expected on this first page. XPath positions
    // start at 1, so *[2] below is the second ACL entry of that share.
    Reply page = ok("<cifs-share-acl-list-iter-next><tag>" + acl.text("tag") + "</tag><maximum>9</maximum>"
                    "</cifs-share-acl-list-iter-next>");
    EXPECT_EQ(page.text("cifs-share-acls/*[share-name='eng']/user-acl-info/*[2]/user-name"), "SIMDOM\\contractors");
    EXPECT_EQ(page.text("cifs-share-acls/*[share-name='eng']/user-acl-info/*[2]/access-rights"), "Read");

    // An unknown share name is an empty listing, not a failure.
    EXPECT_TRUE(pages("cifs-share-list-iter-", "cifs-shares/*/share-name", "<share-name>/vol/vol1</share-name>", &n).empty());
    // An ended iteration is gone.
    Reply start = ok("<cifs-share-list-iter-start/>");
    std::string tag = start.text("tag");
    ok("<cifs-share-list-iter-end><tag>" + tag + "</tag></cifs-share-list-iter-end>");
    // The tag was valid until the end call, yet now gets 13115, the same answer the failure table
    // expects for a made-up tag.
    EXPECT_EQ(call("<cifs-share-list-iter-next><tag>" + tag + "</tag></cifs-share-list-iter-next>").errnum, 13115);
}

// Open iterations are kept inside the model, so clients that start one and never end it would make
// it grow without limit. After 1000 starts at most 256 may be left.
TEST_F(Pager, AbandonedIterationsDoNotGrowTheModel) {
    for (int i = 0; i < 1000; ++i) ok("<cifs-share-list-iter-start/>");
    EXPECT_LE(model["_state"]["iterations"].size(), 256u);
}

// Reads the console text by layout, as a client without structured output must: unindented lines
// name a share, and indented lines below it hold one user and access right each. Changing the
// column or separator rules of the output breaks this parse.
TEST_F(SevenMode, ConsoleShareTableParsesAsTheLibraryParsesIt) {
    std::string out = ok("<system-cli><args><arg>cifs</arg><arg>shares</arg></args></system-cli>").text("cli-output");
    std::vector<std::string> lines;
    for (size_t p = 0, q; p < out.size(); p = q + 1) {
        q = out.find('\n', p);
        // Text without a final newline ends here. Using out.size() makes the next p lie past the
        // end; leaving npos would wrap p round to 0 and repeat the loop forever.
        if (q == std::string::npos) q = out.size();
        // Blank lines are dropped, which is also what makes reading l[0] below valid.
        if (q > p) lines.push_back(out.substr(p, q - p));
    }
    // The first two lines are skipped as a heading, so at least a third is needed for there to be
    // anything to parse.
    ASSERT_GT(lines.size(), 2u);
    auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t"));
        // Also works on an all-blank string: the first erase empties it, then npos + 1 wraps to 0
        // and this erase does nothing.
        s.erase(s.find_last_not_of(" \t") + 1);
        return s;
    };
    // Share lines start at column 0; their name is the text before the first '/'.
    std::string share;
    std::vector<std::string> entries;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        if (!isspace(static_cast<unsigned char>(l[0]))) {
            share = trim(l.substr(0, l.find('/')));
            continue;
        }
        size_t slash = l.find('/');
        ASSERT_NE(slash, std::string::npos) << l;
        // Each entry joins the last share name seen with the two halves of the line, so a line of
        // BUILTIN\Administrators / Full Control under ETC$ becomes
        // ETC$|BUILTIN\Administrators|Full Control.
        entries.push_back(share + "|" + trim(l.substr(0, slash)) + "|" + trim(l.substr(slash + 1)));
    }
    EXPECT_NE(std::find(entries.begin(), entries.end(), "ETC$|BUILTIN\\Administrators|Full Control"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "C$|BUILTIN\\Administrators|Full Control"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "eng|SIMDOM\\former|No Access"), entries.end());

    std::string one =
        ok("<system-cli><args><arg>cifs</arg><arg>shares</arg><arg>HOME</arg></args></system-cli>").text("cli-output");
    EXPECT_NE(one.find("HOME"), std::string::npos);
    // With a share name as third argument the table must be limited to that share, so another
    // share's name may not appear.
    EXPECT_EQ(one.find("ETC$"), std::string::npos);
}

TEST_F(SevenMode, VolumeRawReserveCounters) {
    const char *req =
        "<perf-object-get-instances><objectname>volume</objectname><instances><instance>VOL1</instance></instances>"
        "<counters><counter>wv_fsinfo_blks_total</counter><counter>wv_fsinfo_blks_reserve</counter>"
        "<counter>wv_fsinfo_blks_snap_reserve_pct</counter><counter>unknown_counter</counter></counters>"
        "</perf-object-get-instances>";
    Reply r = ok(req);
    // The request says VOL1, but the match ignores case and the reply uses the model's spelling.
    EXPECT_EQ(r.text("instances/instance-data/name"), "vol1");
    // Four counters are requested and three come back: an unknown counter is left out without
    // failing the call, unlike an unknown object or instance, which the failure table shows as
    // errors.
    EXPECT_EQ(r.count("instances/instance-data/counters/*"), 3u);
    EXPECT_EQ(r.text("instances/instance-data/counters/*[1]/name"), "wv_fsinfo_blks_total");
    // The total is in 4096-byte blocks: 536870912000 / 4096 = 131072000. The positions [1] to [3]
    // rely on the counters coming back in the order requested.
    EXPECT_EQ(r.text("instances/instance-data/counters/*[1]/value"), std::to_string(536870912000ull / 4096));
    // Not derived from the percentage below: 5 percent of 131072000 blocks would be 6553600.
    EXPECT_EQ(r.text("instances/instance-data/counters/*[2]/value"), "262144");  // the model's own value
    EXPECT_EQ(r.text("instances/instance-data/counters/*[3]/value"), "5");
    // A fixed timestamp, so the reply must not take it from the running machine's clock.
    EXPECT_EQ(r.text("timestamp"), "1767873600");

    Reply all = ok("<perf-object-get-instances><objectname>volume</objectname></perf-object-get-instances>");
    // Without an instance filter there is one record for each volume in the model.
    EXPECT_EQ(all.count("instances/instance-data"), model["volumes"].size());
    EXPECT_EQ(ok("<perf-object-get-instances><objectname>fcp</objectname></perf-object-get-instances>")
                  .text("instances/instance-data/counters/*[name='fcp_ops']/value"),
              "9000");
}

TEST_F(SevenMode, SnmpPortalTableAndWalk) {
    EXPECT_EQ(ok("<snmp-get><object-id>.1.3.6.1.3.9999.1.4.1.1.2.1.2</object-id></snmp-get>").text("value"), "1001");
    // snmp-get needs an exact object, and this asks for a third row in the column walked below,
    // which has only two.
    EXPECT_EQ(call("<snmp-get><object-id>.1.3.6.1.3.9999.1.3.1.1.5.1.3</object-id></snmp-get>").errnum, 13040);
    EXPECT_EQ(ok("<snmp-get><object-id>.1.3.6.1.3.9999.1.5.7.1.0</object-id></snmp-get>").text("value"), "1");

    // Walk the portal-count column the way a table reader does.
    std::string base = ".1.3.6.1.3.9999.1.3.1.1.5.1", id = base;
    std::vector<std::string> values;
    for (int i = 0; i < 10; ++i) {
        Reply r = ok("<snmp-get-next><object-id>" + id + "</object-id></snmp-get-next>");
        std::string next = r.text("next-object-id");
        // The walk ends when the next object lies outside the column, or when the same identifier
        // comes back, which is how the end of all objects is reported. The limit of 10 steps
        // bounds the loop if neither happens.
        if (next.rfind(base, 0) != 0 || next == id) break;
        values.push_back(r.text("value"));
        id = next;
    }
    EXPECT_EQ(values, (std::vector<std::string>{"e0a", "e0b"}));
    // Past the last object the identifier asked for comes back.
    Reply end = ok("<snmp-get-next><object-id>.9</object-id></snmp-get-next>");
    EXPECT_EQ(end.text("next-object-id"), ".9");
}

// Only looks the names up in the handler table and calls none of them, so it needs no fixture or
// model. A name dropped or misspelt at registration shows up here by name.
TEST(SevenModeTable, AnswersEveryCatalogApiOfItsFamily) {
    const char *apis[] = {
        "aggr-list-info", "disk-list-info", "volume-list-info", "lun-list-info", "lun-stats-list-info",
        "igroup-list-info", "system-get-version", "system-get-info", "cf-status", "fcp-service-status",
        "iscsi-service-status", "nfs-status", "cifs-status", "aggr-get-filer-info", "volume-get-root-name",
        "volume-mount", "registry-get", "iscsi-node-get-name", "iscsi-interface-list-info", "lun-map-list-info",
        "qtree-list", "cifs-share-list-iter-start", "cifs-share-list-iter-next", "cifs-share-list-iter-end",
        "cifs-share-acl-list-iter-start", "cifs-share-acl-list-iter-next", "cifs-share-acl-list-iter-end",
        "system-cli", "nfs-exportfs-list-rules", "net-ifconfig-get", "fcp-node-get-name", "fcp-adapter-list-info",
        "iscsi-portal-list-info", "perf-object-get-instances", "snmp-get", "snmp-get-next", "replicor-get-status",
        "vunit-list-info", "volume-create", "volume-autosize-set", "volume-size", "snapshot-delete", "quota-off",
        "quota-on", "quota-status", "lun-get-space-reservation-info", "lun-get-serial-number",
        "lun-get-occupied-size", "snapshot-get-reserve", "snapshot-list-info"};
    const auto &table = vrexsim::sevenModeHandlers();
    for (const char *api : apis) EXPECT_EQ(table.count(api), 1u) << api;
}

}  // namespace
}  // namespace seventest

namespace seventest {
namespace {

// Large arrays are looked up through an index; it must follow the model when
// records are added or the whole list is replaced.
TEST_F(SevenMode, LookupsInLargeModelsFollowChanges) {
    auto volumes = [](const char *prefix) {
        json v = json::array();
        // 200 records make the list long enough to exercise the indexed lookup.
        for (int i = 0; i < 200; ++i)
            v.push_back({{"name", prefix + std::to_string(i)}, {"containing-aggregate", "aggr0"}, {"size-total", 1 << 30}});
        return v;
    };
    model["volumes"] = volumes("a");
    const std::string get = "<snapshot-get-reserve><volume>";
    const std::string end = "</volume></snapshot-get-reserve>";
    // The model holds a150, so the indexed lookup must ignore case as well.
    ok(get + "A150" + end);
    ok("<volume-create><containing-aggr-name>aggr0</containing-aggr-name><size>1g</size><volume>late</volume>"
       "</volume-create>");
    // The lookup above may already have built the index, so the volume added since then must be
    // found as well.
    ok(get + "late" + end);
    // The list is replaced directly in the model, with no call that could tell the handlers, so
    // the lookup has to notice the change itself. Old names must fail and b150, which sits at the
    // position a150 had, must be found.
    model["volumes"] = volumes("b");
    EXPECT_EQ(call(get + "a150" + end).errnum, 13040);
    EXPECT_EQ(call(get + "late" + end).errnum, 13040);
    ok(get + "b150" + end);
}

}  // namespace
}  // namespace seventest
