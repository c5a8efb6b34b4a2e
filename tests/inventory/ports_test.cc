// Network ports read from simulated systems of both families.
#include <gtest/gtest.h>

#include <string.h>

#include "inventory/ports.h"
#include "tests/inventory/ports_luns_fixture.h"

using nlohmann::json;
using testing_support::SimSystem;
using testing_support::Status;

namespace {

struct IPList {
    WSIList *l;
    ~IPList() { WSIList_free(l, [](void *p) { freeIPInfo(static_cast<IPInfo *>(p)); }); }
    IPInfo *at(int i) const { return testing_support::nth<IPInfo>(l, i); }
};

TEST(WWN, FromMACAddressTexts) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"00:a0:98:1b:2c:3d", "00A0981B2C3D"},
                 {"50 0a 09 81", "500A0981"},
                 {"20:00:00:a0\n98:1b", "200000A0"},
                 {"", ""}};
    for (auto &c : cases) {
        char *w = getWWNfromMACAddress(c.in);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w, c.out) << c.in;
        wsifree(w);
    }
    EXPECT_EQ(getWWNfromMACAddress(nullptr), nullptr);
}

TEST(IPInterfaces, SevenModeFieldsAndProtocolFlags) {
    json model = {{"interfaces",
                   json::array({{{"interface-name", "e0a"}, {"ip-address", "10.1.1.5"},
                                 {"netmask", "255.255.255.0"}, {"mac-address", "00:a0:98:1b:2c:3d"},
                                 {"mediatype", "auto-1000t-fd-up"}},
                                {{"interface-name", "e0M"}, {"ip-address", "10.9.9.9"},
                                 {"netmask", "255.255.0.0"}, {"is-enabled", false},
                                 {"port-role", "mgmt"}},
                                {{"mac-address", "00:00:00:00:00:01"}},  // no name: skipped
                                {{"interface-name", "lo"}}})}};
    SimSystem s(model);
    Status st;
    IPList ips{getIPInfoVREX(&st, s.filer)};
    ASSERT_NE(ips.l, nullptr) << st.text();
    ASSERT_EQ(WSIList_getLength(ips.l), 3);
    IPInfo *a = ips.at(0), *m = ips.at(1), *lo = ips.at(2);
    EXPECT_STREQ(a->interfaceName, "e0a");
    EXPECT_STREQ(a->address, "10.1.1.5");
    EXPECT_STREQ(a->netmask, "255.255.255.0");
    EXPECT_STREQ(a->macAddress, "00:a0:98:1b:2c:3d");
    EXPECT_STREQ(a->wwn, "00A0981B2C3D");
    EXPECT_EQ(a->noMediaType, 0);
    EXPECT_EQ(a->operationalStatus, 2);
    EXPECT_EQ(a->administrativeStatus, 2);
    EXPECT_EQ(a->isIPv6, 0);
    EXPECT_STREQ(a->role, "data");
    EXPECT_EQ(a->servesISCSI + a->servesCIFS + a->servesFCP + a->servesNFS, 4);
    // The management port serves nothing and is administratively down.
    EXPECT_EQ(m->servesISCSI + m->servesCIFS + m->servesFCP + m->servesNFS, 0);
    EXPECT_EQ(m->administrativeStatus, 0);
    EXPECT_EQ(m->noMediaType, 1);
    EXPECT_STREQ(m->role, "mgmt");
    EXPECT_EQ(lo->address, nullptr);
    EXPECT_EQ(lo->wwn, nullptr);
}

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
    SimSystem s(model, true);
    Status st;
    IPList ips{getIPInfoVREX(&st, s.filer)};
    ASSERT_NE(ips.l, nullptr) << st.text();
    ASSERT_EQ(WSIList_getLength(ips.l), 2);
    IPInfo *a = ips.at(0), *b = ips.at(1);
    EXPECT_STREQ(a->address, "10.2.0.1");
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
    auto reqs = s.sim->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].param("desired-attributes/net-interface-info/data-protocols/_hasChild"));
    EXPECT_TRUE(reqs[0].param("desired-attributes/net-interface-info/role"));
    EXPECT_FALSE(reqs[0].param("desired-attributes/net-interface-info/home-node"));
}

TEST(IPInterfaces, FailedListingGivesNoList) {
    for (bool cluster : {false, true}) {
        SimSystem s(json::object(), cluster);
        vrexsim::Fault f;
        f.errnum = 13115;
        s.sim->addFault(f);
        Status st;
        EXPECT_EQ(getIPInfoVREX(&st, s.filer), nullptr);
        EXPECT_NE(st.text().find("Filer return:"), std::string::npos) << st.text();
    }
}

}  // namespace
