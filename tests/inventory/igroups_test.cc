// Initiator groups and LUN maps, and the iSCSI node operations, against a
// simulated 7-Mode system.
#include <gtest/gtest.h>

#include <map>

#include "inventory/igroups.h"
#include "support/sink_capture.h"
#include "tests/inventory/ports_luns_fixture.h"

using nlohmann::json;
using testing_support::simulated;
using testing_support::Status;

namespace {

// The two flags lead to different outcomes: an unlicensed service gives no node name, and a
// licensed one that is not available gives state 10. The portals array holds the interfaces that
// getNodeState looks at.
json iscsiModel(bool licensed, bool available, json portals) {
    return {{"iscsi", {{"licensed", licensed}, {"available", available},
                       {"node-name", "iqn.1992-08.invalid.sim:sn.1"}, {"portals", portals}}}};
}

TEST(ISCSINode, NameAndTheSystemWithoutTheService) {
    {
        auto s = simulated(iscsiModel(true, true, json::array()));
        Status st;
        // The caller owns the returned name and releases it with wsifree.
        char *name = getISCSINodeNameVREX(&st, s->server());
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "iqn.1992-08.invalid.sim:sn.1");
        wsifree(name);
    }
    // Not licensed (13008): no name and no failure, only a debug line.
    auto s = simulated(iscsiModel(false, false, json::array()));
    // The capture has to exist before the call, or the debug line would be gone by the time it is
    // looked for.
    testing_support::SinkCapture sinks;
    Status st;
    EXPECT_EQ(getISCSINodeNameVREX(&st, s->server()), nullptr);
    // A null name does not by itself mean failure here; only the status tells a missing licence
    // from an error.
    EXPECT_TRUE(!st.failed()) << st.text();
    bool posted = false;
    for (auto &l : sinks.debugLines())
        posted |= l.source == "wbemuldari" && l.message.find("not licensed") != std::string::npos;
    EXPECT_TRUE(posted);
}

// State 10 means the service is not available, 5 that at least one interface is enabled, and 1
// that none is. In the second case e0a is disabled, and e0b, which has no flag in the model,
// counts as enabled, so the result is 5.
TEST(ISCSINode, StateCodes) {
    struct Case {
        const char *what;
        json model;
        int state;
        // Zero for the unavailable service: its state is settled before the interfaces are asked
        // for, although the model lists e0a.
        int interfaceCalls;
    } cases[] = {
        {"service not available", iscsiModel(true, false, json::array({{{"interface-name", "e0a"}}})), 10, 0},
        {"an enabled interface", iscsiModel(true, true, json::array({{{"interface-name", "e0a"},
                                                                      {"is-interface-enabled", false}},
                                                                     {{"interface-name", "e0b"}}})),
         5, 1},
        {"no interface enabled", iscsiModel(true, true, json::array({{{"interface-name", "e0a"},
                                                                      {"is-interface-enabled", false}}})),
         1, 1},
    };
    for (auto &c : cases) {
        // Each case starts its own system because the model is handed over at construction.
        auto s = simulated(c.model);
        Status st;
        EXPECT_EQ(getNodeState(&st, s->filer()), c.state) << c.what;
        EXPECT_TRUE(!st.failed()) << c.what << ": " << st.text();
        EXPECT_EQ(s->sim().countRequests("iscsi-interface-list-info"), (size_t)c.interfaceCalls) << c.what;
    }
}

TEST(ISCSINode, FailedInterfaceListIsStateOne) {
    // The service has to be licensed and available here, or getNodeState would return before it
    // reaches the call that the fault breaks.
    auto s = simulated(iscsiModel(true, true, json::array()));
    vrexsim::Fault f;
    f.api = "iscsi-interface-list-info";
    f.errnum = 13115;
    s->sim().addFault(f);
    Status st;
    // State 1 is also the answer for a system with no enabled interface, so the status is the only
    // thing that marks this as an error.
    EXPECT_EQ(getNodeState(&st, s->filer()), 1);
    EXPECT_FALSE(!st.failed());
}

