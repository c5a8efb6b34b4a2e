// Network ports read from simulated systems of both families.
#include <gtest/gtest.h>

#include <string.h>

#include "inventory/ports.h"
#include "tests/inventory/ports_luns_fixture.h"

using nlohmann::json;
using testing_support::simulated;
using testing_support::Status;

namespace {

using IPList = testing_support::ListOf<IPInfo, freeIPInfo>;

// Builds small models, reads their IP interfaces, Fibre Channel target ports and iSCSI endpoints
// through the listing functions, and compares the records field by field. The first tests go to a
// simulated system over its API, once per family where the replies differ, and use the request log
// to check what was asked. The later ones plant records in the cache entry of a CachedSystem with
// edit and run the filtering calls over them. Results are held in ListOf wrappers that name the
// matching free function, and lengths are asserted before records are indexed.
TEST(WWN, FromMACAddressTexts) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"00:a0:98:1b:2c:3d", "00A0981B2C3D"},
                 {"50 0a 09 81", "500A0981"},
                 {"20:00:00:a0\n98:1b", "200000A0"},
                 {"", ""}};
    // Separators are dropped and letters raised to capitals; reading stops at a line break, so
    // 20:00:00:a0 followed by a second line gives 200000A0. Empty text gives an empty string that
    // the caller still has to free, while null gives null.
    for (auto &c : cases) {
        char *w = getWWNfromMACAddress(c.in);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w, c.out) << c.in;
        wsifree(w);
    }
    EXPECT_EQ(getWWNfromMACAddress(nullptr), nullptr);
}

TEST(IPInterfaces, SevenModeFieldsAndProtocolFlags) {
    // e0a leaves out its role and enabled flag, so its checks cover the defaults; e0M sets both,
    // and lo has nothing but a name.
    json model = {{"interfaces",
                   json::array({{{"interface-name", "e0a"}, {"ip-address", "10.1.1.5"},
                                 {"netmask", "255.255.255.0"}, {"mac-address", "00:a0:98:1b:2c:3d"},
                                 {"mediatype", "auto-1000t-fd-up"}},
                                {{"interface-name", "e0M"}, {"ip-address", "10.9.9.9"},
                                 {"netmask", "255.255.0.0"}, {"is-enabled", false},
                                 {"port-role", "mgmt"}},
                                {{"mac-address", "00:00:00:00:00:01"}},  // no name: skipped
                                {{"interface-name", "lo"}}})}};
    auto s = simulated(model);
    Status st;
    IPList ips(getIPInfoVREX(&st, s->filer()));
    ASSERT_NE(ips.l, nullptr) << st.text();
    ASSERT_EQ(WSIList_getLength(ips.l), 3);
    IPInfo *a = ips.records()[0], *m = ips.records()[1], *lo = ips.records()[2];
    EXPECT_STREQ(a->interfaceName, "e0a");
    EXPECT_STREQ(a->address, "10.1.1.5");
    EXPECT_STREQ(a->netmask, "255.255.255.0");
    EXPECT_STREQ(a->macAddress, "00:a0:98:1b:2c:3d");
    EXPECT_STREQ(a->wwn, "00A0981B2C3D");
    EXPECT_EQ(a->noMediaType, 0);
    // Status 2 stands for up and 0 for down; without is-enabled the port counts as up.
    EXPECT_EQ(a->operationalStatus, 2);
    EXPECT_EQ(a->administrativeStatus, 2);
    EXPECT_EQ(a->isIPv6, 0);
    EXPECT_STREQ(a->role, "data");
    // The flags are 0 or 1, so a sum of 4 means that all four protocols are served.
    EXPECT_EQ(a->servesISCSI + a->servesCIFS + a->servesFCP + a->servesNFS, 4);
    // The management port serves nothing and is administratively down.
    EXPECT_EQ(m->servesISCSI + m->servesCIFS + m->servesFCP + m->servesNFS, 0);
    EXPECT_EQ(m->administrativeStatus, 0);
    EXPECT_EQ(m->noMediaType, 1);
    EXPECT_STREQ(m->role, "mgmt");
    // Tags that were not sent leave null pointers, so users of a record must test address,
    // macAddress and wwn before reading them.
    EXPECT_EQ(lo->address, nullptr);
    EXPECT_EQ(lo->wwn, nullptr);
}

