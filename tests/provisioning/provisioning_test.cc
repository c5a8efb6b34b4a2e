// Creating, resizing and growing volumes on a simulated system of each
// family: the change is on the system and in the cache at once, failures
// leave the cache as it was, and the growth rule decides the size asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "provisioning/provisioning_fixture.h"
#include "provisioning/volume_size.h"
#include "registry/filer_handle.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/provisioning.h"

namespace {

using namespace provisioning_test;
using inventory_test::failing;

constexpr uint64_t GiB = uint64_t{1} << 30;

// The size the system holds for a volume of its model, in either format.
uint64_t modelSize(vrexsim::Server &sim, const std::string &name) {
    uint64_t size = 0;
    sim.withModel([&](nlohmann::json &m) {
        for (auto &v : m["volumes"])
            if (v["name"] == name) size = v.contains("size") ? v["size"].get<uint64_t>() : v["size-total"].get<uint64_t>();
    });
    return size;
}

bool modelAutosize(vrexsim::Server &sim, const std::string &name) {
    bool on = false;
    sim.withModel([&](nlohmann::json &m) {
        for (auto &v : m["volumes"])
            if (v["name"] == name)
                on = v.contains("autosize") && (v["autosize"].is_boolean() ? v["autosize"].get<bool>()
                                                                           : v["autosize"].value("is-enabled", false));
    });
    return on;
}

// Size the system makes of the text it is sent for `size`.
uint64_t sentSize(uint64_t size) {
    ULDARStatus st{1, nullptr};
    char *t = getFlexibleVolumeSizeString(size, &st);
    std::string text = t;
    wsifree(t);
    int shift = text.back() == 't' ? 40 : text.back() == 'g' ? 30 : text.back() == 'm' ? 20 : text.back() == 'k' ? 10 : 0;
    return std::stoull(text) << shift;
}

class Provisioning : public testing::TestWithParam<bool> {
protected:
    bool cluster() const { return GetParam(); }
    const char *aggregate() const { return "aggr1"; }
};

TEST_P(Provisioning, CreatedVolumeIsCachedAtOnceAndResizedInStep) {
    CachedSim s(cluster());
    Status st;
    createFlexibleVolume(s.filer(), "newvol", 20 * GiB, aggregate(), "volume", &st);
    ASSERT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(modelSize(s.sim(), "newvol"), sentSize(20 * GiB));
    EXPECT_TRUE(modelAutosize(s.sim(), "newvol"));

    // In the cache without a refresh, and as a fresh read of the system has it.
    VolumeInfo *v = findVolume(s.filer(), nullptr, "newvol", VOLUME_TYPE_ANY, &st);
    ASSERT_NE(v, nullptr) << st.text();
    bool due = true;
    Summary cached = s.cached(&due);
    EXPECT_FALSE(due);
    EXPECT_EQ(cached, s.rebuilt());

    changeFlexibleVolumeSize(0, v, s.filer(), 30 * GiB, &st);
    ASSERT_FALSE(st.failed()) << st.text();
    freeVolume(v);
    EXPECT_EQ(modelSize(s.sim(), "newvol"), sentSize(30 * GiB));
    v = findVolume(s.filer(), nullptr, "newvol", VOLUME_TYPE_ANY, &st);
    ASSERT_NE(v, nullptr);
    EXPECT_GT(v->sizeTotal, 20 * GiB);
    freeVolume(v);
    EXPECT_EQ(s.cached(), s.rebuilt());
}

TEST_P(Provisioning, RefusedChangesLeaveTheCacheAsItWas) {
    CachedSim s(cluster());
    const struct {
        const char *name;
        uint64_t size;
        const char *aggregate;
        const char *reason;  // part of the system's own failure text
    } cases[] = {
        {"vol1", GiB, "aggr1", "already exists"},
        {"huge", 1000 * (GiB << 10), "aggr1", "space"},
        {"", GiB, "aggr1", "volume"},
        {"bad name!", GiB, "aggr1", "nvalid"},
        {"v234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         GiB, "aggr1", "nvalid"},
        {"fine", GiB, "nosuchaggr", "ggregate"},
    };
    Summary before = s.cached();
    for (const auto &c : cases) {
        Status st;
        createFlexibleVolume(s.filer(), c.name, c.size, c.aggregate, "volume", &st);
        EXPECT_TRUE(st.failed()) << c.name;
        EXPECT_NE(st.text().find(c.reason), std::string::npos) << c.name << ": " << st.text();
    }
    VolumeInfo vol1{};
    vol1.name = const_cast<char *>("vol1");
    Status st;
    changeFlexibleVolumeSize(0, &vol1, s.filer(), 0, &st);  // below the space in use
    EXPECT_TRUE(st.failed());
    bool due = true;
    EXPECT_EQ(s.cached(&due), before);
    EXPECT_FALSE(due);
    EXPECT_EQ(s.sim().countRequests("volume-autosize-set"), 0u);
}

TEST_P(Provisioning, UnreachableSystemFailsAndChangesNothing) {
    CachedSim s(cluster());
    Summary before = s.cached();
    // The same system, as a record whose address answers nothing.
    Status st;
    Filer *gone = copyFiler(s.filer());
    ASSERT_NE(gone, nullptr);
    filerCloseHandle(gone);
    gone->port = 1;
    filerOpenHandle(gone);
    createFlexibleVolume(gone, "newvol", GiB, aggregate(), "volume", &st);
    EXPECT_TRUE(st.failed());
    freeFiler(gone);
    EXPECT_EQ(s.cached(), before);
}

TEST_P(Provisioning, FailedAutogrowStillReportsTheCreation) {
    CachedSim s(cluster());
    s.sim().addFault({.api = "volume-autosize-set", .errnum = 13011, .reason = "no autosize today"});
    Status st;
    createFlexibleVolume(s.filer(), "newvol", GiB, aggregate(), "none", &st);
    EXPECT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(s.sim().countRequests("volume-autosize-set"), 1u);
    VolumeInfo *v = findVolume(s.filer(), nullptr, "newvol", VOLUME_TYPE_ANY, &st);
    EXPECT_NE(v, nullptr);
    freeVolume(v);
}

TEST_P(Provisioning, CreationStandsWhenTheCacheCannotFollow) {
    CachedSim s(cluster());
    // The re-read fails: the volume exists, the entry is marked due instead.
    s.sim().addFault({.api = cluster() ? "volume-get-iter" : "volume-list-info", .errnum = 13011});
    Status st;
    createFlexibleVolume(s.filer(), "newvol", GiB, aggregate(), "volume", &st);
    EXPECT_FALSE(st.failed()) << st.text();
    EXPECT_EQ(modelSize(s.sim(), "newvol"), sentSize(GiB));
    bool due = false;
    s.cached(&due);
    EXPECT_TRUE(due);
    EXPECT_EQ(s.sim().countRequests("volume-autosize-set"), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, Provisioning, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Cluster" : "SevenMode"; });

// The LUN /vol/vol1/lun0 of the 7-Mode sample (100 GiB) in vol1 (500 GiB,
// 240 GiB free).
TEST(GrowLUNVolume, ResizesOnlyWhenTheFreeSpaceFallsShort) {
    const struct {
        int kind;
        uint64_t newSize;
        bool resized;
    } cases[] = {
        {0, 400 * GiB, true},
        {0, 100 * GiB, false},   // not larger
        {0, 50 * GiB, false},    // smaller
        {0, 110 * GiB, false},   // 9/10 of the free space covers it
        {2, 1, true},            // doubled: 200 GiB, the size given is ignored
    };
    for (const auto &c : cases) {
        CachedSim s(false);
        uint64_t total = modelSize(s.sim(), "vol1");
        LunFilter f{};
        f.path = "/vol/vol1/lun0";
        Status st;
        LunInfo *lun = findLunInfo(&st, s.filer(), &f);
        VolumeInfo *vol = findVolume(s.filer(), nullptr, "vol1", VOLUME_TYPE_ANY, &st);
        ASSERT_TRUE(lun && vol);
        uint64_t target = c.kind == 2 ? 2 * lun->size : c.newSize;
        uint64_t expected = grownVolumeSize(lun->size, target, vol->sizeAvailable, vol->sizeTotal);
        freeLun(lun);
        freeVolume(vol);

        EXPECT_EQ(growLUNFlexibleVolume(0, s.filer(), "/vol/vol1/lun0", c.kind, c.newSize, &st), GROW_LUN_DONE);
        EXPECT_FALSE(st.failed()) << st.text();
        EXPECT_EQ(s.sim().countRequests("volume-size"), c.resized ? 1u : 0u) << c.newSize;
        EXPECT_EQ(modelSize(s.sim(), "vol1"), c.resized ? sentSize(expected) : total);
        if (c.resized) EXPECT_EQ(s.cached(), s.rebuilt());
    }
}

TEST(GrowLUNVolume, LunOrVolumeNotCached) {
    CachedSim s(false);
    Status st;
    EXPECT_EQ(growLUNFlexibleVolume(0, s.filer(), "/vol/vol1/nolun", 0, GiB, &st), GROW_LUN_NOT_CACHED);
    EXPECT_EQ(st.text(), "VolumeInfo:: Lun does not exist");
    // Deleting its volume takes the LUN out of the cache with it.
    Status del;
    FilerCache_deleteVolume(s.filer(), "vol1", &del);
    s.cached();
    Status st2;
    EXPECT_EQ(growLUNFlexibleVolume(0, s.filer(), "/vol/vol1/lun0", 0, 1000 * GiB, &st2), GROW_LUN_NOT_CACHED);
    EXPECT_EQ(s.sim().countRequests("volume-size"), 0u);
}

}  // namespace

namespace {

// Readers of the cached volumes beside providers that create and resize
// volumes: every record a reader copies is whole, and in the end the cache
// holds each new volume at its last size. Run under ThreadSanitizer too.
TEST(ProvisioningConcurrency, ReadersSeeWholeVolumesWhileOthersProvision) {
    using namespace provisioning_test;
    CachedSim s(true);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                ULDARStatus st{1, nullptr};
                WSIList *out = WSIList_new();
                getVolumeInfo(&st, s.filer(), nullptr, nullptr, nullptr, VOLUME_TYPE_ANY, 0, out);
                for (WSIList *p = WSIList_getFirst(out); p; p = WSIList_getNext(p)) {
                    auto *v = static_cast<VolumeInfo *>(WSIList_getElement(p));
                    if (!v->name || !v->uuid || v->sizeTotal == 0) ++torn;
                }
                freeVolumeInfo(out);
                clearULDARStatus(&st);
                ++reads;
            }
        });
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 4; ++i) {
                std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
                ULDARStatus st{1, nullptr};
                createFlexibleVolume(s.filer(), name.c_str(), GiB, "aggr1", "none", &st);
                VolumeInfo v{};
                v.name = name.data();
                changeFlexibleVolumeSize(0, &v, s.filer(), 2 * GiB, &st);
                if (checkStatus(&st)) ++failures;
                clearULDARStatus(&st);
            }
        });
    for (auto &t : writers) t.join();
    done = true;
    for (auto &t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    Summary cached = s.cached();
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i) {
            std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
            ASSERT_TRUE(cached.volumes.count(name)) << name;
        }
    EXPECT_EQ(cached, s.rebuilt());
}

}  // namespace
