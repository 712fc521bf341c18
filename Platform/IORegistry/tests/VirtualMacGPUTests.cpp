/*
 * Checks that the virtual Mac's GPU figures reach the registry while its socket answers and leave
 * it once it stops. The first test goes through systemRegistry and so covers the choice between
 * the two sources; the second calls the builders directly.
 */
#include <gtest/gtest.h>

#include "Platform/Files/tests/TempTree.hpp"
#include "Platform/IOKit/testing/FakeSMCServer.hpp"
#include "Platform/IORegistry/DRM.hpp"
#include "Platform/IORegistry/VirtualMacGPU.hpp"
#include "Platform/IOReport/tests/VirtualMacEnergyFixture.hpp"

using namespace calvane;

TEST(VirtualMacGPU, TheSystemRegistryHoldsTheVirtualMacsAcceleratorWhileItRuns) {
    test::FakeSMCServer smc([](const SMCParameterBlock&) { return std::optional<SMCParameterBlock>{}; });
    // Presence needs both the listening server and this file, so it must be written before the
    // first match.
    fixtures::writeEnergyFile(smc.path(), fixtures::energyFixture());
    const io::Registry registry = io::systemRegistry();
    const auto services = registry.matchingServices("IOAccelerator");
    ASSERT_TRUE(services);
    ASSERT_EQ(services->size(), 1u);
    const auto& gpu = (*services)[0];
    EXPECT_EQ(io::objectClass(gpu), "AGXAcceleratorG14X");
    const auto stats = io::createProperty(gpu, "PerformanceStatistics");
    EXPECT_EQ(cf::int64Value(cf::value(stats.get(), "Device Utilization %")), 40);
    EXPECT_TRUE(io::childIterator(gpu)->empty()) << "no process uses the virtual GPU";

    // The registry is read anew at every match: a virtual Mac that is gone leaves DRM's.
    smc.stop();
    const auto after = registry.matchingServices("IOAccelerator");
    ASSERT_TRUE(after);
    // The machine running the test may have DRM devices of its own, so the list need not be empty;
    // only the virtual accelerator must be missing.
    for (const auto& entry : *after) EXPECT_NE(io::objectClass(entry), "AGXAcceleratorG14X");
}

TEST(VirtualMacGPU, ADriverWithoutStatisticsHasNoStatisticsProperty) {
    const auto entries = io::acceleratorEntries({{"IntelAccelerator", {}}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(io::objectClass(entries[0]), "IntelAccelerator");
    EXPECT_FALSE(io::createProperty(entries[0], "PerformanceStatistics"));
    // An unreadable energy file gives nothing, not an empty list, which lets systemRegistry fall
    // back to DRM.
    EXPECT_EQ(io::virtualMacAccelerators("/nonexistent/smc.sock"), std::nullopt);
}
