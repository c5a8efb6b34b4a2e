// A whole 7-Mode refresh against the sample: the per-system data, then the
// device tree's bundle, per-object calls and shares, in the library's order.
#include <map>
#include <set>

#include "build_fixture.h"

namespace vrexsim::buildtest {
namespace {

class SevenBuild : public SampleSystem {
protected:
    // Runs before each test on a new fixture object, so every test starts by loading the sample
    // again.
    void SetUp() override { load("seven-mode.json"); }
};

// Used both by the query for all volumes and by the one for a single volume, so the two ask for
// the same counters.
const char *kRawReserveCounters =
    "<counters><counter>wv_fsinfo_blks_total</counter><counter>wv_fsinfo_blks_reserve</counter>"
    "<counter>wv_fsinfo_blks_used</counter><counter>wv_fsinfo_blks_used_by_plane0</counter>"
    "<counter>wv_fsinfo_blks_blks_rsrv_holes</counter><counter>wv_fsinfo_blks_blks_rsrv_overwrite</counter>"
    "<counter>wv_fsinfo_blks_overwrite_slider_pct</counter><counter>wvblk_snap_reserve</counter>"
    "<counter>wv_fsinfo_blks_snap_reserve_pct</counter></counters>";

TEST_F(SevenBuild, PerSystemDataAnswersEveryQuery) {
    Answer v = need("<system-get-version/>", {"version"});
    // Only the value true is rejected, so the exact wording of a negative answer does not matter.
    EXPECT_NE(v.text("is-clustered"), "true") << "a 7-Mode sample must get the 7-Mode forms";
    auto [major, minor, third] = parseVersion(v.text("version"));
    EXPECT_EQ(major, 8);
    EXPECT_GE(minor, 1);
    (void)third;

    need("<system-get-info/>", {"system-info/system-model", "system-info/system-id", "system-info/system-name"});
    need("<fcp-node-get-name/>", {"node-name"});
    EXPECT_EQ(need("<fcp-service-status/>").text("is-available"), "true");
    EXPECT_EQ(need("<iscsi-service-status/>").text("is-available"), "true");
    EXPECT_EQ(need("<cifs-status/>").text("status"), "started");
    EXPECT_EQ(need("<nfs-status/>").text("is-enabled"), "true");
    need("<cf-status/>", {"is-enabled", "state"});
    // File-system status and battery below the maker's arc.
    EXPECT_EQ(need("<snmp-get><object-id>.1.3.6.1.3.9999.1.5.7.1.0</object-id></snmp-get>").text("value").substr(0, 1),
              "1");
    // Only the low 16 bits must be nonzero: 65537 passes, while 65536 fails because its low half
    // is 0. Text that is no number reads as 0 and fails too.
    EXPECT_NE(std::atoi(need("<snmp-get><object-id>.1.3.6.1.3.9999.1.2.5.1.0</object-id></snmp-get>")
                            .text("value")
                            .c_str()) & 0xffff,
              0);
    Answer spares = need("<disk-list-info/>", {"disk-details"});
    // At least one disk must be a spare; the others may have any state.
    EXPECT_TRUE(spares.has("disk-details/*[raid-state='spare']"));
    eachHas(need("<net-ifconfig-get/>"), "interface-config-info/*", {"interface-name"});
    eachHas(need("<fcp-adapter-list-info><verbose>true</verbose></fcp-adapter-list-info>"),
            "fcp-config-adapters/*", {"adapter", "port-name"});

    need("<iscsi-node-get-name/>", {"node-name"});
    Answer portals = need("<iscsi-portal-list-info/>");
    eachHas(portals, "iscsi-portal-list-entries/*", {"interface-name", "tpgroup-tag"});
    // The portal count: consecutive indexes that have a value; then each
    // index's group tag must be one of the portals'.
    size_t count = 0;
    // Uses ask because an error is the expected end. With two portals, indexes 1 and 2 answer,
    // index 3 fails and count stays 2.
    while (ask("<snmp-get><object-id>.1.3.6.1.3.9999.1.3.1.1.5.1." + std::to_string(count + 1) +
               "</object-id></snmp-get>")
               .errnum == 0)
        ++count;
    // A gap in the indexes would stop the count early and show up here as a mismatch.
    EXPECT_EQ(count, portals.all("iscsi-portal-list-entries/*").size());
    // The indexes start at 1, as in the loop above. The tag is compared as text inside the XPath,
    // so both sources must write it alike.
    for (size_t i = 1; i <= count; ++i) {
        std::string tag =
            need("<snmp-get><object-id>.1.3.6.1.3.9999.1.4.1.1.2.1." + std::to_string(i) + "</object-id></snmp-get>")
                .text("value");
        EXPECT_TRUE(portals.has("iscsi-portal-list-entries/*[tpgroup-tag='" + tag + "']")) << i;
    }

    Answer raid = need("<aggr-get-filer-info/>", {"raidgroup-size"});
    // Each of the three types needs its own entry with a maximum size; one shared entry would not
    // do.
    for (const char *t : {"raid0", "raid4", "raid_dp"})
        EXPECT_TRUE(raid.has(std::string("raidgroup-size/*[raidtype='") + t + "']/maximum-size")) << t;
}

TEST_F(SevenBuild, DeviceTreeBundleHoldsTogether) {
    // Aggregates with the layout the tree is built from.
    Answer aggrs = need("<aggr-list-info><verbose>true</verbose></aggr-list-info>", {"aggregates"});
    eachHas(aggrs, "aggregates/*", {"uuid", "name", "raid-status", "mirror-status", "plexes"});
    eachHas(aggrs, "aggregates/*/plexes/*", {"name", "raid-groups"});
    eachHas(aggrs, "aggregates/*/plexes/*/raid-groups/*", {"name", "disks"});
    eachHas(aggrs, "aggregates/*/plexes/*/raid-groups/*/disks/*", {"name"});
    // Aggregate and disk names are lower-cased on both sides before comparing, so a difference in
    // case alone is no failure.
    std::set<std::string> aggrNames;
    for (auto n : aggrs.all("aggregates/*/name")) aggrNames.insert(lower(n.node().text().get()));

    Answer disks = need("<disk-list-info/>", {"disk-details"});
    eachHas(disks, "disk-details/*", {"name", "raid-state"});
    std::set<std::string> diskNames;
    for (auto n : disks.all("disk-details/*/name")) diskNames.insert(lower(n.node().text().get()));
    // Every disk inside a RAID group must also appear in the disk list, or the tree would refer to
    // a disk it has no details for.
    for (auto n : aggrs.all("aggregates/*/plexes/*/raid-groups/*/disks/*/name"))
        EXPECT_TRUE(diskNames.count(lower(n.node().text().get()))) << n.node().text().get();

    std::string root = need("<volume-get-root-name/>", {"volume"}).text("volume");
    Answer vols = need("<volume-list-info/>", {"volumes"});
    eachHas(vols, "volumes/*", {"name"});
    std::set<std::string> volNames;  // exact: LUN paths must match letter for letter
    bool rootListed = false;
    for (auto n : vols.all("volumes/*")) {
        std::string name = n.node().child_value("name");
        volNames.insert(name);
        // Or-ing keeps an earlier match, so the root volume may stand anywhere in the list.
        rootListed |= lower(name) == lower(root);
        // A volume without a containing-aggregate element is looked up under its own name, so a
        // volume vol0 of that kind needs an aggregate called vol0.
        pugi::xml_node aggr = n.node().child("containing-aggregate");
        EXPECT_TRUE(aggrNames.count(lower(aggr ? aggr.text().get() : name))) << name << " has no aggregate";
        // The per-volume run: 113 would fail the build, 13040 would drop the volume.
        for (const char *api : {"snapshot-get-reserve", "snapshot-list-info"}) {
            // ask rather than need: errors other than the two named above are accepted, so they
            // must not fail the test.
            Answer a = ask(std::string("<") + api + "><volume>" + name + "</volume></" + api + ">");
            EXPECT_NE(a.errnum, 113) << api << " " << name;
            EXPECT_NE(a.errnum, 13040) << api << " " << name;
            // Snapshot entries are checked only when the call succeeded and listed some, since a
            // volume may have no snapshots.
            if (a.errnum == 0 && std::string(api) == "snapshot-list-info" && a.has("snapshots/*"))
                eachHas(a, "snapshots/*", {"name", "dependency"});
        }
    }
    // Without this check, a root name that matches no listed volume would go unnoticed.
    EXPECT_TRUE(rootListed) << root;

    // One raw-reserve query for all volumes (the sample is not 8.2).
    Answer v = need("<system-get-version/>");
    auto ver = parseVersion(v.text("version"));
    // Stops the test for a version such as 8.2.1 without clustering, because the single query
    // below would not be the right form; 8.1 or 8.3 passes.
    ASSERT_FALSE(ver[0] == 8 && ver[1] == 2 && v.text("is-clustered") != "true");
    // The std::string on the left is needed, since two char pointers cannot be added.
    Answer perf = need(std::string("<perf-object-get-instances><objectname>volume</objectname>") +
                           kRawReserveCounters + "</perf-object-get-instances>",
                       {"instances"});
    eachHas(perf, "instances/instance-data", {"name", "counters"});
    // Each listed volume needs its own instance with the total-blocks counter. The name goes into
    // a quoted XPath literal, so it must not contain a single quote.
    for (const std::string &name : volNames)
        EXPECT_TRUE(perf.has("instances/instance-data[name='" + name + "']/counters/*[name='wv_fsinfo_blks_total']"))
            << name;

    Answer luns = need("<lun-list-info/>", {"luns"});
    eachHas(luns, "luns/*", {"path", "uuid"});
    Answer stats = need("<lun-stats-list-info/>", {"lun-stats"});
    // The first LUN decides for all of them. If it lacks any of the three fields, details is false
    // and every LUN is asked about them separately below.
    bool details = luns.has("luns/*[1]/serial-number") && luns.has("luns/*[1]/size-used") &&
                   luns.has("luns/*[1]/is-space-reservation-enabled");
    std::vector<std::string> paths;
    for (auto n : luns.all("luns/*/path")) paths.push_back(n.node().text().get());
    for (const std::string &path : paths) {
        // Fatal, because the substring below counts on the five-character prefix.
        ASSERT_EQ(path.rfind("/vol/", 0), 0u) << path;
        // In /vol/vol1/lun1 the next slash is at 9, so the volume is the 4 characters from 5,
        // vol1. The lookup is case-sensitive.
        EXPECT_TRUE(volNames.count(path.substr(5, path.find('/', 5) - 5))) << path << " is in no volume";
        EXPECT_TRUE(stats.has("lun-stats/*[path='" + path + "']/block-size")) << path;
        if (!details) {
            // Asked without need so that the failure message can name the path and the reason.
            Answer space = ask("<lun-get-space-reservation-info><path>" + path + "</path></lun-get-space-reservation-info>");
            EXPECT_EQ(space.errnum, 0) << path << " would be dropped: " << space.reason;
            need("<lun-get-serial-number><path>" + path + "</path></lun-get-serial-number>", {"serial-number"});
            need("<lun-get-occupied-size><path>" + path + "</path></lun-get-occupied-size>", {"occupied-size"});
        }
    }

    Answer groups = need("<igroup-list-info/>", {"initiator-groups"});
    eachHas(groups, "initiator-groups/*",
            {"initiator-group-name", "initiators", "initiator-group-os-type", "initiator-group-type",
             "initiator-group-alua-enabled"});
    std::set<std::string> groupNames;
    for (auto n : groups.all("initiator-groups/*/initiator-group-name")) groupNames.insert(n.node().text().get());
    size_t maps = 0;
    for (const std::string &path : paths) {
        // Asked per LUN, and a LUN may have no mapping; the total is what counts after the loop.
        Answer m = need("<lun-map-list-info><path>" + path + "</path></lun-map-list-info>", {"initiator-groups"});
        for (auto g : m.all("initiator-groups/*")) {
            ++maps;
            EXPECT_TRUE(groupNames.count(g.node().child_value("initiator-group-name"))) << path;
            // Tests that the element is there, not its value, so LUN id 0 is accepted.
            EXPECT_TRUE(g.node().child("lun-id")) << path;
        }
    }
    // If no LUN were mapped, the checks in the inner loop would never have run and would seem to
    // pass.
    EXPECT_GT(maps, 0u);
    for (const std::string &g : groupNames) {
        // A group may have no such registry entry, so an error is accepted; a successful answer
        // must carry the value.
        Answer r = ask("<registry-get><registry-key>state.igroup.elementname." + g + "</registry-key></registry-get>");
        if (r.errnum == 0) {
            EXPECT_TRUE(r.has("registry-value")) << g;
        }
    }

    need("<iscsi-node-get-name/>", {"node-name"});
    ASSERT_EQ(need("<iscsi-service-status/>").text("is-available"), "true");
    // The enabled flag is looked for inside the interface entries, so an empty list is not enough.
    need("<iscsi-interface-list-info/>", {"iscsi-interface-list-entries/*/is-interface-enabled"});
}

// Shares, their access lists and the NFS exports, paged and ended as the
// library pages them; every path lies in a volume the tree has.
TEST_F(SevenBuild, SharesPageAndBelongToVolumes) {
    std::set<std::string> volNames;
    Answer vols = need("<volume-list-info/>");
    for (auto n : vols.all("volumes/*/name")) volNames.insert(n.node().text().get());
    std::string root = need("<volume-get-root-name/>").text("volume");
    // Maps a path to the volume that holds it: /vol/vol1/eng and /vol/vol1 both give vol1, while a
    // path outside /vol/, such as /etc, belongs to the root volume.
    auto volumeOf = [&](const std::string &path) {
        if (path.rfind("/vol/", 0) != 0) return root;
        return path.substr(5, path.find('/', 5) == std::string::npos ? std::string::npos : path.find('/', 5) - 5);
    };

    // Runs one iteration from start to end: the start call returns a tag, each next call passes it
    // back, and the end call closes it. The prefix supplies all three call names, and each
    // receives every matching node in every page.
    auto iterate = [&](const std::string &prefix, const char *list, const std::function<void(pugi::xml_node)> &each) {
        std::string tag = need("<" + prefix + "start/>", {"tag"}).text("tag");
        int pages = 0;
        for (;; ++pages) {
            // Bounds a server that never ends the iteration. The assertion returns from this
            // lambda only, so the end call is skipped and the test carries on with its next step.
            ASSERT_LT(pages, 50) << prefix << " never reached records 0";
            Answer page = need("<" + prefix + "next><tag>" + tag + "</tag><maximum>1000</maximum></" + prefix + "next>",
                               {"records"});
            // The page is handled before its record count is looked at, so the loop ends only
            // after a page that reports 0. A short page is not taken as the last one.
            for (auto r : page.all(list)) each(r.node());
            if (std::atoi(page.text("records").c_str()) == 0) break;
        }
        need("<" + prefix + "end><tag>" + tag + "</tag></" + prefix + "end>");
    };

    std::set<std::string> shares;
    iterate("cifs-share-list-iter-", "cifs-shares/*", [&](pugi::xml_node s) {
        // Leaves this callback only; the iteration goes on with the next share.
        ASSERT_TRUE(s.child("share-name"));
        shares.insert(s.child_value("share-name"));
        // A share without a mount point is still collected by name, but there is no path to check.
        if (s.child("mount-point")) {
            EXPECT_TRUE(volNames.count(volumeOf(s.child_value("mount-point")))) << s.child_value("mount-point");
        }
    });
    EXPECT_FALSE(shares.empty());

    size_t entries = 0;
    // Needs the set of shares filled by the iteration above, so the order of the two matters.
    iterate("cifs-share-acl-list-iter-", "cifs-share-acls/*", [&](pugi::xml_node a) {
        // Access lists without user entries are passed over, and so are entries without a user
        // name further down.
        if (!a.child("user-acl-info")) return;
        EXPECT_TRUE(shares.count(a.child_value("share-name"))) << a.child_value("share-name");
        for (pugi::xml_node e : a.child("user-acl-info").children()) {
            if (!e.child("user-name")) continue;
            ++entries;
            EXPECT_TRUE(e.child("access-rights")) << a.child_value("share-name");
            // A colon in the user name fails the test, wherever it stands.
            EXPECT_EQ(std::string(e.child_value("user-name")).find(':'), std::string::npos);
        }
    });
    // Because so much is skipped, this makes sure that at least one user entry was really checked.
    EXPECT_GT(entries, 0u);

    Answer nfs = need("<nfs-exportfs-list-rules/>");
    // Exports are held to the same rule as shares: a pathname outside /vol/ counts as lying in the
    // root volume.
    for (auto p : nfs.all("rules/*/pathname"))
        EXPECT_TRUE(volNames.count(volumeOf(p.node().text().get()))) << p.node().text().get();
}

}  // namespace
}  // namespace vrexsim::buildtest