TEST(FindLunID, LastMatchingEntryWinsAndMissesGiveMinusOne) {
    // One LUN with three entries: g1 as 3, G1 as 4 and g1 again as 7. The scan does not stop at
    // the first hit, so "g1" gives 7, and the entry for "G1" in between is not mistaken for it.
    json model = {{"luns", json::array({{{"path", "/vol/v1/l0"},
                                         {"maps", json::array({{{"initiator-group", "g1"}, {"lun-id", 3}},
                                                               {{"initiator-group", "G1"}, {"lun-id", 4}},
                                                               {{"initiator-group", "g1"}, {"lun-id", 7}}})}}})}};
    auto s = simulated(model);
    Status st;
    EXPECT_EQ(findLunIDVREX(s->filer(), "/vol/v1/l0", "g1", &st), 7);
    EXPECT_EQ(findLunIDVREX(s->filer(), "/vol/v1/l0", "G1", &st), 4);  // the group name counts case
    // A group without a map gives -1 and leaves the status good. The unknown LUN at the end also
    // gives -1 but fails the status, so callers that care must check both.
    EXPECT_EQ(findLunIDVREX(s->filer(), "/vol/v1/l0", "other", &st), -1);
    EXPECT_TRUE(!st.failed()) << st.text();
    // Counted after the lookups above, so an unchanged number shows that a null path or group name
    // is answered without asking the system.
    size_t before = s->sim().countRequests("lun-map-list-info");
    EXPECT_EQ(findLunIDVREX(s->filer(), nullptr, "g1", &st), -1);
    EXPECT_EQ(findLunIDVREX(s->filer(), "/vol/v1/l0", nullptr, &st), -1);
    EXPECT_EQ(s->sim().countRequests("lun-map-list-info"), before);
    // A LUN the system does not have is a failed reply.
    EXPECT_EQ(findLunIDVREX(s->filer(), "/vol/v1/gone", "g1", &st), -1);
    EXPECT_FALSE(!st.failed());
}

TEST(IGroupFilterRules, MixedAndDefaultPassEveryTypeFilter) {
    // The first argument is the wanted type and the second the group's own. A null filter accepts
    // the group, case is ignored, and a group of type "default" passes a filter for "windows".
    // Once a filter is set, a group without a type is refused.
    EXPECT_EQ(passesOSFilter(nullptr, "linux"), 1);
    EXPECT_EQ(passesOSFilter("LINUX", "linux"), 1);
    EXPECT_EQ(passesOSFilter("windows", "default"), 1);
    EXPECT_EQ(passesOSFilter("windows", "linux"), 0);
    EXPECT_EQ(passesOSFilter("windows", nullptr), 0);

    Status st;
    // The same string argument becomes a name on a filer of type 0 and a uuid on one of type 1,
    // and the other field stays null.
    Filer seven = {}, cluster = {};
    cluster.filerType = 1;
    IGroupFilter f = {};
    populateGroupNameOrUUIDFilter(&seven, &f, "g1");
    EXPECT_STREQ(f.name, "g1");
    EXPECT_EQ(f.uuid, nullptr);
    // Cleared between the two calls, because the name left by the first would otherwise fail the
    // null check after the second.
    f = {};
    populateGroupNameOrUUIDFilter(&cluster, &f, "u-1");
    EXPECT_STREQ(f.uuid, "u-1");
    EXPECT_EQ(f.name, nullptr);
    // A null filter must be tolerated; there is no result to check, only that the call returns.
    populateGroupNameOrUUIDFilter(&cluster, nullptr, "u-1");
}

}  // namespace

#include "dispatch/blast_results.h"
#include "wbemuldari/pool.h"

