// A whole cluster-mode refresh against the sample: the per-system data, then
// the device tree level by level, with the get-iter requests the library
// builds and its paging.
#include <map>
#include <set>

#include "build_fixture.h"

namespace vrexsim::buildtest {
namespace {

// Runs the cluster-mode requests against one sample model and checks the answers against each
// other. Each test gets a fixture of its own, so a fresh Server is loaded before its first
// request. Requests go through need() where failure is an error, ask() where it may be expected,
// and listing() where the answer is paged. Names and uuids gathered from earlier listings are what
// later records are matched with, so the order of the steps inside a test matters.
class ClusterBuild : public SampleSystem {
protected:
    void SetUp() override { load("cluster-mode.json"); }

    // Paths are XPath below the record, so "volume-id-attributes/name" reaches a nested element.
    // Only presence is checked: an element without text passes. A lack is reported and the other
    // fields are still looked at.
    static void recordHas(pugi::xml_node r, std::initializer_list<const char *> fields) {
        for (const char *f : fields) EXPECT_TRUE(r.select_node(f)) << r.name() << " lacks " << f;
    }
};

// Shared by the full volume listing and the lookup of a single volume, so both ask for the same
// fields. The lookup appends its query after this block.
const char *kVolumeAttributes =
    "<desired-attributes><volume-attributes><volume-id-attributes><name/><containing-aggregate-name/>"
    "<instance-uuid/><junction-path/><type/></volume-id-attributes><volume-space-attributes><space-guarantee/>"
    "<size/><size-total/><size-used/><size-available/><percentage-snapshot-reserve/></volume-space-attributes>"
    "<volume-state-attributes><state/><is-vserver-root/><is-unrecoverable/></volume-state-attributes>"
    "<volume-mirror-attributes><is-data-protection-mirror/><is-load-sharing-mirror/><is-move-mirror/>"
    "<mirror-transfer-in-progress/></volume-mirror-attributes></volume-attributes></desired-attributes>";

TEST_F(ClusterBuild, PerSystemDataAnswersEveryQuery) {
    Answer v = need("<system-get-version/>", {"version"});
    // text() gives "<missing>" for an absent element, so a reply without is-clustered fails this
    // comparison as "TRUE" would.
    EXPECT_EQ(v.text("is-clustered"), "true") << "letter case counts";
    // Only the major number is held. parseVersion skips to the first digit and reads up to three
    // numbers: "X 8.3.1P2" would give 8, 3, 1.
    EXPECT_EQ(parseVersion(v.text("version"))[0], 8);

    need("<vserver-get/>", {"attributes/vserver-info/state", "attributes/vserver-info/uuid",
                            "attributes/vserver-info/vserver-name"});
    need("<fcp-node-get-name/>", {"node-name"});
    EXPECT_EQ(need("<fcp-service-status/>").text("is-available"), "true");
    EXPECT_EQ(need("<iscsi-service-status/>").text("is-available"), "true");
    // One record is enough here, so need() is used with max-records 1 and no tag is followed.
    // "*[1]" takes the first record whatever its element is called.
    need("<cifs-server-get-iter><desired-attributes><cifs-server-config><administrative-status/><auth-style/>"
         "<cifs-server/><domain-workgroup/></cifs-server-config></desired-attributes><max-records>1</max-records>"
         "</cifs-server-get-iter>",
         {"attributes-list/*[1]/administrative-status", "attributes-list/*[1]/cifs-server"});
    need("<cifs-options-get-iter><desired-attributes><cifs-options><is-smb2-enabled/><is-smb3-enabled/>"
         "</cifs-options></desired-attributes><max-records>1</max-records></cifs-options-get-iter>",
         {"attributes-list/*[1]/is-smb2-enabled", "attributes-list/*[1]/is-smb3-enabled"});
    EXPECT_EQ(need("<nfs-status/>").text("is-enabled"), "true");

    // The loop keeps the temporary Listing alive, and the Listing owns the documents its nodes
    // point into. Looping over listing(...).records instead would, before C++23, leave the nodes
    // without their documents.
    for (pugi::xml_node r : listing("net-interface-get-iter",
                                          "<desired-attributes><net-interface-info><address/><address-family/>"
                                          "<administrative-status/><interface-name/><netmask/><operational-status/>"
                                          "<data-protocols><_hasChild/></data-protocols><role/></net-interface-info>"
                                          "</desired-attributes>"))
        recordHas(r, {"interface-name", "address", "role"});
    for (pugi::xml_node r : listing("fcp-interface-get-iter",
                                          "<desired-attributes><fcp-interface-info><interface-name/><port-name/>"
                                          "<node-name/><relative-port-id/><port-address/></fcp-interface-info>"
                                          "</desired-attributes>"))
        recordHas(r, {"interface-name", "port-name", "port-address"});
    need("<iscsi-node-get-name/>", {"node-name"});
    auto iscsi = listing("iscsi-interface-get-iter",
                               "<desired-attributes><iscsi-interface-list-entry-info><tpgroup-tag/>"
                               "<is-interface-enabled/><ip-port/><interface-name/><ip-address/>"
                               "</iscsi-interface-list-entry-info></desired-attributes>");
    // Kept in a variable because it is read twice. At least one iSCSI interface is demanded before
    // the loop, which would pass over an empty listing without checking anything.
    ASSERT_FALSE(iscsi.empty());
    for (pugi::xml_node r : iscsi) recordHas(r, {"interface-name", "ip-address", "tpgroup-tag", "ip-port"});
}

TEST_F(ClusterBuild, DeviceTreeLevelsHoldTogether) {
    need("<iscsi-node-get-name/>");
    // Two checks are needed: the required path catches an absent element, for which text() would
    // return the non-empty "<missing>", and the next line catches an empty one.
    std::string root = need("<volume-get-root-name/>", {"volume"}).text("volume");
    EXPECT_FALSE(root.empty());

    // Volumes, as the cache keeps them: not the vserver's root.
    struct Vol {
        // The uuid ties snapshots to the volume, an empty junction means it is not mounted, the
        // type rules out volumes whose directories are not listed, and the state decides whether
        // that listing has to succeed.
        std::string uuid, junction, type, state;
    };
    std::map<std::string, Vol> vols;  // by name, exact
    // Maps the lower-case name to the real one, for the quota and LUN checks that disregard letter
    // case. Names differing only in case would share one entry here but keep two in vols.
    std::map<std::string, std::string> byLower;
    for (pugi::xml_node r : listing("volume-get-iter", kVolumeAttributes)) {
        recordHas(r, {"volume-id-attributes/name", "volume-id-attributes/instance-uuid",
                      "volume-state-attributes/state", "volume-space-attributes/size-total"});
        // Fields are checked before this skip, so the root volume's record must be complete too. A
        // record without the flag reads as empty text and is kept.
        if (std::string(r.select_node("volume-state-attributes/is-vserver-root").node().text().get()) == "true")
            continue;
        pugi::xml_node id = r.child("volume-id-attributes");
        // child_value() returns an empty string for a missing element, so an unmounted volume is
        // stored with an empty junction instead of failing.
        vols[id.child_value("name")] = {id.child_value("instance-uuid"), id.child_value("junction-path"),
                                        id.child_value("type"), r.select_node("volume-state-attributes/state").node().text().get()};
        byLower[lower(id.child_value("name"))] = id.child_value("name");
    }
    // Stops the test here, since the steps below match their records with vols or byLower and
    // would otherwise fail one after another for the same cause.
    ASSERT_FALSE(vols.empty());

    // Snapshots reach a volume by name or by its uuid.
    size_t placed = 0;
    for (pugi::xml_node r : listing("snapshot-get-iter",
                                          "<query><snapshot-info/></query><desired-attributes><snapshot-info><name/>"
                                          "<access-time/><busy/><cumulative-percentage-of-total-blocks/>"
                                          "<cumulative-percentage-of-used-blocks/><percentage-of-total-blocks/>"
                                          "<percentage-of-used-blocks/><cumulative-total/><dependency/>"
                                          "<volume-provenance-uuid/><volume/></snapshot-info></desired-attributes>")) {
        recordHas(r, {"name", "dependency", "volume"});
        // The name must match exactly; failing that, the snapshot's provenance uuid may equal a
        // volume's instance uuid. found adds 0 or 1, so a snapshot counts once even when both
        // match. Snapshots of the root volume may find no match, hence the demand for more than
        // zero instead of all.
        bool found = vols.count(r.child_value("volume"));
        for (const auto &[name, v] : vols) found |= v.uuid == r.child_value("volume-provenance-uuid");
        placed += found;
    }
    EXPECT_GT(placed, 0u);

    // Local file systems: one per directory of each volume that has a junction.
    std::vector<std::string> mountPaths;
    for (const auto &[name, v] : vols) {
        // Volumes of type dp and tmp, in any letter case, give no local file systems and are not
        // asked for their directories.
        if (lower(v.type) == "dp" || lower(v.type) == "tmp") continue;
        // ask() rather than need(), because a volume that is not online may refuse. Only the first
        // page of up to 1000 directories is read.
        Answer first = ask("<file-list-directory-iter><desired-attributes><file-info><name/><is-empty/></file-info>"
                           "</desired-attributes><path>/vol/" + name + "</path><query><file-info>"
                           "<file-type>directory</file-type><is-junction>false</is-junction></file-info></query>"
                           "<max-records>1000</max-records></file-list-directory-iter>");
        if (v.state == "online") {
            EXPECT_EQ(first.errnum, 0) << name << ": " << first.reason;
        }
        // Without a junction there is no path to mount under, so a volume that listed well still
        // adds nothing.
        if (first.errnum || v.junction.empty()) continue;
        for (auto n : first.all("attributes-list/*/name")) {
            std::string dir = n.node().text().get();
            // Names beginning with a dot are left out. A junction "/vnew" with a directory "d"
            // gives "/vnew/d", the form in which share paths are compared below.
            if (!dir.empty() && dir[0] != '.') mountPaths.push_back(v.junction + "/" + dir);
        }
    }
    EXPECT_FALSE(mountPaths.empty());

    // CIFS shares land under a local file system; access entries name a share.
    std::set<std::string> shares;
    size_t underFs = 0;
    for (pugi::xml_node r : listing("cifs-share-get-iter",
                                          "<desired-attributes><cifs-share><path/><share-name/><volume/></cifs-share>"
                                          "</desired-attributes>")) {
        recordHas(r, {"share-name", "path", "volume"});
        shares.insert(r.child_value("share-name"));
        std::string path = r.child_value("path");
        // A share belongs to a file system when its path is the same or goes on with a slash. For
        // "/v/dir1", "/v/dir1/x" counts but "/v/dir10" does not, which a bare prefix test would
        // let in. The index is in range because the prefix has matched by then.
        for (const std::string &m : mountPaths)
            underFs += path == m || (path.rfind(m, 0) == 0 && path[m.size()] == '/');
    }
    EXPECT_GT(underFs, 0u);
    size_t acl = 0;
    for (pugi::xml_node r : listing("cifs-share-access-control-get-iter",
                                          "<desired-attributes><cifs-share-access-control><share/><permission/>"
                                          "<user-or-group/></cifs-share-access-control></desired-attributes>")) {
        recordHas(r, {"share", "permission", "user-or-group"});
        // Share names are compared letter for letter, so the share listing has to be complete
        // before the access entries are read.
        acl += shares.count(r.child_value("share"));
    }
    EXPECT_GT(acl, 0u);

    // Quotas are switched off and on for every volume with rules, then reported.
    std::vector<std::string> withRules;
    for (pugi::xml_node r : listing("quota-list-entries-iter",
                                          "<desired-attributes><quota-entry><volume/></quota-entry>"
                                          "</desired-attributes>")) {
        recordHas(r, {"volume"});
        // Drops only repeats that follow each other: rules for a, a, b, a give a, b, a, and a is
        // then switched twice. The test for empty comes first because back() needs an element.
        if (withRules.empty() || withRules.back() != r.child_value("volume")) withRules.push_back(r.child_value("volume"));
    }
    for (const std::string &name : withRules) {
        // Rules may name a volume that was not kept, such as the root, and those are passed over.
        if (!vols.count(name)) continue;
        // switchQuotas() sends off, then on, and asks for the status up to 30 times, so a false
        // result means that "on" was never seen.
        EXPECT_TRUE(switchQuotas(name)) << name << " never came on";
    }
    size_t quotas = 0;
    for (pugi::xml_node r : listing("quota-report-iter", "")) {
        recordHas(r, {"quota-target", "volume", "tree", "disk-limit", "disk-used", "file-limit", "files-used",
                      "quota-type", "soft-disk-limit", "soft-file-limit"});
        // Stricter than the counts elsewhere: each reported quota has to name a kept volume,
        // though letter case may differ.
        EXPECT_TRUE(byLower.count(lower(r.child_value("volume")))) << r.child_value("volume");
        ++quotas;
    }
    EXPECT_GT(quotas, 0u);

    // LUNs sit in cached volumes; maps name groups letter for letter.
    size_t luns = 0;
    for (pugi::xml_node r : listing("lun-get-iter",
                                          "<desired-attributes><lun-info><path/><backing-snapshot/><block-size/>"
                                          "<serial-number/><mapped/><online/><read-only/><size/><size-used/>"
                                          "<is-space-reservation-enabled/><uuid/></lun-info></desired-attributes>")) {
        recordHas(r, {"path", "serial-number", "uuid"});
        std::string path = r.child_value("path");
        // Must hold before the path is cut: substr(5) throws on a path shorter than five
        // characters.
        ASSERT_EQ(path.rfind("/vol/", 0), 0u) << path;
        // Takes the part between "/vol/" and the next slash. In "/vol/vol1/lun0" that slash is at
        // 9, so 9 - 5 = 4 characters from position 5 give "vol1".
        luns += byLower.count(lower(path.substr(5, path.find('/', 5) - 5)));
    }
    EXPECT_GT(luns, 0u);
    std::set<std::string> groups;
    for (pugi::xml_node r : listing("igroup-get-iter",
                                          "<desired-attributes><initiator-group-info><initiator-group-alua-enabled/>"
                                          "<initiator-group-name/><initiator-group-os-type/><initiator-group-type/>"
                                          "<initiator-group-uuid/><initiators><_haschild/></initiators>"
                                          "<initiator-info/></initiator-group-info></desired-attributes>")) {
        // The initiators element is required even for a group that has none; the loop below then
        // simply has nothing to check.
        recordHas(r, {"initiator-group-name", "initiator-group-os-type", "initiator-group-type",
                      "initiator-group-uuid", "initiators"});
        for (pugi::xml_node i : r.child("initiators").children()) recordHas(i, {"initiator-name"});
        groups.insert(r.child_value("initiator-group-name"));
    }
    size_t maps = 0;
    for (pugi::xml_node r : listing("lun-map-get-iter",
                                          "<desired-attributes><lun-map-info><lun-id/><path/><initiator-group/>"
                                          "</lun-map-info></desired-attributes>")) {
        recordHas(r, {"path", "lun-id", "initiator-group"});
        maps += groups.count(r.child_value("initiator-group"));
    }
    EXPECT_GT(maps, 0u);
}

}  // namespace
}  // namespace vrexsim::buildtest

