#include <gtest/gtest.h>

#include <limits>

#include "Platform/IORegistry/DRM.hpp"
#include "Platform/IORegistry/tests/DRMFixture.hpp"

using namespace calvane;

TEST(DRMFdinfo, SumsEngineTimesAndRejectsWhatIsNotACount) {
    struct Case {
        std::string text;
        std::optional<uint64_t> engine;
    };
    const Case cases[] = {
        {"drm-driver:\ti915\ndrm-engine-render:\t100 ns\ndrm-engine-video:\t23 ns\n", 123},
        {"drm-driver:\ti915\ndrm-engine-render:\t-100 ns\ndrm-engine-copy:\t5 ns\n", 5},
        {"drm-driver:\ti915\ndrm-engine-render:\t100 us\n", std::nullopt},
        {"drm-driver:\ti915\ndrm-engine-render:\tabc ns\n", std::nullopt},
        {"drm-driver:\ti915\ndrm-engine-a:\t18446744073709551615 ns\ndrm-engine-b:\t10 ns\n", std::numeric_limits<uint64_t>::max()},
        {"drm-driver:\ti915\ndrm-engine-a:\t99999999999999999999999 ns\n", std::nullopt},
        {"drm-driver:\tv3d\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto info = io::parseDRMFdinfo(c.text);
        ASSERT_TRUE(info) << c.text;
        EXPECT_EQ(info->engineNanoseconds, c.engine) << c.text;
    }
    EXPECT_FALSE(io::parseDRMFdinfo("pos:\t0\nflags:\t0\n"));
    EXPECT_EQ(io::parseDRMFdinfo("drm-driver: x\ndrm-client-id: 17")->clientID, 17u);
}

TEST(DRMRegistry, OneAcceleratorPerDeviceWithItsClients) {
    fixtures::TempTree tree;
    fixtures::writeDRMFixture(tree);
    const io::Registry registry(io::drmProvider(tree.path("sys"), tree.path("proc")));
    const auto services = registry.matchingServices("IOAccelerator");
    ASSERT_TRUE(services);
    ASSERT_EQ(services->size(), 1u);
    const auto& gpu = (*services)[0];
    EXPECT_EQ(io::objectClass(gpu), "amdgpuAccelerator");
    const auto stats = io::createProperty(gpu, "PerformanceStatistics");
    EXPECT_EQ(cf::int64Value(cf::value(stats.get(), "Device Utilization %")), 37);

    const auto clients = io::childIterator(gpu);
    ASSERT_TRUE(clients);
    ASSERT_EQ(clients->size(), 2u) << "two descriptors of one client count once";
    EXPECT_EQ(cf::stringValue(io::createProperty((*clients)[0], "IOUserClientCreator").get()), "pid 100, game");
    EXPECT_EQ(cf::int64Value(io::createProperty((*clients)[0], "accumulatedGPUTime").get()), 1'500'000);
    EXPECT_EQ(cf::stringValue(io::createProperty((*clients)[1], "IOUserClientCreator").get()), "pid 200, compositor");
    EXPECT_EQ(cf::int64Value(io::createProperty((*clients)[1], "accumulatedGPUTime").get()), 4'000'000);

    // User clients match their own class, not the accelerator's.
    EXPECT_EQ(registry.matchingServices("IOUserClient")->size(), 2u);
}

TEST(DRMRegistry, NoDeviceGivesNoAccelerators) {
    fixtures::TempTree tree;
    tree.mkdir("proc");
    const io::Registry empty(io::drmProvider(tree.path("sys"), tree.path("proc")));
    ASSERT_TRUE(empty.matchingServices("IOAccelerator"));
    EXPECT_TRUE(empty.matchingServices("IOAccelerator")->empty());
    const io::Registry failing([] { return std::optional<std::vector<io::Entry>>{}; });
    EXPECT_FALSE(failing.matchingServices("IOAccelerator"));
    auto longName = std::make_shared<io::RegistryEntry>();
    longName->className = std::string(200, 'x');
    EXPECT_EQ(io::objectClass(longName).size(), 127u);
}
