// 7-Mode list fetches and the reply shapes the library reads.
#include "seven_fixture.h"

namespace seventest {
namespace {

// Checks list and status replies against the sample model, mostly from tables. Each ListCase row
// becomes a test of its own that fetches the whole list, one object by name and an unknown name.
// The ShapeCase rows run in a single test, each comparing one XPath in a reply with an expected
// text. The remaining tests cover parts of a reply that depend on a request flag or a model
// option, and white space in values.
struct ListCase {
    // nameParam is the request child that picks one object. array and element form the reply path,
    // nameTag is the child that holds the object's name, and collection is the model's array whose
    // size the full list must match.
    const char *api, *nameParam, *array, *element, *nameTag, *collection, *key, *wanted;
};
// How the test lists name the case, instead of a dump of its bytes.
void PrintTo(const ListCase &c, std::ostream *os) { *os << c.api; }

// AGGR1, Vol1 and LUN1 differ in case from the aggr1, vol1 and lun1 in the shape table, so these
// rows fail if a handler compares names exactly. The two LUN rows share one collection: the
// statistics list must have as many entries as the LUN list.
const ListCase kLists[] = {
    {"aggr-list-info", "aggregate", "aggregates", "aggr-info", "name", "aggregates", "name", "AGGR1"},
    {"disk-list-info", "disk", "disk-details", "disk-detail-info", "name", "disks", "name", "0a.28"},
    {"volume-list-info", "volume", "volumes", "volume-info", "name", "volumes", "name", "Vol1"},
    {"lun-list-info", "path", "luns", "lun-info", "path", "luns", "path", "/vol/vol1/lun1"},
    {"lun-stats-list-info", "path", "lun-stats", "lun-stats-info", "path", "luns", "path", "/vol/vol1/LUN1"},
    {"igroup-list-info", "initiator-group-name", "initiator-groups", "initiator-group-info", "initiator-group-name",
     "igroups", "initiator-group-name", "ig_esx"},
    {"vunit-list-info", "vunit", "vunits", "vunit-info", "name", "vunits", "name", "vunit_eng"},
};

// The fixture is built anew for each row, so rows share no model.
class ListFetch : public SevenMode, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListFetch, AllNamedAndUnknown) {
    const ListCase &c = GetParam();
    std::string open = std::string("<") + c.api + ">", close = std::string("</") + c.api + ">";
    // The name goes into the XML unescaped, so a wanted value must not contain characters such as
    // & or <.
    auto named = [&](const std::string &name) {
        return open + "<" + c.nameParam + ">" + name + "</" + c.nameParam + ">" + close;
    };
    // For the first row this gives "aggregates/aggr-info", relative to the results node.
    std::string each = std::string(c.array) + "/" + c.element;

    Reply all = ok(open + close);
    // Compares with the model's own size, so adding an object to the model needs no change here.
    EXPECT_EQ(all.count(each.c_str()), model[c.collection].size());

    // A named fetch answers only that object, found without regard to case.
    Reply one = ok(named(c.wanted));
    ASSERT_EQ(one.count(each.c_str()), 1u);
    // The reply may use the model's spelling instead of the requested one, so the names are
    // compared without case too.
    EXPECT_TRUE(strcasecmp(one.text((each + "/" + c.nameTag).c_str()).c_str(), c.wanted) == 0);

