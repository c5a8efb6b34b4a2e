// The large-model generator must write models that hold together the way the
// library relies on; benchmarks built on a broken model measure nothing.
#include <cstdio>
#include <set>

#include "seven_fixture.h"

namespace seventest {
namespace {

// Generates a large model with a Python script and checks that the names its objects use for each
// other resolve. The test swaps the fixture's model for the script's output, gathers volume,
// aggregate, disk and group names from handler replies, then looks up the names found in
// aggregates, LUN paths and LUN maps. run() returns whatever the command printed and drops its
// exit status; when nothing was printed, json::parse throws and the test fails.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

TEST_F(SevenMode, GeneratedModelIsConsistent) {
    if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    std::string gen = std::string(VREXSIM_MODELS_DIR) + "/../tools/gen-seven.py";
    // Must come before the first handler call, since the fixture starts with the default model.
    // The counts 70 and 400 are expected again below.
    model = json::parse(run("python3 '" + gen + "' --aggregates 3 --volumes 70 --luns 400 --igroups 7"));
    ASSERT_EQ(model["family"], "7-mode");

    std::set<std::string> volumes, aggregates, disks, groups;
    Reply v = ok("<volume-list-info/>");
    for (auto n : v.results.select_nodes("volumes/volume-info")) {
        volumes.insert(n.node().child_value("name"));
        aggregates.insert(n.node().child_value("containing-aggregate"));
    }
    // The set drops duplicates, so 70 also proves that the volume names differ.
    EXPECT_EQ(volumes.size(), 70u);
    EXPECT_TRUE(volumes.count(ok("<volume-get-root-name/>").text("volume")));
    // Each reply is held while its nodes are read: a range-for keeps only the node set.
    Reply d = ok("<disk-list-info/>"), g = ok("<igroup-list-info/>");
    for (auto n : d.results.select_nodes("disk-details/*/name")) disks.insert(n.node().text().get());
    for (auto n : g.results.select_nodes("initiator-groups/*/initiator-group-name"))
        groups.insert(n.node().text().get());

    Reply a = ok("<aggr-list-info><verbose>true</verbose></aggr-list-info>");
    // These names come from the volumes, so a count of 0 means a volume points at no aggregate and
    // 2 means a name is used twice.
    for (const std::string &name : aggregates)
        EXPECT_EQ(a.count(("aggregates/aggr-info[name='" + name + "']").c_str()), 1u) << name;
    for (auto n : a.results.select_nodes("aggregates/*/plexes/*/raid-groups/*/disks/*/name"))
        EXPECT_TRUE(disks.count(n.node().text().get())) << n.node().text().get();
    for (auto n : a.results.select_nodes("aggregates/aggr-info"))
        EXPECT_LE(std::stoull(n.node().child_value("size-used")), std::stoull(n.node().child_value("size-total")));

    Reply l = ok("<lun-list-info/>");
    ASSERT_EQ(l.count("luns/lun-info"), 400u);
    for (auto n : l.results.select_nodes("luns/lun-info/path")) {
        std::string path = n.node().text().get();
        // The substr below relies on this five-character prefix, hence the ASSERT.
        ASSERT_EQ(path.rfind("/vol/", 0), 0u) << path;
        // Cuts out the volume name: in "/vol/vol1/lun1" the next slash is at 9, so 9 - 5 = 4
        // characters from position 5 give "vol1".
        EXPECT_TRUE(volumes.count(path.substr(5, path.find('/', 5) - 5))) << path;
    }
    // Maps are checked for the first LUN only.
    std::string first = l.text("luns/lun-info[1]/path");
    Reply maps = ok("<lun-map-list-info><path>" + first + "</path></lun-map-list-info>");
    for (auto n : maps.results.select_nodes("initiator-groups/*/initiator-group-name"))
        EXPECT_TRUE(groups.count(n.node().text().get()));
    EXPECT_EQ(ok("<lun-stats-list-info/>").count("lun-stats/lun-stats-info"), 400u);
    EXPECT_EQ(ok("<snmp-get><object-id>.1.3.6.1.3.9999.1.5.7.1.0</object-id></snmp-get>").text("value"), "1");
    ok("<perf-object-get-instances><objectname>fcp</objectname></perf-object-get-instances>");
    EXPECT_EQ(ok("<aggr-get-filer-info/>").count("raidgroup-size/*[raidtype='raid0' or raidtype='raid4' or "
                                                  "raidtype='raid_dp']"),
              3u);
}

}  // namespace
}  // namespace seventest
