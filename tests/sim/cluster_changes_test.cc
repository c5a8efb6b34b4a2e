// Changes made through the cluster-mode APIs show in the next listing, and
// bad requests or a malformed model fail calls without crashing.
#include <sstream>

#include "cluster_fixture.h"

namespace vrexsim::test {
namespace {

using ClusterChanges = ClusterSim;

// Builds an exact-name volume query, which the volume test uses to read back what its change
// requests did. Each test gets its own fixture object, and so its own copy of the sample model,
// and drives the handlers through call, or through failure when an errno is expected. A change
// handler edits the model that the next listing reads, so the order of calls within a test
// matters. Two tests also edit or replace the model directly to reach states that no request here
// sets up, and the last one checks that broken models end in a valid reply or an ApiError.
std::string volumeQuery(const std::string &name) {
    return "<volume-get-iter><query><volume-attributes><volume-id-attributes><name>" + name +
           "</name></volume-id-attributes></volume-attributes></query></volume-get-iter>";
}

// The *[1] step takes the first record whatever its element name, so this prefix suits replies
// narrowed to one volume. It is a plain char pointer, hence the std::string wrapped around it
// wherever a field name is appended.
const char *kSpace = "attributes-list/*[1]/volume-space-attributes/";

TEST_F(ClusterChanges, VolumeCreateSizeAutosizeAndMountShowInTheListing) {
    call("<volume-create><containing-aggr-name>aggr1</containing-aggr-name><size>201g</size><volume>newvol</volume>"
         "<space-reserve>volume</space-reserve></volume-create>");
    call("<volume-autosize-set><volume>newvol</volume><is-enabled>true</is-enabled></volume-autosize-set>");
    // The node stays readable after the later calls because the fixture keeps each parsed document
    // in a deque for the whole test.
    pugi::xml_node created = call(volumeQuery("newvol"));
    // The g suffix counts in units of 2^30, so 201g must come back as 215822106624 bytes. The ULL
    // suffix matters, as the shift would overflow a 32-bit int.
    EXPECT_EQ(text(created, (std::string(kSpace) + "size").c_str()), std::to_string(201ULL << 30));
    EXPECT_EQ(text(created, "attributes-list/*[1]/volume-id-attributes/containing-aggregate-name"), "aggr1");
    EXPECT_EQ(text(created, "attributes-list/*[1]/volume-state-attributes/state"), "online");
    EXPECT_EQ(text(created, "attributes-list/*[1]/volume-autosize-attributes/is-enabled"), "true");
    // An unmounted volume has no junction-path element at all, rather than an empty one, so the
    // check is for the node and not for its text.
    EXPECT_FALSE(created.select_node("attributes-list/*[1]/volume-id-attributes/junction-path"));
    EXPECT_NE(text(created, "attributes-list/*[1]/volume-id-attributes/instance-uuid"), "");

    call("<volume-mount><volume-name>newvol</volume-name><junction-path>/newvol</junction-path></volume-mount>");
    // The new size is absolute: 301g replaces the 201g given at creation and is not added to it.
    call("<volume-size><new-size>301g</new-size><volume>newvol</volume></volume-size>");
    pugi::xml_node grown = call(volumeQuery("newvol"));
    EXPECT_EQ(text(grown, "attributes-list/*[1]/volume-id-attributes/junction-path"), "/newvol");
    EXPECT_EQ(text(grown, (std::string(kSpace) + "size").c_str()), std::to_string(301ULL << 30));
    // The total is the size less five percent, divided before it is multiplied. For 323196289024
    // bytes the division gives 3231962890, five times that is 16159814450, and 307036474574
    // remain. Multiplying first would take off one byte more and fail the comparison.
    EXPECT_EQ(text(grown, (std::string(kSpace) + "size-total").c_str()),
              std::to_string((301ULL << 30) - (301ULL << 30) / 100 * 5));

    // The guaranteed volume took its space from the aggregate.
    pugi::xml_node aggr = call("<aggr-list-info><aggregate>aggr1</aggregate><verbose>true</verbose></aggr-list-info>");
    // The sample aggregate starts with 900 GiB in use. After the resize the volume must count once
    // at its new size, giving 1201 GiB; charging both the creation and the resize in full would
    // give 1402.
    EXPECT_EQ(text(aggr, "aggregates/aggr-info/size-used"), std::to_string((900ULL + 301) << 30));
}

TEST_F(ClusterChanges, ChangeRequestsFailOnBadInput) {
    // Each request is paired with its errno. 17 goes with a name or junction path already in use,
    // 28 with a volume too big for its aggregate, 16 with a snapshot that is busy, and 15661 with
    // an object that does not exist. 13115 covers missing or unusable values, such as a path
    // without its leading slash or a size of twenty nines, which exceeds 64 bits. An offline
    // volume gives 13040 for a resize or snapshot delete, but 14716 for a directory listing.
    const std::vector<std::pair<const char *, int>> cases = {
        {"<volume-create><containing-aggr-name>aggr1</containing-aggr-name><size>1g</size><volume>vol1</volume>"
         "</volume-create>", 17},
        {"<volume-create><containing-aggr-name>nope</containing-aggr-name><size>1g</size><volume>v9</volume>"
         "</volume-create>", 15661},
        {"<volume-create><containing-aggr-name>aggr1</containing-aggr-name><size>1g</size><volume>../etc</volume>"
         "</volume-create>", 13115},
        {"<volume-create><containing-aggr-name>aggr1</containing-aggr-name><size>1x</size><volume>v9</volume>"
         "</volume-create>", 13115},
        {"<volume-create><containing-aggr-name>aggr1</containing-aggr-name><size>99999999999999999999</size>"
         "<volume>v9</volume></volume-create>", 13115},
        {"<volume-create><containing-aggr-name>aggr0</containing-aggr-name><size>51g</size><volume>v9</volume>"
         "</volume-create>", 28},
        {"<volume-create><size>1g</size><volume>v9</volume></volume-create>", 13115},
        {"<volume-size><new-size>1m</new-size><volume>vol1</volume></volume-size>", 13115},
        {"<volume-size><new-size>-200g</new-size><volume>vol1</volume></volume-size>", 13115},
        {"<volume-size><new-size>2g</new-size><volume>vol_off</volume></volume-size>", 13040},
        {"<volume-size><new-size>2g</new-size><volume>nope</volume></volume-size>", 15661},
        {"<volume-mount><volume-name>vol3</volume-name><junction-path>/vol1</junction-path></volume-mount>", 17},
        {"<volume-mount><volume-name>vol3</volume-name><junction-path>vol3</junction-path></volume-mount>", 13115},
        {"<snapshot-delete><volume>vol1</volume><snapshot>lun_clone_base</snapshot></snapshot-delete>", 16},
        {"<snapshot-delete><volume>vol1</volume><snapshot>nope</snapshot></snapshot-delete>", 15661},
        {"<snapshot-delete><volume>vol_off</volume><snapshot>weekly.0</snapshot></snapshot-delete>", 13040},
        {"<quota-on><volume>nope</volume></quota-on>", 15661},
        {"<file-list-directory-iter><path>/vol/vol_off</path></file-list-directory-iter>", 14716},
        {"<file-list-directory-iter><path>/vol/nope</path></file-list-directory-iter>", 15661},
        {"<file-list-directory-iter><path>vol1</path></file-list-directory-iter>", 13115},
        {"<quota-report-iter><path>/volumes/vol1</path></quota-report-iter>", 13115},
        {"<aggr-list-info><aggregate>nope</aggregate></aggr-list-info>", 15661},
        {"<perf-object-get-instances><objectname>nope</objectname></perf-object-get-instances>", 15661},
        {"<perf-object-get-instances><objectname>volume</objectname><instances><instance>nope</instance>"
         "</instances></perf-object-get-instances>", 15661},
        {"<snmp-get><object-id>.1.2.3</object-id></snmp-get>", 15661},
        {"<lun-map-list-info><path>/vol/vol1/nope</path></lun-map-list-info>", 15661},
    };
    // The cases share one model, so a request that wrongly passed could also disturb those after
    // it; the request text in the message shows which one came first.
    for (const auto &[request, errnum] : cases) EXPECT_EQ(failure(request), errnum) << request;
    // This compares the whole JSON tree with the shared sample, so a handler that edits the model
    // before it finishes checking its input is caught here even when its errno is right.
    EXPECT_TRUE(model == sample()) << "a failed change leaves the model as it was";
}

TEST_F(ClusterChanges, SnapshotDeleteRemovesItFromTheNextListing) {
    const std::string list =
        "<snapshot-get-iter><query><snapshot-info><volume>vol1</volume></snapshot-info></query></snapshot-get-iter>";
    call("<snapshot-delete><volume>vol1</volume><snapshot>hourly.1</snapshot></snapshot-delete>");
    // The whole list is compared, so the test also fails if the delete takes a neighbouring
    // snapshot or changes the order of the rest.
    EXPECT_EQ(texts(call(list), "attributes-list/*/name"), (std::vector<std::string>{"hourly.0", "lun_clone_base"}));
}

TEST_F(ClusterChanges, QuotaSwitchingShowsInTheReportAndStatus) {
    const std::string report = "<quota-report-iter><max-records>1000</max-records></quota-report-iter>";
    const std::string status = "<quota-status><volume>vol1</volume></quota-status>";
    // Both initial rows belong to vol1, because quotas are not yet switched on for vol2 although
    // the sample has an entry for it.
    EXPECT_EQ(texts(call(report), "attributes-list/*/volume"), (std::vector<std::string>{"vol1", "vol1"}));
    call("<quota-off><volume>vol1</volume></quota-off>");
    EXPECT_EQ(text(call(status), "status"), "off");
    // With no rows left the reply omits attributes-list altogether instead of sending it empty.
    EXPECT_FALSE(call(report).child("attributes-list"));
    call("<quota-on><volume>vol1</volume></quota-on>");
    call("<quota-on><volume>vol2</volume></quota-on>");
    EXPECT_EQ(text(call(status), "status"), "on");
    // Switching quotas off hides the rows of vol1 without losing them, so both return, and the one
    // entry of vol2 now joins them.
    EXPECT_EQ(texts(call(report), "attributes-list/*/volume"), (std::vector<std::string>{"vol1", "vol1", "vol2"}));
}

TEST_F(ClusterChanges, QuotasCanTakeSeveralStatusPollsToComeOn) {
    // The volume is picked by position, so the third entry of the sample has to remain vol3, the
    // volume named in the requests below.
    model["volumes"][2]["quota-on-polls"] = 2;
    const std::string status = "<quota-status><volume>vol3</volume></quota-status>";
    call("<quota-on><volume>vol3</volume></quota-on>");
    std::vector<std::string> answers;
    // The status request itself moves the state on: with a count of 2, the first two polls answer
    // initializing and the third answers on. The fourth shows that the answer then stays put.
    for (int i = 0; i < 4; ++i) answers.push_back(text(call(status), "status"));
    EXPECT_EQ(answers, (std::vector<std::string>{"initializing", "initializing", "on", "on"}));
}

TEST_F(ClusterChanges, SystemSetupChangesTheAnswers) {
    model["vserver"]["vserver-type"] = "admin";
    EXPECT_EQ(failure("<vserver-get/>"), 13005);
    // This replaces the whole services object, so fcp loses its entry while iscsi is marked
    // unavailable. Both name requests must then fail, yet the iscsi status request still passes
    // and reports false.
    model["services"] = {{"iscsi", {{"is-available", false}}}};
    EXPECT_EQ(failure("<iscsi-node-get-name/>"), 15661);
    EXPECT_EQ(failure("<fcp-node-get-name/>"), 15661);
    EXPECT_EQ(text(call("<iscsi-service-status/>"), "is-available"), "false");
    model.erase("cifs-server");
    // A missing CIFS server is an ordinary empty listing with a count of 0, not an error.
    pugi::xml_node none = call("<cifs-server-get-iter><max-records>1</max-records></cifs-server-get-iter>");
    EXPECT_EQ(text(none, "num-records"), "0");
}

TEST_F(ClusterChanges, MalformedModelsFailCallsInsteadOfCrashing) {
    // The models go from an empty object, through sections of the wrong type, to sections that
    // look right but hold bad entries: a negative size, a reserve of 400, a null path, and keys
    // such as "<x" that cannot be XML element names.
    const std::vector<nlohmann::json> models = {
        nlohmann::json::object(),
        {{"family", "cluster-mode"}, {"volumes", "x"}, {"luns", 7}, {"snmp", {1, 2}}, {"perf", "p"}},
        {{"volumes", {1, "a", nullptr, {{"name", 5}, {"size", "big"}, {"snapshots", {"s"}}, {"files", {{{"name", {}}}}}},
                      {{"name", "vol1"}, {"size", -5}, {"snapshot-reserve", 400}, {"size-used", 1e300}}}},
         {"luns", {{{"path", nullptr}, {"maps", {{{"igroup", 3}}, "m"}}}}},
         {"aggregates", {{{"name", "aggr1"}, {"plexes", {{{"raid-groups", "r"}}}}, {"bad key", 1}, {"<x", 2}}}},
         {"quotas", {{{"volume", "vol1"}}}},
         {"cifs-shares", {{{"acl", {1, {{"user-or-group", true}}}}}}},
         {"snmp", {{"x.y", "1"}, {".1.3", {{"nested", 1}}}}},
         {"perf", {{"volume", {{"vol1", 3}}}}},
         {"system", {{"version", {1, 2}}}}},
    };
    // The parameter sets are nothing, a page size alone, and one long string of fields for many
    // APIs at once. The last one gets handlers past their checks for missing input and on to the
    // model data.
    const std::vector<std::string> params = {
        "", "<max-records>1</max-records>", "<volume>vol1</volume><path>/vol/vol1</path><object-id>.1</object-id>"
        "<objectname>volume</objectname><new-size>1g</new-size><snapshot>s</snapshot><volume-name>vol1</volume-name>"
        "<junction-path>/j</junction-path><containing-aggr-name>aggr1</containing-aggr-name><size>1g</size>"};
    for (const auto &m : models) {
        for (const auto &[api, handler] : clusterHandlers()) {
            for (const auto &p : params) {
                // The model is set again for each request, since a change API may have altered it
                // during the one before.
                model = m;
                // Only ApiError counts as a proper failure. Another exception, such as a JSON type
                // error, leaves the test body and makes the test fail.
                try {
                    pugi::xml_node r = call("<" + api + ">" + p + "</" + api + ">");
                    std::ostringstream out;
                    r.print(out);
                    // The reply is turned into text and parsed again, because a tree built in
                    // memory can hold element names that do not survive as XML.
                    pugi::xml_document reparsed;
                    EXPECT_TRUE(reparsed.load_string(out.str().c_str())) << api << " wrote malformed XML";
                } catch (const ApiError &) {
                }
            }
        }
    }
}

}  // namespace
}  // namespace vrexsim::test