namespace {

// ig_win is mapped to l0 twice, as 0 and then 9, and to l1 as 2; ig_esx shares l1 under id 1, and
// l2 has no maps. Only ig_win has a registry entry for its display name, so ig_esx exercises the
// fallback.
json sevenGroups() {
    return {{"igroups", json::array({{{"initiator-group-name", "ig_win"},
                                      {"initiator-group-os-type", "windows"},
                                      {"initiator-group-alua-enabled", true},
                                      {"initiators", json::array({"iqn.host1", "iqn.host2"})}},
                                     {{"initiator-group-name", "ig_esx"},
                                      {"initiator-group-type", "fcp"},
                                      {"initiators", json::array({"20:00:00:00:c9:00:00:01"})}}})},
            {"luns", json::array({{{"path", "/vol/v1/l0"},
                                   {"maps", json::array({{{"initiator-group", "ig_win"}, {"lun-id", 0}},
                                                         {{"initiator-group", "ig_win"}, {"lun-id", 9}}})}},
                                  {{"path", "/vol/v1/l1"},
                                   {"maps", json::array({{{"initiator-group", "ig_esx"}, {"lun-id", 1}},
                                                         {{"initiator-group", "ig_win"}, {"lun-id", 2}}})}},
                                  {{"path", "/vol/v1/l2"}}})},
            {"registry", {{"state.igroup.elementname.ig_win", "Windows hosts"}}}};
}

// The request can be freed as soon as the call returns. The reply belongs to the caller, who
// releases it with freeElement.
Element *ask(Filer *f, const char *api) {
    Element *req = createElement(api);
    Element *reply = invokeServerElement(f->serverInfo, req);
    freeElement(req);
    return reply;
}

TEST(IGroupSevenMode, GroupWithInitiatorsMapsAndDisplayName) {
    auto s = simulated(sevenGroups());
    Element *groups = ask(s->filer(), "igroup-list-info");
    Element *luns = ask(s->filer(), "lun-list-info");
    Status st;
    // Turns the LUN reply into the list of maps first; getIGroupInfoVREX then joins that list with
    // the raw group reply, so several groups can be built from one pair of replies.
    WSIList *maps = VREXBlast_IGroupData(s->filer(), luns, 20, nullptr, &st);
    ASSERT_NE(maps, nullptr) << st.text();

    // The lookup ignores case, and the record keeps the system's spelling "ig_win", not the one
    // asked for. This differs from findLunIDVREX, where "g1" and "G1" are two groups.
    IGroupInfo *win = getIGroupInfoVREX(s->filer(), groups, maps, "IG_WIN", &st);
    ASSERT_NE(win, nullptr) << st.text();
    EXPECT_STREQ(win->name, "ig_win");
    EXPECT_STREQ(win->elementName, "Windows hosts");
    EXPECT_STREQ(win->osType, "windows");
    EXPECT_STREQ(win->groupType, "iscsi");
    EXPECT_EQ(win->uuid, nullptr);
    EXPECT_EQ(win->aluaEnabled, 1);
    ASSERT_EQ(WSIList_getLength(win->initiators), 2);
    EXPECT_STREQ(testing_support::nth<char>(win->initiators, 1), "iqn.host2");
    // Two entries of l0 for the group: only the first counts.
    ASSERT_EQ(WSIList_getLength(win->mappedLuns), 2);
    // Keyed by path so that the checks do not depend on the order of the mapped LUNs.
    std::map<std::string, int> ids;
    for (int i = 0; i < 2; ++i) {
        auto *m = testing_support::nth<MappedLunInfo>(win->mappedLuns, i);
        EXPECT_STREQ(m->groupName, "ig_win");
        ids[m->path] = m->lunId;
    }
    // Here the first entry wins, giving 0 and not 9, while findLunIDVREX returns the last one.
    // Code that compares the two must expect different ids for a group mapped twice.
    EXPECT_EQ(ids["/vol/v1/l0"], 0);
    EXPECT_EQ(ids["/vol/v1/l1"], 2);

    // No display name on the system: the group's own name.
    IGroupInfo *esx = getIGroupInfoVREX(s->filer(), groups, maps, "ig_esx", &st);
    ASSERT_NE(esx, nullptr) << st.text();
    EXPECT_STREQ(esx->elementName, "ig_esx");
    // l1 appears in both groups with its own id in each, and ig_esx must not pick up the entry
    // that belongs to ig_win.
    EXPECT_EQ(WSIList_getLength(esx->mappedLuns), 1);
    freeIGroup(win);
    freeIGroup(esx);

    // An unknown name is a failure with a message, not merely a null result. The maps and both
    // replies are still in use here, so they are freed only afterwards.
    EXPECT_EQ(getIGroupInfoVREX(s->filer(), groups, maps, "nobody", &st), nullptr);
    EXPECT_EQ(st.text(), "IGroupInfo:IGroup does not exist in VREX results");
    VREXBlast_free(maps);
    freeElement(groups);
    freeElement(luns);
}

TEST(IGroupSevenMode, BrokenGroupRecords) {
    // The failure depends on which part is missing. The third record has an empty "initiators"
    // element so that it is not passed over like the first and gets as far as the missing OS type.
    // In the fourth the initiators hold an entry without a name.
    struct Case {
        const char *groups;
        const char *failure;
    } cases[] = {
        // Without "initiators" the group is passed over, not reported.
        {"<initiator-group-info><initiator-group-name>g</initiator-group-name>"
         "<initiator-group-os-type>linux</initiator-group-os-type></initiator-group-info>",
         "IGroupInfo:IGroup does not exist in VREX results"},
        {"<initiator-group-info><initiator-group-os-type>linux</initiator-group-os-type>"
         "</initiator-group-info>",
         "IGroupInfo:'initiator-group-name' tag is NULL"},
        {"<initiator-group-info><initiator-group-name>g</initiator-group-name><initiators/>"
         "<initiator-group-type>iscsi</initiator-group-type>"
         "<initiator-group-alua-enabled>false</initiator-group-alua-enabled></initiator-group-info>",
         "IGroupInfo:'initiator-group-os-type' tag is NULL"},
        {"<initiator-group-info><initiator-group-name>g</initiator-group-name>"
         "<initiator-group-os-type>linux</initiator-group-os-type>"
         "<initiator-group-type>iscsi</initiator-group-type>"
         "<initiator-group-alua-enabled>false</initiator-group-alua-enabled>"
         "<initiators><initiator-info><other/></initiator-info></initiators></initiator-group-info>",
         "IGroupInfo:Failed to create initiators iterator."},
    };
    // The model is empty because the groups come from the XML built below; the system is there to
    // provide the Filer.
    auto s = simulated(json::object());
    for (auto &c : cases) {
        std::string xml = std::string("<results status=\"passed\"><initiator-groups>") + c.groups +
                          "</initiator-groups></results>";
        Element *r = getElemFromRawXMLInput(xml.c_str());
        // A new status per case, since the whole text is compared and an earlier message must not
        // satisfy the check.
        Status st;
        EXPECT_EQ(getIGroupInfoVREX(s->filer(), r, nullptr, "g", &st), nullptr);
        EXPECT_EQ(st.text(), c.failure);
        freeElement(r);
    }
    Status st;
    // A reply without the "initiator-groups" element has its own message, distinct from the one
    // for a group that is not found.
    Element *empty = getElemFromRawXMLInput("<results status=\"passed\"/>");
    EXPECT_EQ(getIGroupInfoVREX(s->filer(), empty, nullptr, "g", &st), nullptr);
    EXPECT_EQ(st.text(), "IGroupInfo:IGroup list info is NULL");
    freeElement(empty);
}

}  // namespace