// Status and protocol words are matched without regard to case, as UP and CIFS show. lif6 sends no
// administrative status and is taken as down, and its fcache entry adds nothing to the flags. The
// third record has no name and is skipped.
TEST(IPInterfaces, ClusterModeAsksOnlyWhatItReads) {
    json model = {{"net-interfaces",
                   json::array({{{"interface-name", "lif1"}, {"address", "10.2.0.1"},
                                 {"netmask", "255.255.255.0"}, {"address-family", "ipv4"},
                                 {"operational-status", "UP"}, {"administrative-status", "up"},
                                 {"data-protocols", json::array({"nfs", "CIFS"})},
                                 {"role", "data"}, {"home-node", "n1"}},
                                {{"interface-name", "lif6"}, {"address", "fd20::1"}, {"role", "intercluster"},
                                 {"address-family", "ipv6"}, {"operational-status", "down"},
                                 {"data-protocols", json::array({"iscsi", "fcache", "fcp"})}},
                                {{"address", "10.2.0.9"}}})}};
    auto s = simulated(model, true);
    Status st;
    IPList ips(getIPInfoVREX(&st, s->filer()));
    ASSERT_NE(ips.l, nullptr) << st.text();
    ASSERT_EQ(WSIList_getLength(ips.l), 2);
    IPInfo *a = ips.records()[0], *b = ips.records()[1];
    EXPECT_STREQ(a->address, "10.2.0.1");
    // The cluster reply brings no MAC address, so there is nothing to make a wwn from.
    EXPECT_EQ(a->macAddress, nullptr);
    EXPECT_EQ(a->wwn, nullptr);
    EXPECT_EQ(a->operationalStatus, 2);
    EXPECT_EQ(a->administrativeStatus, 2);
    EXPECT_EQ(a->isIPv6, 0);
    EXPECT_EQ(a->servesNFS, 1);
    EXPECT_EQ(a->servesCIFS, 1);
    EXPECT_EQ(a->servesISCSI + a->servesFCP, 0);
    EXPECT_EQ(b->isIPv6, 1);
    EXPECT_EQ(b->operationalStatus, 0);
    EXPECT_EQ(b->administrativeStatus, 0);
    EXPECT_STREQ(b->role, "intercluster");
    EXPECT_EQ(b->servesISCSI + b->servesFCP, 2);
    EXPECT_EQ(b->servesNFS + b->servesCIFS, 0);
    auto reqs = s->sim().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].param("desired-attributes/net-interface-info/data-protocols/_hasChild"));
    EXPECT_TRUE(reqs[0].param("desired-attributes/net-interface-info/role"));
    // home-node is in the model but not among the attributes asked for. A field added to the
    // reader must be added to the request too, or it stays unset, as state does in the cluster
    // half of the Fibre Channel test.
    EXPECT_FALSE(reqs[0].param("desired-attributes/net-interface-info/home-node"));
}

TEST(IPInterfaces, FailedListingGivesNoList) {
    for (bool cluster : {false, true}) {
        auto s = simulated(json::object(), cluster);
        vrexsim::Fault f;
        f.errnum = 13115;
        s->sim().addFault(f);
        Status st;
        EXPECT_EQ(getIPInfoVREX(&st, s->filer()), nullptr);
        EXPECT_NE(st.text().find("Filer return:"), std::string::npos) << st.text();
    }
}

}  // namespace