namespace vrexsim::buildtest {
namespace {

// This test changes its system as it goes: the volume is created, mounted and resized in that
// order, and each re-read depends on the steps before it.
TEST_F(ClusterBuild, EveryUpdateAndChangeFindsItsObjects) {
    // Returns the whole Listing, not a record, so the nodes stay valid as long as the caller keeps
    // it. The filter is the exact volume name.
    auto volume = [&](const std::string &name) {
        return listing("volume-get-iter", std::string(kVolumeAttributes) +
                                              "<query><volume-attributes><volume-id-attributes><name>" + name +
                                              "</name></volume-id-attributes></volume-attributes></query>");
    };

    // createFlexibleVolume, populateJunction and a resize, each seen by the re-read.
    need("<volume-create><containing-aggr-name>aggr1</containing-aggr-name><size>102k</size><volume>vnew</volume>"
         "<space-reserve>none</space-reserve></volume-create>");
    need("<volume-autosize-set><volume>vnew</volume><is-enabled>true</is-enabled></volume-autosize-set>");
    Listing created = volume("vnew");
    // Exactly one record shows that the name query filtered the list, and it guards the records[0]
    // below.
    ASSERT_EQ(created.records.size(), 1u);
    // A new volume has no junction yet, and the element must be absent, not merely empty.
    EXPECT_FALSE(created.records[0].select_node("volume-id-attributes/junction-path"));
    need("<volume-mount><volume-name>vnew</volume-name><junction-path>/vnew</junction-path></volume-mount>");
    need("<volume-size><new-size>201g</new-size><volume>vnew</volume></volume-size>");
    Listing v = volume("vnew");
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(std::string(v.records[0].select_node("volume-id-attributes/junction-path").node().text().get()), "/vnew");
    // 201g is 201 * 2^30 = 215822106624 bytes. The reported size may be larger but not smaller,
    // and the original 102k would fail.
    EXPECT_GE(std::stoull(v.records[0].select_node("volume-space-attributes/size").node().text().get()), 201ull << 30);
    // Its (empty) root directory lists, so the cache can add it.
    need("<file-list-directory-iter><desired-attributes><file-info><name/><is-empty/></file-info></desired-attributes>"
         "<path>/vol/vnew</path><query><file-info><file-type>directory</file-type><is-junction>false</is-junction>"
         "</file-info></query><max-records>1000</max-records></file-list-directory-iter>");

    // One of each kind of object, asked by the name the update has.
    auto one = [&](const char *api, const std::string &children, const char *field, const std::string &want) {
        Listing l = listing(api, children);
        ASSERT_EQ(l.records.size(), 1u) << api << " " << want;
        EXPECT_EQ(std::string(l.records[0].child_value(field)), want) << api;
    };
    one("lun-get-iter", "<query><lun-info><path>/vol/vol1/lun0</path></lun-info></query>", "path", "/vol/vol1/lun0");
    one("igroup-get-iter",
        "<query><initiator-group-info><initiator-group-name>ig_win</initiator-group-name></initiator-group-info>"
        "</query>",
        "initiator-group-name", "ig_win");
    one("file-list-directory-iter",
        "<desired-attributes><file-info><name/><is-empty/></file-info></desired-attributes><path>/vol/vol1</path>"
        "<query><file-info><name>dir1</name><file-type>directory</file-type><is-junction>false</is-junction>"
        "</file-info></query>",
        "name", "dir1");
    one("cifs-share-get-iter",
        "<query><cifs-share><share-name>share1</share-name></cifs-share></query><desired-attributes><cifs-share>"
        "<path/><share-name/><volume/></cifs-share></desired-attributes>",
        "share-name", "share1");
    // The query has to narrow the entries to one share; if it were ignored, entries of other
    // shares would show up here.
    for (pugi::xml_node r : listing("cifs-share-access-control-get-iter",
                                    "<desired-attributes><cifs-share-access-control><share/><permission/>"
                                    "<user-or-group/></cifs-share-access-control></desired-attributes><query>"
                                    "<cifs-share-access-control><share>share2</share></cifs-share-access-control>"
                                    "</query>"))
        EXPECT_EQ(std::string(r.child_value("share")), "share2");
    // Here the narrowing is by path instead of a query, and the report may hold several quotas of
    // that volume.
    for (pugi::xml_node r : listing("quota-report-iter", "<path>/vol/vol1</path>"))
        EXPECT_EQ(std::string(r.child_value("volume")), "vol1");

    // The aggregate bundle is fetched in every mode.
    Answer a = named("aggr-list-info", "aggregate", "AGGR1", "aggregates", "aggr-info", "name",
                     "<verbose>true</verbose>");
    // As with the aggregate above, the name is asked for in upper case and compared without regard
    // to case, so a reply spelling it "0a.03" passes.
    named("disk-list-info", "disk", "0A.03", "disk-details", "disk-detail-info", "name");
    // Each aggregate needs at least one disk name reached through its plexes and raid groups; one
    // match along the path is enough. eachHas() also fails when there are no records at all.
    eachHas(a, "aggregates/*", {"uuid", "name", "raid-status", "mirror-status", "plexes/*/raid-groups/*/disks/*/name"});
    // Without a disk parameter the same request lists the disks, and every record returned is
    // checked.
    eachHas(need("<disk-list-info/>"), "disk-details/*", {"name", "raid-state"});

    // A snapshot goes; the quota switch comes back on.
    need("<snapshot-delete><volume>vol1</volume><snapshot>hourly.0</snapshot></snapshot-delete>");
    EXPECT_TRUE(switchQuotas("vol2"));
}

}  // namespace
}  // namespace vrexsim::buildtest
