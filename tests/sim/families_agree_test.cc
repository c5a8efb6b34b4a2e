// What the library asks both families alike, both samples answer alike.
#include "build_fixture.h"

namespace vrexsim::buildtest {
namespace {

// One run of the suite: the model file to load, a volume and an aggregate to ask for by name in
// it, and the answer expected to is-clustered. Both names must exist in the file, as the space
// test asks for them as instances.
struct Sample {
    const char *file, *volume, *aggregate;
    bool clustered;
};
// How the test lists name the case, instead of a dump of its bytes.
void PrintTo(const Sample &s, std::ostream *os) { *os << s.file; }

class BothFamilies : public SampleSystem, public ::testing::WithParamInterface<Sample> {
protected:
    // GoogleTest calls this before each test, so a test starts from its own load of the sample.
    void SetUp() override { load(GetParam().file); }
};

// The same list builds the request and checks the reply, so a name added here is both asked for
// and required, for volumes and aggregates alike.
const char *kRawReserve[] = {"wv_fsinfo_blks_total", "wv_fsinfo_blks_reserve", "wv_fsinfo_blks_used",
                             "wv_fsinfo_blks_used_by_plane0", "wv_fsinfo_blks_blks_rsrv_holes",
                             "wv_fsinfo_blks_blks_rsrv_overwrite", "wv_fsinfo_blks_overwrite_slider_pct",
                             "wvblk_snap_reserve", "wv_fsinfo_blks_snap_reserve_pct"};

// The space figures of a volume or an aggregate (the providers' space query
// has no family test): every raw-reserve counter of the one instance asked.
TEST_P(BothFamilies, VolumesAndAggregatesPublishTheirRawReserve) {
    std::string counters;
    for (const char *c : kRawReserve) counters += std::string("<counter>") + c + "</counter>";
    // The first element has to spell out std::pair, because the type of the list is deduced from
    // it; the bare braces after it are then converted to that type.
    for (auto [object, instance] : {std::pair{"volume", GetParam().volume}, {"aggregate", GetParam().aggregate}}) {
        Answer a = need(std::string("<perf-object-get-instances><objectname>") + object +
                            "</objectname><instances><instance>" + instance + "</instance></instances><counters>" +
                            counters + "</counters></perf-object-get-instances>",
                        {"timestamp"});
        // XPath counts from 1, so [1] is the first instance.
        EXPECT_EQ(a.text("instances/instance-data[1]/name"), instance);
        for (const char *c : kRawReserve)
            EXPECT_TRUE(a.has(std::string("instances/instance-data[1]/counters/*[name='") + c + "']/value"))
                << object << " " << instance << " lacks " << c;
        // The loop above asks only that a value is present; this one also refuses a total of 0.
        EXPECT_GT(std::stoull(a.text("instances/instance-data[1]/counters/*[name='wv_fsinfo_blks_total']/value")), 0u);
    }
    Answer fcp = need("<perf-object-get-instances><objectname>fcp</objectname></perf-object-get-instances>");
    for (const char *c : {"fcp_ops", "fcp_read_data", "fcp_write_data", "fcp_partner_read_ops", "fcp_partner_write_ops"})
        EXPECT_TRUE(fcp.has(std::string("instances/instance-data[1]/counters/*[name='") + c + "']")) << c;
}

// One enterprise arc, one version form, the family told by is-clustered.
TEST_P(BothFamilies, SnmpArcAndVersionAgree) {
    EXPECT_EQ(need("<snmp-get><object-id>.1.3.6.1.3.9999.1.5.7.1.0</object-id></snmp-get>").text("value"), "1");
    // Only the low 16 bits count: 65537 leaves 1 and passes, 65536 leaves 0 and fails. Text that
    // is no number fails too, as atoi makes it 0.
    EXPECT_NE(std::atoi(need("<snmp-get><object-id>.1.3.6.1.3.9999.1.2.5.1.0</object-id></snmp-get>")
                            .text("value")
                            .c_str()) & 0xffff,
              0);
    EXPECT_TRUE(ask("<snmp-get><object-id>.1.3.6.1.3.9999.1.6.1.1.2.1</object-id></snmp-get>").has("value"));
    Answer v = need("<system-get-version/>", {"version", "is-clustered"});
    // Text other than "true" counts as not clustered.
    EXPECT_EQ(v.text("is-clustered") == "true", GetParam().clustered);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(v.text("version").rfind("ULDAR Release ", 0), 0u) << v.text("version");
    EXPECT_EQ(parseVersion(v.text("version"))[0], 8);
}

// The suffix comes from clustered alone, and GoogleTest refuses duplicate names, so a second
// sample of the same family needs another naming rule.
INSTANTIATE_TEST_SUITE_P(Samples, BothFamilies,
                         ::testing::Values(Sample{"seven-mode.json", "vol1", "aggr1", false},
                                           Sample{"cluster-mode.json", "vol1", "aggr1", true}),
                         [](const auto &info) { return info.param.clustered ? "ClusterMode" : "SevenMode"; });

}  // namespace
}  // namespace vrexsim::buildtest