namespace vrexsim::buildtest {
namespace {

// The volume bundle that every volume and LUN update re-reads.
struct SevenUpdates : SevenBuild {
    // Repeats for one volume the reads that the bundle test makes for all: root name, volume,
    // snapshots, aggregate, version and raw counters. It only reads, so it can be run after any
    // change.
    void volumeBundle(const std::string &volume) {
        need("<volume-get-root-name/>", {"volume"});
        Answer v = named("volume-list-info", "volume", volume, "volumes", "volume-info", "name");
        need("<snapshot-get-reserve><volume>" + volume + "</volume></snapshot-get-reserve>", {"percent-reserved"});
        need("<snapshot-list-info><volume>" + volume + "</volume></snapshot-list-info>", {"snapshots"});
        // Falls back to the volume's own name when no aggregate is given, as the bundle test does.
        pugi::xml_node aggr = v.results.select_node("volumes/volume-info/containing-aggregate").node();
        named("aggr-list-info", "aggregate", aggr ? aggr.text().get() : volume, "aggregates", "aggr-info", "name",
              "<verbose>true</verbose>");
        need("<system-get-version/>");
        // The instances element narrows the query to this volume, while the counters stay the same
        // as in the query for all.
        Answer p = need("<perf-object-get-instances><objectname>volume</objectname><instances><instance>" + volume +
                        "</instance></instances>" + kRawReserveCounters + "</perf-object-get-instances>");
        // Compared without regard to case, and only the first instance is looked at.
        EXPECT_EQ(lower(p.text("instances/instance-data[1]/name")), lower(volume));
    }
};

TEST_F(SevenUpdates, EveryUpdateAndChangeFindsItsObjects) {
    // A new volume, as createFlexibleVolume makes it and adds it to the cache.
    need("<volume-create><containing-aggr-name>aggr1</containing-aggr-name><size>102k</size><volume>vnew</volume>"
         "<space-reserve>none</space-reserve></volume-create>");
    // The volume exists only since the call above, so every read in the bundle has to see a change
    // made at run time and not just the loaded sample.
    volumeBundle("vnew");
    need("<volume-autosize-set><volume>vnew</volume><is-enabled>true</is-enabled></volume-autosize-set>");
    // Resizing re-reads it with the new size.
    need("<volume-size><new-size>201g</new-size><volume>vnew</volume></volume-size>");
    // 201ull << 30 is 215822106624 bytes. The shift needs the wide type, as it would overflow an
    // int, and the comparison allows a size rounded up.
    EXPECT_GE(std::stoull(named("volume-list-info", "volume", "vnew", "volumes", "volume-info", "name")
                              .text("volumes/volume-info/size-total")),
              201ull << 30);
    // The same reads on a volume from the sample, after another one was added and resized.
    volumeBundle("vol1");

    // A LUN by path, with its statistics and the per-LUN details.
    const std::string lun = "/vol/vol1/lun1";
    Answer l = named("lun-list-info", "path", lun, "luns", "lun-info", "path");
    named("lun-stats-list-info", "path", lun, "lun-stats", "lun-stats-info", "path");
    // The serial number alone decides here; without it the three separate calls must all answer.
    if (!l.has("luns/lun-info/serial-number")) {
        need("<lun-get-space-reservation-info><path>" + lun + "</path></lun-get-space-reservation-info>", {"is-enabled"});
        need("<lun-get-serial-number><path>" + lun + "</path></lun-get-serial-number>", {"serial-number"});
        need("<lun-get-occupied-size><path>" + lun + "</path></lun-get-occupied-size>", {"occupied-size"});
    }

    // An aggregate with all disks; then each of its disks by name.
    Answer a = named("aggr-list-info", "aggregate", "AGGR0", "aggregates", "aggr-info", "name", "<verbose>true</verbose>");
    need("<disk-list-info/>", {"disk-details"});
    // The names come from the aggregate's own answer, so each disk it mentions must also be found
    // when asked for singly.
    for (auto d : a.all("aggregates/aggr-info/plexes/*/raid-groups/*/disks/*/name"))
        named("disk-list-info", "disk", d.node().text().get(), "disk-details", "disk-detail-info", "name");

    // A group and its display name.
    named("igroup-list-info", "initiator-group-name", "ig_win", "initiator-groups", "initiator-group-info",
          "initiator-group-name");
    // Unlike the bundle test, which accepts groups without this entry, the value is required for
    // this group.
    need("<registry-get><registry-key>state.igroup.elementname.ig_win</registry-key></registry-get>",
         {"registry-value"});

    // One share: its iteration holds only that share, the exports none.
    std::string tag = need("<cifs-share-list-iter-start><share-name>eng</share-name></cifs-share-list-iter-start>",
                           {"tag"})
                          .text("tag");
    // A single page is enough here, as only one share is expected; the tag is still closed with
    // the end call below.
    Answer page = need("<cifs-share-list-iter-next><tag>" + tag + "</tag><maximum>1000</maximum>"
                       "</cifs-share-list-iter-next>");
    EXPECT_EQ(page.text("cifs-shares/*[1]/share-name"), "eng");
    // Checked besides the name, since a server that ignored the filter could still list eng first.
    EXPECT_EQ(page.all("cifs-shares/*").size(), 1u);
    need("<cifs-share-list-iter-end><tag>" + tag + "</tag></cifs-share-list-iter-end>");
    // The share's name is used as a pathname here, and no export may match it; a server that
    // ignored the filter would return rules.
    EXPECT_FALSE(need("<nfs-exportfs-list-rules><pathname>eng</pathname></nfs-exportfs-list-rules>").has("rules/*"));

    // A mapped clone's backing snapshot can go; the quota switch comes back on.
    std::string backing = named("lun-list-info", "path", "/vol/vol1/clone0", "luns", "lun-info", "path")
                              .text("luns/lun-info/backing-snapshot");
    // Fatal, because the next line cuts at a fixed offset: the prefix is exactly 20 characters
    // long.
    ASSERT_EQ(backing.rfind("/vol/vol1/.snapshot/", 0), 0u) << backing;
    // For /vol/vol1/.snapshot/snap1/clone0 the next slash is at 25, so this takes the 5 characters
    // from 20, snap1.
    std::string snap = backing.substr(20, backing.find('/', 20) - 20);
    need("<snapshot-delete><volume>vol1</volume><snapshot>" + snap + "</snapshot></snapshot-delete>");
    // Runs last, on a volume that no earlier step of this test touches.
    EXPECT_TRUE(switchQuotas("volq"));
}

}  // namespace
}  // namespace vrexsim::buildtest
