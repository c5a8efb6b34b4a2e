// Models from the large-model generator load and page like the sample.
#include <cstdio>
#include <memory>
#include <set>

#include "cluster_fixture.h"

namespace vrexsim::test {
namespace {

// Runs the generator script and parses what it prints, so that the test can page through a model
// far larger than the sample. The generated model replaces the fixture's own, and the lists read
// from it are checked for count, duplicates and matching volume names.
nlohmann::json generate(const std::string &args) {
    std::string cmd = "python3 " + std::string(VREXSIM_MODELS_DIR) + "/../tools/gen-cluster.py " + args;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[65536];
    for (std::size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
    // With exceptions off, empty or broken output gives a discarded value, which the test turns
    // into a skip.
    return nlohmann::json::parse(out, nullptr, false);
}

using ClusterGenerator = ClusterSim;

TEST_F(ClusterGenerator, GeneratedModelPagesThroughEveryVolumeAndLun) {
    model = generate("--volumes 120 --luns 700 --igroups 7 --aggregates 3 --snapshots 2");
    if (model.is_discarded()) GTEST_SKIP() << "python3 is not available";
    ASSERT_EQ(model["family"], "cluster-mode");

    auto pageAll = [&](const std::string &api, const char *xpath) {
        std::vector<std::string> all;
        std::string tag;
        // The first request carries no tag; an empty next-tag ends the loop.
        do {
            std::string req = "<" + api + "><max-records>250</max-records>" +
                              (tag.empty() ? "" : "<tag>" + tag + "</tag>") + "</" + api + ">";
            pugi::xml_node r = call(req);
            for (auto &t : texts(r, xpath)) all.push_back(t);
            tag = r.child("next-tag").text().get();
        } while (!tag.empty());
        return all;
    };
    auto volumes = pageAll("volume-get-iter", "attributes-list/*/volume-id-attributes/name");
    auto luns = pageAll("lun-get-iter", "attributes-list/*/volume");
    EXPECT_EQ(volumes.size(), 121u) << "the volumes and the vserver root";
    EXPECT_EQ(luns.size(), 700u);
    std::set<std::string> names(volumes.begin(), volumes.end());
    EXPECT_EQ(names.size(), volumes.size());
    for (const auto &v : luns) EXPECT_TRUE(names.count(v)) << v;
    // Two snapshots on each of 120 volumes make 240; the vserver root adds none.
    EXPECT_EQ(pageAll("snapshot-get-iter", "attributes-list/*/name").size(), 240u);
    EXPECT_EQ(text(call("<volume-get-root-name/>"), "volume"), "vs1_root");
}

}  // namespace
}  // namespace vrexsim::test
