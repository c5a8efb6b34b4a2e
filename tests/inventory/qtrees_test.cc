// Qtrees of both families through the simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/inventory_fixture.h"
#include "inventory/list_view.h"
#include "wbemuldari/qtrees.h"

using inventory_test::orNull;
using inventory_test::SimSystem;
using inventory_test::Status;

namespace {

using QTreeList = inventory_test::RecordList<QTreeInfo, freeQTree>;

// Gives one line per record, in list order: volume/qtree, id, security style, oplocks and status.
// The qtree with id 0 is expected with an empty name, so its line reads like "vol1/ 0 mixed
// enabled normal".
std::vector<std::string> describe(const QTreeList &l) {
    std::vector<std::string> out;
    for (QTreeInfo *q : l.records())
        out.push_back(orNull(q->volume) + "/" + orNull(q->qtree) + " " + std::to_string(q->id) + " " +
                      orNull(q->securityStyle) + " " + orNull(q->oplocks) + " " + orNull(q->status));
    return out;
}

TEST(QTrees, OneVolumeOrAllInBothFamilies) {
    struct Case {
        const char *model;
        bool cluster;
        const char *volume;
        std::vector<std::string> expected;
    } cases[] = {
        {"seven-mode.json", false, "vol1",
         {"vol1/ 0 mixed enabled normal", "vol1/q_eng 1 ntfs enabled normal", "vol1/q_fin 2 unix disabled normal"}},
        {"cluster-mode.json", true, "vol2", {"vol2/ 0 unix enabled normal", "vol2/q1 1 mixed disabled readonly"}},
        {"cluster-mode.json", true, nullptr,
         {"vol1/ 0 unix enabled normal", "vol1/q1 1 ntfs enabled normal", "vol2/ 0 unix enabled normal",
          "vol2/q1 1 mixed disabled readonly"}},
    };
    for (const Case &c : cases) {
        // Two cases use the same cluster model, so the trace adds the volume to tell them apart.
        SCOPED_TRACE(std::string(c.model) + " " + orNull(c.volume));
        SimSystem sys(inventory_test::sampleModel(c.model), c.cluster);
        QTreeList l;
        Status st;
        getQTreeInfo(&st, sys.filer(), c.volume, l.l);
        ASSERT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(describe(l), c.expected);
        if (c.cluster) {
            // Takes the first recorded request, so these checks hold only while the qtree query is
            // the first thing the call sends.
            auto r = sys.sim().requests().at(0);
            EXPECT_TRUE(r.param("desired-attributes/qtree-info/security-style"));
            // With a volume, the query must carry its name. With a null volume the field must be
            // absent altogether, which compares equal to nullopt, rather than present and empty.
            EXPECT_EQ(r.param("query/qtree-info/volume"), c.volume ? std::optional<std::string>(c.volume) : std::nullopt);
        }
    }
    // Every online 7-Mode volume has at least its qtree 0.
    SimSystem seven(inventory_test::sampleModel("seven-mode.json"), false);
    QTreeList all;
    Status st;
    getQTreeInfo(&st, seven.filer(), nullptr, all.l);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(all.records().size(), 7u);
}

TEST(QTrees, RefusalsAreFailuresAndKeepWhatCameBefore) {
    // The two families ask through different requests, so the refusal is installed on
    // qtree-list-iter for the cluster and on qtree-list for 7-Mode.
    for (bool cluster : {false, true}) {
        SCOPED_TRACE(cluster);
        SimSystem sys(inventory_test::sampleModel(cluster ? "cluster-mode.json" : "seven-mode.json"), cluster,
                      {{cluster ? "qtree-list-iter" : "qtree-list", inventory_test::failing(13040, "No such volume")}});
        QTreeList l;
        // One record is in the list before the call. The size of 1 checked below shows that the
        // refused call neither removed it nor added another.
        WSIList_append(l.l, wsicalloc(1, sizeof(QTreeInfo)));
        Status st;
        getQTreeInfo(&st, sys.filer(), "nope", l.l);
        EXPECT_NE(st.text().find("No such volume"), std::string::npos) << st.text();
        EXPECT_EQ(l.records().size(), 1u);
    }
    // A reply without qtrees lists nothing.
    SimSystem sys(inventory_test::sampleModel("seven-mode.json"), false,
                  {{"qtree-list", inventory_test::rawReply("")}});
    QTreeList l;
    Status st;
    getQTreeInfo(&st, sys.filer(), nullptr, l.l);
    EXPECT_FALSE(st.failed());
    // An empty listing is a success here, unlike the refusal above.
    EXPECT_TRUE(WSIList_isEmpty(l.l));
}

}  // namespace