namespace {

using FCList = testing_support::ListOf<FCTPInfo, freeFCTPInfo>;

// The same fields come from different tags: adapter and port-id in 7-mode, interface-name and
// relative-port-id in cluster mode.
TEST(FCTargetPorts, BothFamiliesReadTheirOwnTags) {
    json seven = {{"fcp", {{"licensed", true}, {"node-name", "50:0a:09:80:00:00:00:01"},
                           {"adapters", json::array({{{"adapter", "0c"}, {"port-name", "50:0a:09:81:00:00:00:01"},
                                                      {"port-address", "10500"}, {"port-id", 3},
                                                      {"packet-size", 2048}, {"data-link-rate", -1},
                                                      {"state", "ONLINE"}}})}}}};
    json cluster = {{"fcp-interfaces", json::array({{{"interface-name", "fc_lif1"},
                                                     {"port-name", "20:00:00:a0:98:00:00:01"},
                                                     {"node-name", "20:00:00:a0:98:00:00:00"},
                                                     {"port-address", "10a00"}, {"relative-port-id", 5},
                                                     {"state", "online"}}})}};
    {
        auto s = simulated(seven);
        Status st;
        FCList fc(getFCPInterfaceInfoVREX(s->filer(), &st));
        ASSERT_NE(fc.l, nullptr) << st.text();
        ASSERT_EQ(WSIList_getLength(fc.l), 1);
        auto *p = fc.records()[0];
        EXPECT_STREQ(p->interfaceName, "0c");
        // The node name keeps its colons in the record, whereas portName is stripped and put in
        // capitals; getFCPNodeNameVREX below returns the stripped form.
        EXPECT_STREQ(p->nodeName, "50:0a:09:80:00:00:00:01");
        EXPECT_STREQ(p->portName, "500A098100000001");
        // In 7-mode the address text is read as decimal, so 10500 stays 10500. The cluster reply
        // is read as hexadecimal: 10a00 becomes 0x10a00, which is 68096.
        EXPECT_EQ(p->portAddress, 10500);
        EXPECT_EQ(p->portId, 3);
        EXPECT_EQ(p->packetSize, 2048);
        EXPECT_EQ(p->dataLinkRate, -1);
        EXPECT_STREQ(p->state, "ONLINE");
        EXPECT_STREQ(p->encodedSystemName, "ULDAR:SIM-1");
        char *node = getFCPNodeNameVREX(s->server(), &st);
        EXPECT_STREQ(node, "500A098000000001");
        wsifree(node);
    }
    auto s = simulated(cluster, true);
    Status st;
    FCList fc(getFCPInterfaceInfoVREXCMode(s->filer(), &st));
    ASSERT_NE(fc.l, nullptr) << st.text();
    ASSERT_EQ(WSIList_getLength(fc.l), 1);
    auto *p = fc.records()[0];
    EXPECT_STREQ(p->interfaceName, "fc_lif1");
    EXPECT_EQ(p->portAddress, 0x10a00);
    EXPECT_EQ(p->portId, 5);
    EXPECT_EQ(p->packetSize, 0);
    EXPECT_EQ(p->state, nullptr);  // not asked for
    EXPECT_STREQ(p->portName, "200000A098000001");
}

TEST(FCTargetPorts, FailuresGiveNoList) {
    // A port without its name fails the whole listing, as does an unlicensed service.
    json noName = {{"fcp", {{"adapters", json::array({{{"adapter", "0c"}, {"port-name", "1"}}, {{"port-name", "2"}}})}}}};
    json unlicensed = {{"fcp", {{"licensed", false}}}};
    struct Case {
        json model;
        const char *failure;
    } cases[] = {{noName, "createFCTPInfo: adapter cannot be empty"}, {unlicensed, "not licensed"}};
    for (auto &c : cases) {
        auto s = simulated(c.model);
        Status st;
        EXPECT_EQ(getFCPInterfaceInfoVREX(s->filer(), &st), nullptr);
        EXPECT_NE(st.text().find(c.failure), std::string::npos) << st.text();
    }
    Status st;
    EXPECT_EQ(getFCPInterfaceInfoVREX(nullptr, &st), nullptr);
    EXPECT_EQ(st.text(), "getFCPInterfaceInfoVREX - pFiler is NULL");
}

using EPList = testing_support::ListOf<ISCSIProtEndPt, freeISCSIProtEndPt>;

TEST(ISCSIEndpoints, SevenModeNumberedFromTheSNMPPortalTable) {
    json model = {{"iscsi", {{"node-name", "iqn.sim:7"},
                             {"portals", json::array({{{"interface-name", "e0a"}, {"ip-address", "10.0.0.1"},
                                                       {"ip-port", 3260}, {"tpgroup-tag", 1000}},
                                                      {{"interface-name", "e0b"}, {"ip-address", "10.0.0.2"},
                                                       {"ip-port", 3260}, {"tpgroup-tag", 1001}}})}}}};
    auto s = simulated(model);
    Status st;
    EPList eps(getISCSIInterfaceInfoVREX(s->filer(), &st));
    ASSERT_NE(eps.l, nullptr) << st.text();
    auto e = eps.records();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_STREQ(e[1]->interfaceName, "e0b");
    EXPECT_EQ(e[1]->portalGroupTag, 1001);
    // The index counts from 1 in the order of the portals and is independent of the portal group
    // tags 1000 and 1001.
    EXPECT_EQ(e[0]->snmpPortalIndex, 1);
    EXPECT_EQ(e[1]->snmpPortalIndex, 2);
    EXPECT_STREQ(e[0]->nodeName, "iqn.sim:7");

    // Without the service there is no node name and so no list, and no failure.
    auto none = simulated(json{{"iscsi", {{"licensed", false}}}});
    Status st2;
    // Null alone does not mean an error here: the caller must look at the status to tell a missing
    // service from a failed read. The portal list is not even requested, because the node name is
    // read first.
    EXPECT_EQ(getISCSIInterfaceInfoVREX(none->filer(), &st2), nullptr);
    EXPECT_FALSE(st2.failed());
    EXPECT_EQ(none->sim().countRequests("iscsi-portal-list-info"), 0u);
}

TEST(ISCSIEndpoints, ClusterModeWithTheNodeName) {
    json model = {{"services", {{"iscsi", {{"is-available", true}, {"node-name", "iqn.sim:vs1"}}}}},
                  {"iscsi-interfaces", json::array({{{"interface-name", "lif_i1"}, {"ip-address", "10.3.0.1"},
                                                     {"ip-port", 3260}, {"tpgroup-tag", 1027},
                                                     {"is-interface-enabled", true}}})}};
    auto s = simulated(model, true);
    Status st;
    EPList eps(getISCSIInterfaceInfoVREXCMode(s->filer(), &st));
    ASSERT_NE(eps.l, nullptr) << st.text();
    ASSERT_EQ(WSIList_getLength(eps.l), 1);
    auto *e = eps.records()[0];
    EXPECT_STREQ(e->interfaceName, "lif_i1");
    EXPECT_STREQ(e->ipAddress, "10.3.0.1");
    EXPECT_EQ(e->ipPort, 3260);
    EXPECT_EQ(e->portalGroupTag, 1027);
    EXPECT_STREQ(e->nodeName, "iqn.sim:vs1");
    // Cluster endpoints are not numbered from the SNMP table, so the index stays 0.
    EXPECT_EQ(e->snmpPortalIndex, 0);
    ASSERT_EQ(WSIList_getLength(e->interfaceNames), 1);
    EXPECT_STREQ(static_cast<char *>(WSIList_getFirstElement(e->interfaceNames, 0, nullptr)), "lif_i1");
    // The lookup by portal group tag returns the record inside the list and not a copy, so it must
    // not be freed on its own or used after the list is gone.
    EXPECT_EQ(findPortalInList(eps.l, 1027), e);
    EXPECT_EQ(findPortalInList(eps.l, 1), nullptr);

    // Without a node name (15661) there is no list and no failure.
    auto none = simulated(json{{"services", {{"iscsi", {{"is-available", false}}}}}}, true);
    Status st2;
    EXPECT_EQ(getISCSIInterfaceInfoVREXCMode(none->filer(), &st2), nullptr);
    EXPECT_FALSE(st2.failed()) << st2.text();
    EXPECT_EQ(none->sim().countRequests("iscsi-interface-get-iter"), 0u);
}

}  // namespace

