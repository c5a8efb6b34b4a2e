// Every cluster-mode API, asked the way the library asks it, answers with the
// elements the library reads.
#include <set>

#include "cluster_fixture.h"

namespace vrexsim::test {
namespace {

// Pairs a request with the places in its reply that have to be filled, and lets one table drive
// the checks on reply layout. The first test sends each request and looks up its paths, the second
// compares the APIs named in the table with the registered handlers, and the third follows an SNMP
// subtree one step at a time. Requests go through the fixture's call, so they are answered from
// the sample model, and the expected texts are values of that sample. A new handler therefore
// needs a row here, or a place in the list of change APIs further down.
struct Shape {
    const char *request;
    // The paths start at the results element. A null text suits values that only have to be there,
    // such as a timestamp; an empty string instead would demand an element without text.
    std::vector<std::pair<const char *, const char *>> paths;  // xpath, expected text (null: only present)
};

// Positions such as *[2] depend on the order of the listing, so adding or moving sample records
// can break rows that have nothing to do with them. Some values follow from others: vol1 has a
// size-total of 102005473280 and a size-used of 42949672960, which leaves the 59055800320 expected
// as size-available. The last row checks that object ids are ordered by number: after the one
// ending in 2 comes the one ending in 10, which a comparison of plain strings would put first.
const std::vector<Shape> kShapes = {
    {"<system-get-version/>", {{"version", nullptr}, {"is-clustered", "true"}}},
    {"<vserver-get/>",
     {{"attributes/vserver-info/state", "running"}, {"attributes/vserver-info/uuid", nullptr},
      {"attributes/vserver-info/vserver-name", "vs1"}}},
    {"<fcp-service-status/>", {{"is-available", "true"}}},
    {"<iscsi-service-status/>", {{"is-available", "true"}}},
    {"<nfs-status/>", {{"is-enabled", "true"}}},
    {"<cifs-server-get-iter><desired-attributes><cifs-server-config><administrative-status/><auth-style/>"
     "<cifs-server/><domain-workgroup/></cifs-server-config></desired-attributes><max-records>1</max-records>"
     "</cifs-server-get-iter>",
     {{"attributes-list/*[1]/administrative-status", "up"}, {"attributes-list/*[1]/auth-style", "domain"},
      {"attributes-list/*[1]/cifs-server", "VS1CIFS"}, {"attributes-list/*[1]/domain-workgroup", "EXAMPLE"}}},
    {"<cifs-options-get-iter><desired-attributes><cifs-options><is-smb2-enabled/><is-smb3-enabled/></cifs-options>"
     "</desired-attributes><max-records>1</max-records></cifs-options-get-iter>",
     {{"attributes-list/*[1]/is-smb2-enabled", "true"}, {"attributes-list/*[1]/is-smb3-enabled", "false"}}},
    {"<volume-get-root-name/>", {{"volume", "vs1_root"}}},
    {"<volume-get-iter><desired-attributes><volume-attributes><volume-id-attributes><name/>"
     "<containing-aggregate-name/><instance-uuid/><junction-path/><type/></volume-id-attributes>"
     "<volume-space-attributes><space-guarantee/><size/><size-total/><size-used/><size-available/>"
     "<percentage-snapshot-reserve/></volume-space-attributes><volume-state-attributes><state/><is-vserver-root/>"
     "<is-unrecoverable/></volume-state-attributes><volume-mirror-attributes><is-data-protection-mirror/>"
     "<is-load-sharing-mirror/><is-move-mirror/><mirror-transfer-in-progress/></volume-mirror-attributes>"
     "</volume-attributes></desired-attributes><query><volume-attributes><volume-id-attributes><name>vol1</name>"
     "</volume-id-attributes></volume-attributes></query><max-records>1000</max-records></volume-get-iter>",
     {{"attributes-list/*[1]/volume-id-attributes/name", "vol1"},
      {"attributes-list/*[1]/volume-id-attributes/containing-aggregate-name", "aggr1"},
      {"attributes-list/*[1]/volume-id-attributes/instance-uuid", "a1b2c3d4-0001-4000-8000-00a0981b2c3d"},
      {"attributes-list/*[1]/volume-id-attributes/junction-path", "/vol1"},
      {"attributes-list/*[1]/volume-id-attributes/type", "rw"},
      {"attributes-list/*[1]/volume-space-attributes/space-guarantee", "volume"},
      {"attributes-list/*[1]/volume-space-attributes/size-total", "102005473280"},
      {"attributes-list/*[1]/volume-space-attributes/size-used", "42949672960"},
      {"attributes-list/*[1]/volume-space-attributes/size-available", "59055800320"},
      {"attributes-list/*[1]/volume-space-attributes/percentage-snapshot-reserve", "5"},
      {"attributes-list/*[1]/volume-state-attributes/state", "online"},
      {"attributes-list/*[1]/volume-state-attributes/is-vserver-root", "false"},
      {"attributes-list/*[1]/volume-state-attributes/is-unrecoverable", "false"},
      {"attributes-list/*[1]/volume-mirror-attributes/is-data-protection-mirror", "false"},
      {"attributes-list/*[1]/volume-mirror-attributes/mirror-transfer-in-progress", "false"}}},
    {"<lun-get-iter><query><lun-info><path>/vol/vol1/lun0</path></lun-info></query><desired-attributes><lun-info>"
     "<path/><backing-snapshot/><block-size/><serial-number/><mapped/><online/><read-only/><size/><size-used/>"
     "<is-space-reservation-enabled/><uuid/></lun-info></desired-attributes><max-records>1000</max-records>"
     "</lun-get-iter>",
     {{"attributes-list/*[1]/path", "/vol/vol1/lun0"}, {"attributes-list/*[1]/serial-number", "W-/lMJ?Q5Ab0"},
      {"attributes-list/*[1]/uuid", nullptr}, {"attributes-list/*[1]/mapped", "true"},
      {"attributes-list/*[1]/online", "true"}, {"attributes-list/*[1]/read-only", "false"},
      {"attributes-list/*[1]/size", "10737418240"}, {"attributes-list/*[1]/size-used", "3221225472"},
      {"attributes-list/*[1]/block-size", "512"}, {"attributes-list/*[1]/is-space-reservation-enabled", "true"}}},
    {"<lun-get-iter><query><lun-info><path>/vol/vol2/q1/lun2</path></lun-info></query></lun-get-iter>",
     {{"attributes-list/*[1]/backing-snapshot", "/vol/vol1/.snapshot/lun_clone_base/lun0"}}},
    {"<igroup-get-iter><query><initiator-group-info><initiator-group-name>ig_linux</initiator-group-name>"
     "</initiator-group-info></query><desired-attributes><initiator-group-info><initiator-group-alua-enabled/>"
     "<initiator-group-name/><initiator-group-os-type/><initiator-group-type/><initiator-group-uuid/>"
     "<initiators><_haschild/></initiators><initiator-info/></initiator-group-info></desired-attributes>"
     "<max-records>1000</max-records></igroup-get-iter>",
     {{"attributes-list/*[1]/initiator-group-name", "ig_linux"}, {"attributes-list/*[1]/initiator-group-os-type", "linux"},
      {"attributes-list/*[1]/initiator-group-type", "iscsi"}, {"attributes-list/*[1]/initiator-group-uuid", nullptr},
      {"attributes-list/*[1]/initiator-group-alua-enabled", "false"},
      {"attributes-list/*[1]/initiators/*[2]/initiator-name", "iqn.1994-05.com.example:host2"}}},
    {"<lun-map-get-iter><desired-attributes><lun-map-info><lun-id/><path/><initiator-group/></lun-map-info>"
     "</desired-attributes><max-records>1000</max-records></lun-map-get-iter>",
     {{"attributes-list/*[1]/path", "/vol/vol1/lun0"}, {"attributes-list/*[1]/lun-id", "0"},
      {"attributes-list/*[1]/initiator-group", "ig_linux"}, {"attributes-list/*[2]/lun-id", "3"},
      {"num-records", "3"}}},
    {"<lun-map-list-info><path>/vol/vol1/lun0</path></lun-map-list-info>",
     {{"initiator-groups/*[2]/initiator-group-name", "ig_win"}, {"initiator-groups/*[2]/lun-id", "3"}}},
    {"<iscsi-node-get-name/>", {{"node-name", "iqn.1992-08.com.example:sn.4b7f0c1e:vs.3"}}},
    {"<fcp-node-get-name/>", {{"node-name", "20:00:00:a0:98:1b:2c:3d"}}},
    {"<file-list-directory-iter><desired-attributes><file-info><name/><is-empty/></file-info></desired-attributes>"
     "<path>/vol/vol1</path><query><file-info><name>dir2</name><file-type>directory</file-type>"
     "<is-junction>false</is-junction></file-info></query><max-records>1000</max-records></file-list-directory-iter>",
     {{"attributes-list/*[1]/name", "dir2"}, {"attributes-list/*[1]/is-empty", "true"}}},
    {"<qtree-list-iter><desired-attributes><qtree-info><id/><oplocks/><qtree/><security-style/><status/><volume/>"
     "</qtree-info></desired-attributes><query><qtree-info><volume>vol2</volume></qtree-info></query>"
     "<max-records>1000</max-records></qtree-list-iter>",
     {{"attributes-list/*[2]/id", "1"}, {"attributes-list/*[2]/oplocks", "disabled"},
      {"attributes-list/*[2]/qtree", "q1"}, {"attributes-list/*[2]/security-style", "mixed"},
      {"attributes-list/*[2]/status", "readonly"}, {"attributes-list/*[2]/volume", "vol2"}, {"num-records", "2"}}},
    {"<quota-list-entries-iter><desired-attributes><quota-entry><volume/></quota-entry></desired-attributes>"
     "<max-records>1000</max-records></quota-list-entries-iter>",
     {{"attributes-list/*[1]/volume", "vol1"}, {"attributes-list/*[3]/volume", "vol2"}}},
    {"<quota-report-iter><max-records>1000</max-records></quota-report-iter>",
     {{"attributes-list/*[1]/quota-target", nullptr}, {"attributes-list/*[1]/volume", "vol1"},
      {"attributes-list/*[1]/tree", nullptr}, {"attributes-list/*[1]/disk-limit", nullptr},
      {"attributes-list/*[1]/disk-used", nullptr}, {"attributes-list/*[1]/file-limit", nullptr},
      {"attributes-list/*[1]/files-used", nullptr}, {"attributes-list/*[1]/quota-type", nullptr},
      {"attributes-list/*[1]/soft-disk-limit", nullptr}, {"attributes-list/*[1]/soft-file-limit", nullptr}}},
    {"<quota-report-iter><path>/vol/vol1/q1</path><max-records>1000</max-records></quota-report-iter>",
     {{"attributes-list/*[1]/quota-target", "/vol/vol1/q1"}, {"num-records", "1"}}},
    {"<cifs-share-get-iter><query><cifs-share><share-name>share2</share-name></cifs-share></query>"
     "<desired-attributes><cifs-share><path/><share-name/><volume/></cifs-share></desired-attributes>"
     "<max-records>1000</max-records></cifs-share-get-iter>",
     {{"attributes-list/*[1]/path", "/vol2/data"}, {"attributes-list/*[1]/share-name", "share2"},
      {"attributes-list/*[1]/volume", "vol2"}}},
    {"<cifs-share-access-control-get-iter><desired-attributes><cifs-share-access-control><share/><permission/>"
     "<user-or-group/></cifs-share-access-control></desired-attributes><query><cifs-share-access-control>"
     "<share>share2</share></cifs-share-access-control></query><max-records>1000</max-records>"
     "</cifs-share-access-control-get-iter>",
     {{"attributes-list/*[1]/share", "share2"}, {"attributes-list/*[1]/user-or-group", "EXAMPLE\\admins"},
      {"attributes-list/*[1]/permission", "change"}, {"num-records", "3"}}},
    {"<snapshot-get-iter><query><snapshot-info/></query><desired-attributes><snapshot-info><name/><access-time/>"
     "<busy/><cumulative-percentage-of-total-blocks/><cumulative-percentage-of-used-blocks/>"
     "<percentage-of-total-blocks/><percentage-of-used-blocks/><cumulative-total/><dependency/>"
     "<volume-provenance-uuid/><volume/></snapshot-info></desired-attributes><max-records>1000</max-records>"
     "</snapshot-get-iter>",
     {{"attributes-list/*[3]/name", "lun_clone_base"}, {"attributes-list/*[3]/busy", "true"},
      {"attributes-list/*[3]/dependency", "LUNs"}, {"attributes-list/*[3]/access-time", "1768100000"},
      {"attributes-list/*[3]/cumulative-total", "20480"}, {"attributes-list/*[3]/volume", "vol1"},
      {"attributes-list/*[3]/volume-provenance-uuid", "a1b2c3d4-0001-4000-8000-00a0981b2c3d"},
      {"attributes-list/*[3]/percentage-of-used-blocks", "1"}}},
    {"<net-interface-get-iter><desired-attributes><net-interface-info><address/><address-family/>"
     "<administrative-status/><interface-name/><netmask/><operational-status/><data-protocols><_hasChild/>"
     "</data-protocols><role/></net-interface-info></desired-attributes><max-records>1000</max-records>"
     "</net-interface-get-iter>",
     {{"attributes-list/*[1]/interface-name", "lif_data1"}, {"attributes-list/*[1]/address", "192.0.2.11"},
      {"attributes-list/*[1]/netmask", "255.255.255.0"}, {"attributes-list/*[1]/address-family", "ipv4"},
      {"attributes-list/*[1]/administrative-status", "up"}, {"attributes-list/*[1]/operational-status", "up"},
      {"attributes-list/*[1]/role", "data"}, {"attributes-list/*[1]/data-protocols/*[2]", "cifs"}}},
    {"<fcp-interface-get-iter><desired-attributes><fcp-interface-info><interface-name/><port-name/><node-name/>"
     "<relative-port-id/><port-address/></fcp-interface-info></desired-attributes><max-records>1000</max-records>"
     "</fcp-interface-get-iter>",
     {{"attributes-list/*[1]/interface-name", "lif_fc1"}, {"attributes-list/*[1]/port-name", "20:01:00:a0:98:1b:2c:3d"},
      {"attributes-list/*[1]/node-name", nullptr}, {"attributes-list/*[1]/relative-port-id", "1"},
      {"attributes-list/*[1]/port-address", "10a00"}}},
    {"<iscsi-interface-get-iter><desired-attributes><iscsi-interface-list-entry-info><tpgroup-tag/>"
     "<is-interface-enabled/><ip-port/><interface-name/><ip-address/></iscsi-interface-list-entry-info>"
     "</desired-attributes><max-records>1000</max-records></iscsi-interface-get-iter>",
     {{"attributes-list/*[1]/interface-name", "lif_iscsi1"}, {"attributes-list/*[1]/ip-address", "192.0.2.21"},
      {"attributes-list/*[1]/tpgroup-tag", "1027"}, {"attributes-list/*[1]/ip-port", "3260"}}},
    {"<aggr-list-info><verbose>true</verbose></aggr-list-info>",
     {{"aggregates/aggr-info[2]/name", "aggr1"}, {"aggregates/aggr-info[2]/uuid", nullptr},
      {"aggregates/aggr-info[2]/raid-status", "raid_dp,growing"}, {"aggregates/aggr-info[2]/mirror-status", nullptr},
      {"aggregates/aggr-info[2]/state", "online"}, {"aggregates/aggr-info[2]/size-available", "1232655613952"},
      {"aggregates/aggr-info[2]/plexes/*[1]/raid-groups/*[2]/disks/*[3]/name", "0a.08"},
      {"aggregates/aggr-info[2]/plexes/*[1]/is-online", "true"}}},
    {"<aggr-list-info><aggregate>aggr2</aggregate><verbose>true</verbose></aggr-list-info>",
     {{"aggregates/aggr-info[1]/name", "aggr2"}, {"count(aggregates/*)", nullptr}}},
    {"<disk-list-info/>",
     {{"disk-details/disk-detail-info[1]/name", "0a.00"}, {"disk-details/disk-detail-info[1]/raid-state", "present"},
      {"disk-details/disk-detail-info[12]/raid-state", "spare"},
      {"disk-details/disk-detail-info[1]/physical-blocks", "1200000"}}},
    {"<disk-list-info><disk>0b.03</disk></disk-list-info>", {{"disk-details/disk-detail-info[1]/raid-state", "broken"}}},
    {"<perf-object-get-instances><objectname>volume</objectname><instances><instance>vol1</instance></instances>"
     "<counters><counter>wv_fsinfo_blks_total</counter><counter>wv_fsinfo_blks_snap_reserve_pct</counter></counters>"
     "</perf-object-get-instances>",
     {{"timestamp", nullptr}, {"instances/instance-data/name", "vol1"},
      {"instances/instance-data/counters/*[1]/name", "wv_fsinfo_blks_total"},
      {"instances/instance-data/counters/*[1]/value", "26214400"},
      {"instances/instance-data/counters/*[2]/value", "5"}}},
    {"<perf-object-get-instances><objectname>fcp</objectname></perf-object-get-instances>",
     {{"instances/instance-data/counters/counter-data[name='fcp_ops']/value", "4000"}}},
    {"<snmp-get><object-id>.1.3.6.1.3.9999.1.4.1.1.2.1.1</object-id></snmp-get>", {{"value", "1027"}}},
    {"<snmp-get-next><object-id>.1.3.6.1.3.9999.1.7.1.1.2.2</object-id></snmp-get-next>",
     {{"next-object-id", ".1.3.6.1.3.9999.1.7.1.1.2.10"}, {"value", "21"}}},
};

using ClusterShapes = ClusterSim;

TEST_F(ClusterShapes, RepliesCarryTheElementsTheLibraryReads) {
    for (const Shape &s : kShapes) {
        // The paths of a row are checked against this one reply before the next request is sent.
        // The rows share the model of the test, so a request that changed it would affect the rows
        // after it; such requests belong in the tests for changes.
        pugi::xml_node r = call(s.request);
        for (const auto &[xpath, expected] : s.paths) {
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix "count(". These paths yield a number rather than a node, and the node
            // lookup further down cannot handle them, so they have to be sorted out first.
            if (std::string(xpath).rfind("count(", 0) == 0) {
                // The wanted number is fixed at 1, and the text given in the row is not looked at.
                // It serves the aggregate row, where asking for aggr2 must return that aggregate
                // alone; the path that reads its name would pass even if others followed it.
                EXPECT_EQ(pugi::xpath_query(xpath).evaluate_number(r), 1) << s.request << " " << xpath;
                continue;
            }
            // A missing element ends the whole test at once, so the rows after it go unchecked in
            // that run, whereas a wrong text is noted and the loop goes on. Both messages carry
            // the request and the path, since neither could be told from the position in the loop.
            ASSERT_TRUE(r.select_node(xpath)) << s.request << "\nmissing " << xpath;
            if (expected) {
                // text returns a std::string, so this compares the contents with the expected
                // characters and not two pointers. It must match in full, with numbers in the form
                // the reply writes them: "5" is not the same as "5.0".
                EXPECT_EQ(text(r, xpath), expected) << s.request << " " << xpath;
            }
        }
    }
}

TEST_F(ClusterShapes, EveryTableEntryIsAsked) {
    // Guards the table above against an API that gains a handler without a shape check.
    std::set<std::string> asked;
    for (const Shape &s : kShapes) {
        // The request is parsed to get its API name, because the rows contain whole requests with
        // nested fields. The name is the tag of the outermost element. The set stores it as a
        // string of its own, so it outlives the document, which ends with each round of the loop.
        pugi::xml_document d;
        d.load_string(s.request);
        asked.insert(d.first_child().name());
    }
    // These APIs change the model or report on such a change, so they are used in the tests for
    // changes and have no row above. The names are listed by hand, and nothing here checks that a
    // test really calls them, so add a name together with its test.
    for (const char *changeApi : {"volume-create", "volume-size", "volume-autosize-set", "volume-mount",
                                  "snapshot-delete", "quota-off", "quota-on", "quota-status"})
        asked.insert(changeApi);
    // The check runs from the handlers to the names, so a handler nobody asks for is reported, and
    // the loop goes on to report the others too. A row whose API has no handler is not noticed
    // here, but it makes the first test fail, because call throws when it finds none.
    for (const auto &[api, handler] : clusterHandlers()) EXPECT_TRUE(asked.count(api)) << api;
}

TEST_F(ClusterShapes, SnmpWalkEndsWhereTheTableEnds) {
    // The walk tests each answer as a plain prefix of its base, so a base
    // without the leading dot must get answers without one.
    for (std::string base : {".1.3.6.1.3.9999.1.7.1.1.2", "1.3.6.1.3.9999.1.7.1.1.2"}) {
        // The walk begins at the base itself, which is the parent of the values and not one of
        // them. The first step must therefore return the first entry below an id that the table
        // need not contain.
        std::string oid = base;
        std::vector<std::string> values;
        // The limit leaves room beyond the three values expected, yet ends the loop if the answers
        // keep moving inside the subtree without coming to an end.
        for (int i = 0; i < 10; ++i) {
            pugi::xml_node r = call("<snmp-get-next><object-id>" + oid + "</object-id></snmp-get-next>");
            std::string next = text(r, "next-object-id");
            // The walk stops in either of two ways: the answer lies outside the base, or it
            // repeats the id that was asked for, which is how the end of the table shows. A reply
            // without the element gives "<missing>", which does not start with the base either, so
            // it stops the loop as well.
            if (next.rfind(base, 0) != 0 || next == oid) break;
            values.push_back(text(r, "value"));
            // The answer is sent back as it was received, with or without the leading dot, so the
            // handler has to keep to the form it was asked in on each step.
            oid = next;
        }
        // The three values must come in this order for both forms of the base. The last, 21, sits
        // at the id ending in 10, so a handler that sorted ids as text would return it too early.
        // An extra value would mean that the walk ran on past its subtree.
        EXPECT_EQ(values, (std::vector<std::string>{"4", "9", "21"})) << base;
    }
    pugi::xml_node last = call("<snmp-get-next><object-id>.9</object-id></snmp-get-next>");
    // The id .9 sorts after the ids under .1, so there is nothing to move on to. The request still
    // passes and returns the same id, which the loop above would take as its signal to stop.
    EXPECT_EQ(text(last, "next-object-id"), ".9") << "past the end the walk stays put";
}

}  // namespace
}  // namespace vrexsim::test
