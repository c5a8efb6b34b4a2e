// Paging, query filters and desired-attributes of the cluster-mode get-iter APIs.
#include <algorithm>

#include "cluster_fixture.h"
#include "vrexsim/server.h"

namespace vrexsim::test {
namespace {

// Checks how the get-iter APIs split, filter and trim their listings. Most tests use the fixture
// and pass the next-tag of one reply into the following request, changing the model in between
// where a tag has to survive that. The last test goes through a whole Server instead, with the
// request envelope around each call, because the listing kept between pages belongs to the server.
// This path selects the volume names that most of the comparisons use.
const char *kVolumeNames = "attributes-list/volume-attributes/volume-id-attributes/name";

// Sorted because the listing comes in name order, which need not be the order of the volumes in
// the model.
std::vector<std::string> sampleVolumeNames(const nlohmann::json &m) {
    std::vector<std::string> names;
    for (const auto &v : m["volumes"]) names.push_back(v["name"]);
    std::sort(names.begin(), names.end());
    return names;
}

// Builds one page request. An empty tag leaves the element out, which asks for the first page, and
// extra goes in unescaped as ready-made XML such as a query.
std::string page(const std::string &api, int max, const std::string &tag, const std::string &extra = "") {
    std::string r = "<" + api + ">" + extra + "<max-records>" + std::to_string(max) + "</max-records>";
    if (!tag.empty()) r += "<tag>" + tag + "</tag>";
    return r + "</" + api + ">";
}

using ClusterIter = ClusterSim;

TEST_F(ClusterIter, PagesThroughAllRecordsWithTagsAndEndsWithoutOne) {
    std::vector<std::string> seen, tags;
    std::string tag;
    // The sample has six volumes, so three pages of two use them up exactly. The last page is full
    // and must still come without a tag, so a full page alone does not mean that more follows.
    for (int i = 0; i < 3; ++i) {
        pugi::xml_node r = call(page("volume-get-iter", 2, tag));
        EXPECT_EQ(text(r, "num-records"), "2");
        for (auto &n : texts(r, kVolumeNames)) seen.push_back(n);
        // A missing tag comes back as the text "<missing>", which is what the check after the loop
        // looks for.
        tag = text(r, "next-tag");
        if (i < 2) tags.push_back(tag);
    }
    EXPECT_EQ(tag, "<missing>") << "the last page carries no next-tag";
    EXPECT_EQ(seen, sampleVolumeNames(model));
    EXPECT_NE(tags[0], tags[1]);

    // The default page holds every record of the small sample.
    pugi::xml_node all = call("<volume-get-iter/>");
    EXPECT_EQ(texts(all, kVolumeNames), sampleVolumeNames(model));
    EXPECT_FALSE(all.child("next-tag"));
}

TEST_F(ClusterIter, TagStaysValidWhenRecordsChangeBetweenPages) {
    pugi::xml_node first = call(page("volume-get-iter", 2, ""));
    ASSERT_EQ(texts(first, kVolumeNames), (std::vector<std::string>{"vol1", "vol2"}));
    std::string tag = text(first, "next-tag");

    // The record the tag points after disappears, one appears before it and one after.
    auto &vols = model["volumes"];
    // Removing vol2 takes away the very record the tag was made from, so the handler has to
    // continue from a position in the sort order and cannot look that record up.
    vols.erase(std::find_if(vols.begin(), vols.end(), [](auto &v) { return v["name"] == "vol2"; }));
    // vol10 sorts between vol1 and vol2, which is before the place where paging resumes, so it
    // must not appear in the remaining pages.
    call(R"(<volume-create><containing-aggr-name>aggr1</containing-aggr-name><size>1g</size><volume>vol10</volume></volume-create>)");
    call(R"(<volume-create><containing-aggr-name>aggr1</containing-aggr-name><size>1g</size><volume>vol4</volume></volume-create>)");

    std::vector<std::string> rest;
    // Five names at two a page take three calls, and the third reply ends the loop by having no
    // tag.
    while (tag != "<missing>") {
        pugi::xml_node r = call(page("volume-get-iter", 2, tag));
        for (auto &n : texts(r, kVolumeNames)) rest.push_back(n);
        tag = text(r, "next-tag");
    }
    // vol4 comes ahead of vol_dp because the digit sorts before the underscore.
    EXPECT_EQ(rest, (std::vector<std::string>{"vol3", "vol4", "vol_dp", "vol_off", "vs1_root"}));
}

TEST_F(ClusterIter, RejectsMalformedPagingInput) {
    pugi::xml_node first = call(page("lun-get-iter", 1, ""));
    // This tag is well formed but comes from a LUN listing. Sending it to the volume listing must
    // fail, which shows that a tag is tied to the listing that issued it.
    std::string lunTag = text(first, "next-tag");
    // The other inputs are two strings that are not tags at all, and page sizes of zero, below
    // zero and not a number. They must be refused rather than replaced by a default.
    for (const std::string &req : {page("volume-get-iter", 2, "zz"), page("volume-get-iter", 2, "abc"),
                                   page("volume-get-iter", 2, lunTag), page("volume-get-iter", 0, ""),
                                   page("volume-get-iter", -3, ""),
                                   std::string("<volume-get-iter><max-records>ten</max-records></volume-get-iter>")})
        EXPECT_EQ(failure(req), 13115) << req;
}

TEST_F(ClusterIter, QueryFiltersRecords) {
    struct Case {
        std::string request;
        const char *xpath;
        std::vector<std::string> expected;
    };
    // In a query value, * matches any run of characters, a leading ! turns the match round, and |
    // separates alternatives. The alternatives do not set the order: vol3|vol1 still lists vol1
    // first. An empty record element matches everything, as in the first snapshot case, and a list
    // field matches when one of its items does, so asking for nfs finds lif_data1 although it
    // serves cifs too.
    const std::vector<Case> cases = {
        {"<volume-get-iter><query><volume-attributes><volume-id-attributes><name>vol2</name></volume-id-attributes>"
         "</volume-attributes></query></volume-get-iter>",
         kVolumeNames, {"vol2"}},
        {"<volume-get-iter><query><volume-attributes><volume-id-attributes><name>vol*</name></volume-id-attributes>"
         "</volume-attributes></query><max-records>100</max-records></volume-get-iter>",
         kVolumeNames, {"vol1", "vol2", "vol3", "vol_dp", "vol_off"}},
        {"<volume-get-iter><query><volume-attributes><volume-id-attributes><name>!vol*</name></volume-id-attributes>"
         "</volume-attributes></query></volume-get-iter>",
         kVolumeNames, {"vs1_root"}},
        {"<volume-get-iter><query><volume-attributes><volume-id-attributes><name>vol3|vol1</name>"
         "</volume-id-attributes></volume-attributes></query></volume-get-iter>",
         kVolumeNames, {"vol1", "vol3"}},
        {"<volume-get-iter><query><volume-attributes><volume-state-attributes><state>offline</state>"
         "</volume-state-attributes></volume-attributes></query></volume-get-iter>",
         kVolumeNames, {"vol_off"}},
        {"<volume-get-iter><query><volume-attributes><volume-id-attributes><name>nope</name></volume-id-attributes>"
         "</volume-attributes></query></volume-get-iter>",
         kVolumeNames, {}},
        {"<lun-get-iter><query><lun-info><path>/vol/vol2/q1/lun2</path></lun-info></query></lun-get-iter>",
         "attributes-list/lun-info/path", {"/vol/vol2/q1/lun2"}},
        {"<snapshot-get-iter><query><snapshot-info/></query></snapshot-get-iter>", "attributes-list/snapshot-info/name",
         {"hourly.0", "hourly.1", "lun_clone_base", "daily.0", "vrexmirror.1", "weekly.0"}},
        {"<snapshot-get-iter><query><snapshot-info><volume>vol1</volume></snapshot-info></query></snapshot-get-iter>",
         "attributes-list/snapshot-info/name", {"hourly.0", "hourly.1", "lun_clone_base"}},
        {"<snapshot-get-iter><query><snapshot-info><volume-provenance-uuid>a1b2c3d4-0002-4000-8000-00a0981b2c3d"
         "</volume-provenance-uuid></snapshot-info></query></snapshot-get-iter>",
         "attributes-list/snapshot-info/name", {"daily.0"}},
        {"<file-list-directory-iter><path>/vol/vol1</path><query><file-info><file-type>directory</file-type>"
         "<is-junction>false</is-junction></file-info></query><max-records>1000</max-records></file-list-directory-iter>",
         "attributes-list/file-info/name", {".", "..", ".hidden", "dir1", "dir2", "q1"}},
        {"<file-list-directory-iter><path>/vol/vol1</path><query><file-info><name>dir1</name>"
         "<file-type>directory</file-type><is-junction>false</is-junction></file-info></query></file-list-directory-iter>",
         "attributes-list/file-info/name", {"dir1"}},
        {"<net-interface-get-iter><query><net-interface-info><data-protocols><data-protocol>nfs</data-protocol>"
         "</data-protocols></net-interface-info></query></net-interface-get-iter>",
         "attributes-list/net-interface-info/interface-name", {"lif_data1", "lif_v6"}},
        {"<igroup-get-iter><query><initiator-group-info><initiator-group-name>ig_win</initiator-group-name>"
         "</initiator-group-info></query></igroup-get-iter>",
         "attributes-list/initiator-group-info/initiator-group-name", {"ig_win"}},
    };
    for (const auto &c : cases) {
        pugi::xml_node r = call(c.request);
        EXPECT_EQ(texts(r, c.xpath), c.expected) << c.request;
        // The count covers the matching records, not those that were looked at.
        EXPECT_EQ(text(r, "num-records"), std::to_string(c.expected.size())) << c.request;
        // A query without a match passes with a count of 0 and no attributes-list element. The
        // cast is needed because a pugixml node does not compare directly with a bool.
        EXPECT_EQ(static_cast<bool>(r.child("attributes-list")), !c.expected.empty()) << c.request;
    }
}

TEST_F(ClusterIter, QueryAndPagingTogetherSkipNonMatchingRecords) {
    const std::string q =
        "<query><lun-map-info><initiator-group>ig_linux</initiator-group></lun-map-info></query>";
    // The page size applies after the query. Another map, of lun0 to ig_win, lies between the two
    // wanted ones, so the second page has to step over it and still return one record.
    pugi::xml_node first = call(page("lun-map-get-iter", 1, "", q));
    EXPECT_EQ(texts(first, "attributes-list/lun-map-info/path"), std::vector<std::string>{"/vol/vol1/lun0"});
    // The query is sent again together with the tag, so both pages filter in the same way.
    pugi::xml_node second = call(page("lun-map-get-iter", 1, text(first, "next-tag"), q));
    EXPECT_EQ(texts(second, "attributes-list/lun-map-info/path"), std::vector<std::string>{"/vol/vol2/q1/lun2"});
    EXPECT_FALSE(second.child("next-tag")) << "no further map of ig_linux remains";
}

TEST_F(ClusterIter, QueryOrDesiredAttributesOfAnotherRecordTypeFail) {
    // The element inside query or desired-attributes has to be the record type of the API called.
    // Another type is an error, not a filter that happens to match nothing.
    EXPECT_EQ(failure("<lun-get-iter><query><volume-attributes/></query></lun-get-iter>"), 13115);
    EXPECT_EQ(failure("<lun-get-iter><desired-attributes><lun-map-info/></desired-attributes></lun-get-iter>"), 13115);
}

TEST_F(ClusterIter, DesiredAttributesSelectTopLevelAndNestedFields) {
    // Two levels of selection are asked for at once: a single field inside one group, and a whole
    // group named without any fields.
    pugi::xml_node vols = call(
        "<volume-get-iter><desired-attributes><volume-attributes><volume-id-attributes><name/>"
        "</volume-id-attributes><volume-state-attributes/></volume-attributes></desired-attributes></volume-get-iter>");
    pugi::xml_node rec = vols.child("attributes-list").first_child();
    std::vector<std::string> groups, ids;
    for (auto c : rec.children()) groups.push_back(c.name());
    for (auto c : rec.child("volume-id-attributes").children()) ids.push_back(c.name());
    // Comparing the full lists of child names proves that the groups and fields not asked for are
    // left out, which a check for the wanted ones would miss.
    EXPECT_EQ(groups, (std::vector<std::string>{"volume-id-attributes", "volume-state-attributes"}));
    EXPECT_EQ(ids, std::vector<std::string>{"name"});
    EXPECT_TRUE(rec.child("volume-state-attributes").child("is-vserver-root")) << "an empty group means all of it";

    // A "_haschild" marker keeps the whole list under it.
    pugi::xml_node groupsReply = call(
        "<igroup-get-iter><desired-attributes><initiator-group-info><initiator-group-name/>"
        "<initiators><_haschild/></initiators><initiator-info/></initiator-group-info></desired-attributes>"
        "</igroup-get-iter>");
    // Picked by name, so the check does not depend on where ig_win stands in the listing.
    pugi::xml_node win = groupsReply.select_node("attributes-list/*[initiator-group-name='ig_win']").node();
    EXPECT_EQ(text(win, "initiators/initiator-info/initiator-name"), "21:00:00:24:ff:4c:aa:01");
    EXPECT_FALSE(win.child("initiator-group-os-type"));

    // A snapshot carries its volume only when that is asked for, like any
    // other attribute.
    pugi::xml_node snaps = call(
        "<snapshot-get-iter><query><snapshot-info/></query><desired-attributes><snapshot-info><name/>"
        "<volume-provenance-uuid/></snapshot-info></desired-attributes></snapshot-get-iter>");
    pugi::xml_node snap = snaps.child("attributes-list").first_child();
    EXPECT_FALSE(snap.child("volume"));
    EXPECT_FALSE(snap.child("busy"));
    // The identifier belongs to vol1, so a client can still tell whose snapshot this is without
    // the volume name.
    EXPECT_EQ(text(snap, "volume-provenance-uuid"), "a1b2c3d4-0001-4000-8000-00a0981b2c3d");
}

// The server remembers a sorted listing between pages; a change made between
// pages, through an API or through withModel, must still show in the next one.
TEST(ClusterIterServer, PagesAfterAChangeShowTheChange) {
    ServerOptions o;
    o.model = ClusterSim::sample();
    Server server(std::move(o));
    // Sends one API element through the server, checks that the reply passed and returns the
    // volume names. The names are copied out as strings, so the parsed document may end with the
    // call.
    auto names = [&](const std::string &api, std::string *tag) {
        pugi::xml_document d;
        std::string body = server.process(
            "<?xml version='1.0' encoding='utf-8' ?>\n<!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>\n"
            "<kestro xmlns='urn:test' version='1.3'>" + api + "</kestro>");
        EXPECT_TRUE(d.load_string(body.c_str())) << body;
        pugi::xml_node r = d.child("kestro").child("results");
        EXPECT_STREQ(r.attribute("status").value(), "passed") << body;
        // Without a next-tag this stores an empty string, unlike text, which would give
        // "<missing>".
        if (tag) *tag = r.child("next-tag").text().get();
        return ClusterSim::texts(r, kVolumeNames);
    };
    std::string tag;
    EXPECT_EQ(names(page("volume-get-iter", 2, ""), &tag), (std::vector<std::string>{"vol1", "vol2"}));
    // The request text is built from the old tag before the lambda runs, so reading and
    // overwriting the same variable in one call is fine.
    EXPECT_EQ(names(page("volume-get-iter", 1, tag), &tag), std::vector<std::string>{"vol3"});
    // The null pointer keeps the tag from the last page. The create reply has no next-tag, so
    // storing its value would send the next request back to the first page.
    names("<volume-create><containing-aggr-name>aggr1</containing-aggr-name><size>1g</size><volume>vol4</volume>"
          "</volume-create>", nullptr);
    // The new vol4 sorts right after vol3, where the tag points. A listing remembered from before
    // the change would give vol_dp here.
    EXPECT_EQ(names(page("volume-get-iter", 1, tag), &tag), std::vector<std::string>{"vol4"});
    // This edit goes through no API, so the server has to notice changes made by withModel as
    // well. With vol_dp gone, the page after vol4 must start at vol_off.
    server.withModel([](nlohmann::json &m) {
        auto &vols = m["volumes"];
        vols.erase(std::find_if(vols.begin(), vols.end(), [](auto &v) { return v["name"] == "vol_dp"; }));
    });
    EXPECT_EQ(names(page("volume-get-iter", 1, tag), &tag), std::vector<std::string>{"vol_off"});
}

}  // namespace
}  // namespace vrexsim::test