    // Uses call(), because ok() would report the expected error as a failure.
    Reply missing = call(named("no_such_object"));
    EXPECT_EQ(missing.errnum, 13040);
    // The reason must contain the requested name, not just a general text.
    EXPECT_NE(missing.reason.find("no_such_object"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SevenMode, ListFetch, ::testing::ValuesIn(kLists),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "aggr-list-info" becomes "aggr_list_info". The names must also be
                             // unique, so a second row for the same API would need a different
                             // scheme.
                             std::string n = info.param.api;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// One check per object family that the reply carries what the library reads,
// under the names and nesting it reads them.
struct ShapeCase {
    // xpath is relative to the results node, and value is compared as text, so numbers and
    // booleans must match to the character.
    const char *request, *xpath, *value;
};

// XPath positions count from 1, so plex-info[2] is the second plex. Rows with a position depend on
// the order of entries in the reply, and reordering the model can break them. Where a path matches
// several nodes, the first in document order is compared. The row with an empty value still needs
// its element to exist, because an absent one reads as "<missing>".
const ShapeCase kShapes[] = {
    {"<system-get-version/>", "version", "ULDAR Release 8.1.2 7-Mode: Thu Jan  8 12:00:00 UTC 2026"},
    {"<system-get-version/>", "is-clustered", "false"},
    {"<system-get-info/>", "system-info/system-model", "SIM-3240"},
    {"<system-get-info/>", "system-info/prod-type", "UNIFIED"},
    {"<cf-status/>", "is-enabled", "true"},
    {"<cf-status/>", "state", "CONNECTED"},
    {"<fcp-service-status/>", "is-available", "true"},
    {"<iscsi-service-status/>", "is-available", "true"},
    {"<nfs-status/>", "is-enabled", "true"},
    {"<cifs-status/>", "status", "started"},
    {"<aggr-get-filer-info/>", "raidgroup-size/*[raidtype='raid_dp']/maximum-size", "28"},
    {"<aggr-list-info><verbose>true</verbose></aggr-list-info>",
     "aggregates/aggr-info[name='aggr1']/plexes/plex-info[2]/raid-groups/raid-group-info/disks/disk-info[1]/name",
     "0b.20"},
    {"<aggr-list-info><verbose>true</verbose></aggr-list-info>", "aggregates/aggr-info[name='aggr0']/disk-count", "4"},
    {"<aggr-list-info><verbose>true</verbose></aggr-list-info>", "aggregates/aggr-info[name='aggr0']/size-available",
     "654982512640"},
    {"<aggr-list-info><verbose>true</verbose></aggr-list-info>", "aggregates/aggr-info[name='aggr_off']/is-online",
     "false"},
    {"<aggr-list-info><verbose>true</verbose></aggr-list-info>", "aggregates/aggr-info[name='trad1']/type", "trad"},
    {"<disk-list-info><disk>0a.29</disk></disk-list-info>", "disk-details/disk-detail-info/raid-state", "zeroing"},
    {"<disk-list-info><disk>0a.29</disk></disk-list-info>", "disk-details/disk-detail-info/disk-type", "ATA"},
    {"<disk-list-info><disk>0a.16</disk></disk-list-info>", "disk-details/disk-detail-info/physical-blocks",
     "73400320"},
    {"<volume-list-info><volume>vol1</volume></volume-list-info>", "volumes/volume-info/containing-aggregate", "aggr1"},
    {"<volume-list-info><volume>vol1</volume></volume-list-info>", "volumes/volume-info/raid-status",
     "raid_dp,mirrored"},
    {"<volume-list-info><volume>vol1</volume></volume-list-info>", "volumes/volume-info/size-available",
     "257698037760"},
    {"<volume-list-info><volume>vol1</volume></volume-list-info>", "volumes/volume-info/space-reserve-enabled",
     "false"},
    {"<volume-list-info><volume>trad1</volume></volume-list-info>", "volumes/volume-info/plexes/plex-info/name",
     "/trad1/plex0"},
    {"<volume-list-info><volume>trad1</volume></volume-list-info>", "volumes/volume-info/type", "trad"},
    {"<volume-get-root-name/>", "volume", "vol0"},
    {"<snapshot-get-reserve><volume>vol0</volume></snapshot-get-reserve>", "percent-reserved", "20"},
    {"<snapshot-list-info><volume>vol0</volume></snapshot-list-info>", "snapshots/snapshot-info[2]/cumulative-total",
     "589824"},
    {"<snapshot-list-info><volume>vol0</volume></snapshot-list-info>", "snapshots/snapshot-info[1]/dependency", ""},
    {"<lun-list-info><path>/vol/vol1/clone0</path></lun-list-info>", "luns/lun-info/backing-snapshot",
     "/vol/vol1/.snapshot/snap_clone/lun0"},
    {"<lun-list-info><path>/vol/vol0/lun_root</path></lun-list-info>", "luns/lun-info/mapped", "false"},
    {"<lun-stats-list-info><path>/vol/vol1/lun1</path></lun-stats-list-info>", "lun-stats/lun-stats-info/block-size",
     "4096"},
    {"<lun-get-space-reservation-info><path>/vol/vol1/lun1</path></lun-get-space-reservation-info>", "is-enabled",
     "false"},
    {"<lun-get-serial-number><path>/vol/vol1/lun0</path></lun-get-serial-number>", "serial-number", "P3OoG4WVLKcS"},
    {"<lun-get-occupied-size><path>/vol/vol1/clone0</path></lun-get-occupied-size>", "occupied-size", "1073741824"},
    {"<lun-map-list-info><path>/vol/vol1/lun1</path></lun-map-list-info>",
     "initiator-groups/*[initiator-group-name='ig_win']/lun-id", "5"},
    {"<igroup-list-info><initiator-group-name>ig_esx</initiator-group-name></igroup-list-info>",
     "initiator-groups/initiator-group-info/initiators/*[3]/initiator-name", "21:00:00:e0:8b:05:05:05"},
    {"<igroup-list-info><initiator-group-name>ig_esx</initiator-group-name></igroup-list-info>",
     "initiator-groups/initiator-group-info/initiator-group-alua-enabled", "true"},
    {"<registry-get><registry-key>state.igroup.elementname.ig_win</registry-key></registry-get>", "registry-value",
     "Windows hosts"},
    {"<qtree-list><volume>vol1</volume></qtree-list>", "qtrees/*[qtree='q_fin']/security-style", "unix"},
    {"<qtree-list><volume>vol1</volume></qtree-list>", "qtrees/*[1]/id", "0"},
    {"<net-ifconfig-get/>", "interface-config-info/*[interface-name='e0a']/v4-primary-address/ip-address-info/address",
     "192.0.2.10"},
    {"<net-ifconfig-get/>",
     "interface-config-info/*[interface-name='e0a']/v4-primary-address/ip-address-info/netmask-or-prefix",
     "255.255.255.0"},
    {"<net-ifconfig-get/>", "interface-config-info/*[interface-name='e0b']/is-enabled", "false"},
    {"<fcp-node-get-name/>", "node-name", "50:0a:09:80:86:57:d1:a2"},
    {"<fcp-adapter-list-info><verbose>true</verbose></fcp-adapter-list-info>",
     "fcp-config-adapters/fcp-config-adapter-info[1]/port-address", "66560"},
    {"<fcp-adapter-list-info><verbose>true</verbose></fcp-adapter-list-info>",
     "fcp-config-adapters/fcp-config-adapter-info[2]/node-name", "50:0a:09:80:86:57:d1:a2"},
    {"<iscsi-node-get-name/>", "node-name", "iqn.1992-08.sim.example:sn.151700001"},
    {"<iscsi-portal-list-info/>", "iscsi-portal-list-entries/iscsi-portal-list-entry-info[2]/tpgroup-tag", "1001"},
    {"<iscsi-interface-list-info/>", "iscsi-interface-list-entries/*[2]/is-interface-enabled", "false"},
    {"<nfs-exportfs-list-rules/>", "rules/*[3]/pathname", "/vol/vol1/q_eng"},
    {"<nfs-exportfs-list-rules><pathname>/vol/trad1</pathname></nfs-exportfs-list-rules>", "rules/*[1]/pathname",
     "/vol/trad1"},
    {"<replicor-get-status/>", "replicor-status/*[2]/destination-location", "simseven-a:trad1"},
    {"<replicor-get-status/>", "replicor-status/*[1]/mirror-timestamp", "1767870000"},
    {"<vunit-list-info><vunit>vunit_eng</vunit></vunit-list-info>", "vunits/*/uxstores/*[2]/path", "/vol/vol1/q_eng"},
    {"<vunit-list-info><vunit>vunit_eng</vunit></vunit-list-info>", "vunits/*/uxnets/*[1]/interface", "e0a-20"},
};

TEST_F(SevenMode, RepliesHaveTheShapeTheLibraryReads) {
    // EXPECT does not stop the loop, so one run reports all rows that differ, each with its
    // request and path.
    for (const ShapeCase &s : kShapes) {
        Reply r = ok(s.request);
        EXPECT_EQ(r.text(s.xpath), s.value) << s.request << " " << s.xpath;
    }
}

TEST_F(SevenMode, AggregatePlexesOnlyWhenVerbose) {
    EXPECT_EQ(ok("<aggr-list-info/>").count("aggregates/aggr-info/plexes"), 0u);
    // The total must equal the number of aggregates, so an offline one such as aggr_off needs its
    // plexes element too.
    EXPECT_EQ(ok("<aggr-list-info><verbose>true</verbose></aggr-list-info>").count("aggregates/aggr-info/plexes"),
              model["aggregates"].size());
}

// The details decide whether the library makes its per-LUN calls; the whole
// listing carries them or none of them.
TEST_F(SevenMode, LunListCarriesDetailsOnlyWhenTheModelSaysSo) {
    const char *details[] = {"serial-number", "size-used", "is-space-reservation-enabled"};
    for (bool on : {false, true}) {
        // Changes only this test's copy of the model. It has to be set before the fetch below,
        // whose reply is expected to follow it.
        model["options"]["lun-list-details"] = on;
        Reply r = ok("<lun-list-info/>");
        // Each detail is counted over the whole list: with the option on, one LUN lacking it fails
        // the check; with it off, one LUN carrying it does.
        for (const char *d : details)
            EXPECT_EQ(r.count((std::string("luns/lun-info/") + d).c_str()), on ? model["luns"].size() : 0u) << d;
    }
}

TEST_F(SevenMode, LeafValuesCarryNoSurroundingWhiteSpace) {
    for (const char *api : {"<aggr-list-info><verbose>true</verbose></aggr-list-info>", "<volume-list-info/>",
                            "<lun-list-info/>", "<disk-list-info/>", "<igroup-list-info/>", "<net-ifconfig-get/>"}) {
        Reply r = ok(api);
        // Selects elements without child elements. The leading // searches from the document root,
        // which holds nothing but the results node.
        for (pugi::xpath_node n : r.results.select_nodes("//*[not(*)]")) {
            std::string t = n.node().text().get();
            // The empty test comes first because front() and back() are undefined on an empty
            // string. A value such as " vol1" fails.
            EXPECT_TRUE(t.empty() || (!isspace(t.front()) && !isspace(t.back()))) << api << " " << n.node().name();
        }
    }
}

}  // namespace
}  // namespace seventest