namespace {

using GroupList = testing_support::ListOf<IGroupInfo, freeIGroup>;
using MapList = testing_support::ListOf<MappedLunInfo, freeMappedLunInfo>;

// The cluster models use other keys than sevenGroups, such as "name" for "initiator-group-name"
// and "igroup" for "initiator-group". ig_none has no initiators and no OS type, so it shows that
// such a group is still listed.
json clusterGroups() {
    return {{"igroups", json::array({{{"name", "ig_linux"}, {"uuid", "u-1"}, {"os-type", "linux"},
                                      {"type", "iscsi"}, {"alua", true},
                                      {"initiators", json::array({"iqn.h1", "iqn.h2"})}},
                                     {{"name", "ig_none"}, {"uuid", "u-2"}, {"type", "fcp"}}})},
            {"luns", json::array({{{"path", "/vol/v1/l0"}, {"serial-number", "s0"}, {"uuid", "lu0"},
                                   {"maps", json::array({{{"igroup", "ig_linux"}, {"lun-id", 4}}})}}})}};
}

TEST(IGroupCluster, GroupsAndMapsAreListed) {
    auto s = simulated(clusterGroups(), true);
    Status st;
    GroupList groups;
    // The records are appended to a list that the caller supplies and frees; a null name lists all
    // groups.
    inventory::listIGroupsCMode(s->filer(), nullptr, groups.l, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    auto g = groups.records();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_STREQ(g[0]->name, "ig_linux");
    // There is no separate display name in this listing, so the group name fills both fields.
    EXPECT_STREQ(g[0]->elementName, "ig_linux");
    EXPECT_STREQ(g[0]->uuid, "u-1");
    EXPECT_STREQ(g[0]->osType, "linux");
    EXPECT_EQ(g[0]->aluaEnabled, 1);
    // The group listing leaves the maps out. They come from listLunMapsCMode, whose records carry
    // the group name that ties them to a group.
    EXPECT_EQ(g[0]->mappedLuns, nullptr);
    EXPECT_EQ(WSIList_getLength(g[0]->initiators), 2);
    EXPECT_EQ(WSIList_getLength(g[1]->initiators), 0);
    // Read before the next listing, because back() gives only the latest request.
    auto req = s->sim().requests().back();
    EXPECT_TRUE(req.param("desired-attributes/initiator-group-info/initiators/_haschild"));

    // A name asks the system for that group only.
    GroupList one;
    inventory::listIGroupsCMode(s->filer(), "ig_none", one.l, &st);
    ASSERT_EQ(one.records().size(), 1u);
    EXPECT_EQ(s->sim().requests().back().param("query/initiator-group-info/initiator-group-name").value_or(""),
              "ig_none");

    MapList maps;
    inventory::listLunMapsCMode(s->filer(), maps.l, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    ASSERT_EQ(maps.records().size(), 1u);
    EXPECT_STREQ(maps.records()[0]->path, "/vol/v1/l0");
    EXPECT_STREQ(maps.records()[0]->groupName, "ig_linux");
    EXPECT_EQ(maps.records()[0]->lunId, 4);
}

TEST(IGroupCluster, TheBuildListsOnlyOnceTheRootVolumeIsKnown) {
    auto s = simulated(clusterGroups(), true);
    FilerDeviceLists lists = {};
    Status st;
    // Lists without a root volume name and, below, no lists at all end in the same failure.
    EXPECT_EQ(getIGroupInfoVREXCMode(&lists, &st, s->filer(), nullptr), nullptr);
    EXPECT_EQ(st.text(), "Unable to retrieve root volume");
    // Separate status records keep the message of the first call from passing for that of the
    // second.
    Status st2;
    EXPECT_EQ(getMappedLUNInfoVREXCMode(nullptr, &st2, s->filer()), nullptr);
    EXPECT_EQ(st2.text(), "Unable to retrieve root volume");
    // The zero counts show that the root volume is checked before a request goes out, so neither
    // call costs a round trip.
    EXPECT_EQ(s->sim().countRequests("igroup-get-iter") + s->sim().countRequests("lun-map-get-iter"), 0u);

    // A literal is enough because lists lives on the stack and the test does not free its members.
    lists.rootVolumeName = const_cast<char *>("vs1_root");
    Status st3;
    GroupList groups(getIGroupInfoVREXCMode(&lists, &st3, s->filer(), "ig_linux"));
    MapList maps(getMappedLUNInfoVREXCMode(&lists, &st3, s->filer()));
    EXPECT_FALSE(st3.failed()) << st3.text();
    EXPECT_EQ(groups.records().size(), 1u);
    EXPECT_EQ(maps.records().size(), 1u);
}

TEST(IGroupCluster, BrokenRecordsFailTheListing) {
    // One unusable record fails the whole listing. A cluster group without the "initiators"
    // element is an error, where the 7-Mode lookup passes it over, and a map without its LUN id is
    // reported with the out-of-memory text.
    struct Case {
        const char *api, *page, *failure;
    } cases[] = {
        {"igroup-get-iter",
         "<initiator-group-info><initiator-group-name>g</initiator-group-name></initiator-group-info>",
         "IGroupInfo:NULL value encountered while reading IGroup objects"},
        {"igroup-get-iter",
         "<initiator-group-info><initiator-group-name>g</initiator-group-name>"
         "<initiator-group-os-type>linux</initiator-group-os-type><initiator-group-type>iscsi</initiator-group-type>"
         "<initiator-group-uuid>u</initiator-group-uuid></initiator-group-info>",
         "IGroupInfo:Failed to create initiators iterator."},
        {"lun-map-get-iter", "<lun-map-info><lun-id>1</lun-id></lun-map-info>",
         "IGroupInfo:NULL value encountered while reading lun-map objects"},
        {"lun-map-get-iter", "<lun-map-info><path>/vol/v/l</path></lun-map-info>", "Insufficient memory"},
    };
    for (auto &c : cases) {
        // Wraps the record the way a listing reply carries it, with a count of one.
        std::string page = std::string("<attributes-list>") + c.page + "</attributes-list><num-records>1</num-records>";
        auto s = simulated(json::object(), true, {{c.api, inventory_test::rawReply(page)}});
        Status st;
        GroupList groups;
        MapList maps;
        if (std::string(c.api) == "igroup-get-iter")
            inventory::listIGroupsCMode(s->filer(), nullptr, groups.l, &st);
        else
            inventory::listLunMapsCMode(s->filer(), maps.l, &st);
        EXPECT_EQ(st.text(), c.failure) << c.page;
        // The broken record must not be left in the caller's list. The list that the case does not
        // use is empty anyway, so one check serves both APIs.
        EXPECT_TRUE(groups.records().empty() && maps.records().empty());
    }
}

}  // namespace

#include "tests/inventory/cached_lists.h"

namespace {

// Builds a complete group as the cache would hold it. The strings are duplicated because the
// record is handed over to the cached system, and each path in maps becomes an entry with LUN id 0
// under this group's name.
IGroupInfo *cachedGroup(const char *name, const char *uuid, const char *type, const char *os,
                        std::vector<const char *> initiators, std::vector<const char *> maps) {
    // Zeroed memory, so fields not set below, such as aluaEnabled, read as 0.
    IGroupInfo *g = static_cast<IGroupInfo *>(wsicalloc(1, sizeof(IGroupInfo)));
    g->name = wsistrdup(name);
    g->elementName = wsistrdup(name);
    g->uuid = uuid ? wsistrdup(uuid) : nullptr;
    g->groupType = wsistrdup(type);
    g->osType = wsistrdup(os);
    g->initiators = WSIList_new();
    for (const char *i : initiators) WSIList_append(g->initiators, wsistrdup(i));
    g->mappedLuns = WSIList_new();
    for (const char *m : maps) WSIList_append(g->mappedLuns, createMappedLunInfo(m, 0, name));
    return g;
}

TEST(IGroupCached, FilterConditions) {
    inventory_test::CachedSystem c(true);
    // The order of adding is the order expected in the results. Each group covers one rule: g_mix
    // has group type "mixed", g_def has OS type "default", and g_none shares its LUN with g_lin
    // but has no initiators.
    for (IGroupInfo *g : {cachedGroup("g_lin", "U1", "iscsi", "linux", {"iqn.a"}, {"/vol/v/l1"}),
                          cachedGroup("g_mix", "U2", "mixed", "windows", {"iqn.b", "wwn.1"}, {}),
                          cachedGroup("g_def", "U3", "fcp", "default", {"wwn.2"}, {"/vol/v/l2"}),
                          cachedGroup("g_none", "U4", "iscsi", "linux", {}, {"/vol/v/l1"})})
        c.add(DEVICE_KIND_IGROUP, g, g->name, nullptr);
    // An entry that has a name but no record; it appears in none of the expected results.
    c.nameOnly(DEVICE_KIND_IGROUP, "g_nameonly", nullptr);
    // Joins the names with a space after each, so the order counts and an empty result is "". It
    // also requires a good status each time: a filter that matches nothing is not an error.
    auto names = [&](const IGroupFilter *f) {
        Status st;
        WSIList *l = getIGroupInfo(c.filer(), f, &st);
        EXPECT_FALSE(st.failed()) << st.text();
        std::string out;
        for (WSIList *p = WSIList_getFirst(l); p; p = WSIList_getNext(p))
            out += std::string(static_cast<IGroupInfo *>(WSIList_getElement(p))->name) + " ";
        // The result is the caller's to free, and the names have already been copied into out.
        freeIGroupInfo(l);
        return out;
    };
    // The filters are filled by position: LUN path, name, uuid, initiator, group type, OS type.
    // "fcp" also finds g_mix through its mixed type, and "WINDOWS" also finds g_def through its
    // default OS type. Name, uuid and OS type ignore case, while the path and initiator must match
    // exactly. "/vol/v/l1" gives only g_lin because g_none is left out for its lack of initiators.
    struct Case {
        IGroupFilter f;
        const char *want;
    } cases[] = {
        {{}, "g_lin g_mix g_def "},  // no initiators: never handed out
        {{nullptr, nullptr, nullptr, nullptr, "fcp", nullptr}, "g_mix g_def "},
        {{nullptr, nullptr, nullptr, nullptr, nullptr, "WINDOWS"}, "g_mix g_def "},
        {{"/vol/v/l1", nullptr, nullptr, nullptr, nullptr, nullptr}, "g_lin "},
        {{"/VOL/v/l1", nullptr, nullptr, nullptr, nullptr, nullptr}, ""},
        {{nullptr, "G_MIX", nullptr, nullptr, nullptr, nullptr}, "g_mix "},
        {{nullptr, nullptr, "u3", nullptr, nullptr, nullptr}, "g_def "},
        {{nullptr, nullptr, nullptr, "wwn.1", nullptr, nullptr}, "g_mix "},
        {{nullptr, nullptr, nullptr, "WWN.1", nullptr, nullptr}, ""},
    };
    for (auto &k : cases) EXPECT_EQ(names(&k.f), k.want);
    // No filter at all behaves like an empty one, so g_none stays out here too.
    EXPECT_EQ(names(nullptr), "g_lin g_mix g_def ");

    Status st;
    // The third argument is the label for a failure message and plays no part in a lookup that
    // succeeds. In the second call "Initiator group U9" becomes the start of the reported text.
    char *name = getIGroupNameFromUUID(c.filer(), "U2", "igroup U2", &st);
    EXPECT_STREQ(name, "g_mix");
    wsifree(name);
    EXPECT_EQ(getIGroupNameFromUUID(c.filer(), "U9", "Initiator group U9", &st), nullptr);
    EXPECT_EQ(st.text(), "Initiator group U9 : SPC not present in the cache.");
}

}  // namespace