#include "tests/inventory/cached_lists.h"

namespace {

// Makes a record with its own copies of the texts. wsicalloc leaves the other fields at zero: wwn
// is null, and no protocol but NFS can be served. Both statuses are 2, which the filter checks
// below rely on.
IPInfo *ipRecord(const char *name, const char *address, const char *mac, int nfs) {
    auto *ip = static_cast<IPInfo *>(wsicalloc(1, sizeof(IPInfo)));
    ip->interfaceName = wsistrdup(name);
    ip->address = address ? wsistrdup(address) : nullptr;
    ip->macAddress = mac ? wsistrdup(mac) : nullptr;
    ip->role = wsistrdup("data");
    ip->operationalStatus = ip->administrativeStatus = 2;
    ip->servesNFS = static_cast<uint8_t>(nfs);
    return ip;
}

// The "any" values of the numeric filter fields.
IPInfoFilter anyInterface() {
    // Zero cannot stand for "any" in these three, since it is a value that records can have: a
    // filter with operationalStatus 0 selects the ports that are down. A filter made with {} alone
    // would therefore drop the planted records, whose statuses are 2.
    IPInfoFilter f = {};
    f.noMediaType = 2;
    f.operationalStatus = 3;
    f.administrativeStatus = 3;
    return f;
}

TEST(PortsCached, InterfaceFilters) {
    inventory_test::CachedSystem c(false);
    c.edit([](CachedFilerEntry *e) {
        WSIList *l = WSIList_new();
        WSIList_append(l, ipRecord("e0a", "10.0.0.1", "00:a0:98:00:00:01", 1));
        WSIList_append(l, ipRecord("lo", "127.0.0.1", nullptr, 1));
        WSIList_append(l, ipRecord("e0b", nullptr, nullptr, 0));
        e->specificData.ipInterfaces = l;
    });
    // Gives the names of the selected records in list order, each followed by a blank, so one text
    // checks both choice and order.
    auto names = [&](const IPInfoFilter *f) {
        Status st;
        IPList l(getIPInfo(c.filer(), f, &st));
        EXPECT_FALSE(st.failed()) << st.text();
        std::string out;
        for (IPInfo *ip : l.records()) out += std::string(ip->interfaceName) + " ";
        return out;
    };
    EXPECT_EQ(names(nullptr), "e0a lo e0b ");
    IPInfoFilter f = anyInterface();
    EXPECT_EQ(names(&f), "e0a lo e0b ");
    // The two conditions remove a record each: lo is the loopback, and e0b has no address.
    f.skipLoopback = 1;
    f.addressRequired = 2;
    EXPECT_EQ(names(&f), "e0a ");
    f = anyInterface();
    f.needsNFS = 1;
    f.name = "E0A";
    EXPECT_EQ(names(&f), "");  // the name counts case
    f.name = "e0a";
    // The hardware address, unlike the name, is matched without regard to case.
    f.macAddress = "00:A0:98:00:00:01";
    EXPECT_EQ(names(&f), "e0a ");
    f = anyInterface();
    f.operationalStatus = 0;
    EXPECT_EQ(names(&f), "");

    Status st;
    // Without a filter the first record is returned, as a copy that the caller frees.
    IPInfo *ip = findIPInfo(c.filer(), nullptr, &st);
    ASSERT_NE(ip, nullptr);
    EXPECT_STREQ(ip->wwn, "00A098000001");  // made again from the copied address
    freeIPInfo(ip);
    // f still asks for status 0. Finding no port gives null without a failure.
    EXPECT_EQ(findIPInfo(c.filer(), &f, &st), nullptr);
    EXPECT_FALSE(st.failed());
    EXPECT_EQ(getIPInfo(nullptr, nullptr, &st), nullptr);
}

TEST(PortsCached, FCAndISCSIFilters) {
    inventory_test::CachedSystem c(false);
    auto fc = [](const char *adapter, const char *wwpn) {
        auto *p = static_cast<FCTPInfo *>(wsicalloc(1, sizeof(FCTPInfo)));
        p->interfaceName = wsistrdup(adapter);
        p->portName = wsistrdup(wwpn);
        p->encodedSystemName = wsistrdup("ULDAR:cached-1");
        return p;
    };
    auto ep = [](const char *name, const char *address, int port, int tag) {
        std::string xml = std::string("<e><interface-name>") + name + "</interface-name><ip-address>" +
                          address + "</ip-address><ip-port>" + std::to_string(port) +
                          "</ip-port><tpgroup-tag>" + std::to_string(tag) + "</tpgroup-tag></e>";
        Element *e = getElemFromRawXMLInput(xml.c_str());
        ULDARStatus st = {1, nullptr};
        ISCSIProtEndPt *p = createISCSIProtEndPt(e, "iqn.node", 0, &st);
        // The element is freed before the endpoint is used, so createISCSIProtEndPt must have
        // copied the texts it keeps.
        freeElement(e);
        return p;
    };
    c.edit([&](CachedFilerEntry *e) {
        e->specificData.fcTargetPorts = WSIList_new();
        WSIList_append(e->specificData.fcTargetPorts, fc("0c", "500A0981"));
        WSIList_append(e->specificData.fcTargetPorts, fc("0d", "500A0982"));
        e->specificData.iscsiEndpoints = WSIList_new();
        WSIList_append(e->specificData.iscsiEndpoints, ep("e0a", "10.0.0.1", 3260, 1000));
        WSIList_append(e->specificData.iscsiEndpoints, ep("e0b", "10.0.0.2", 3261, 1001));
    });
    struct FCCase {
        const char *port, *adapter;
        int count;
    } fcCases[] = {{nullptr, nullptr, 2}, {"500a0982", nullptr, 1}, {nullptr, "0C", 1}, {"500A0982", "0c", 0}};
    // Both filters ignore case, and a port must meet both: 500A0982 belongs to 0d, so together
    // with 0c nothing is left.
    for (auto &k : fcCases) {
        Status st;
        FCList l(getFCTPList(c.filer(), k.port, k.adapter, &st));
        EXPECT_EQ((int)l.records().size(), k.count);
    }
    struct EPCase {
        ISCSIEndpointFilter f;
        int count;
    } epCases[] = {
        {{}, 2},
        {{nullptr, nullptr, nullptr, nullptr, nullptr, "10.0.0.1:3260"}, 1},
        {{nullptr, nullptr, nullptr, nullptr, nullptr, "3261"}, 1},
        {{"1001", nullptr, nullptr, nullptr, nullptr, nullptr}, 1},
        {{nullptr, "E0A", nullptr, "10.0.0.1", nullptr, nullptr}, 1},
        {{nullptr, "e0a", nullptr, "10.0.0.2", nullptr, nullptr}, 0},
    };
    for (auto &k : epCases) {
        Status st;
        EPList l(getISCSIList(c.filer(), &k.f, nullptr, &st));
        EXPECT_EQ((int)l.records().size(), k.count);
        for (ISCSIProtEndPt *e : l.records()) EXPECT_STREQ(e->nodeName, "iqn.node");
    }
    Status st;
    EXPECT_EQ(getFCTPList(nullptr, nullptr, nullptr, &st), nullptr);
    EXPECT_EQ(st.text(), "getFCTPList - pFiler is NULL");
    Status st2;
    EXPECT_EQ(getISCSIList(nullptr, nullptr, nullptr, &st2), nullptr);
    EXPECT_EQ(st2.text(), "getISCSIList - pFiler is NULL");
}

}  // namespace
