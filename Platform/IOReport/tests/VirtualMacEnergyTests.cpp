/*
 * Tests the energy file from its text up to the library that samples it. A fake SMC server
 * supplies both the socket path, from which the file's path is derived, and the liveness that
 * virtualMacEnergy asks for. Tests rewrite the file or stop the server between reads and compare
 * the result with the fixture that was written. Decoded text is remembered process-wide, so the
 * tests also cover reads that reuse it and reads that must not.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Files/tests/TempTree.hpp"
#include "Platform/IOKit/testing/FakeSMCServer.hpp"
#include "Platform/IOReport/tests/LibrarySession.hpp"
#include "Platform/IOReport/VirtualMacEnergy.hpp"
#include "Platform/IOReport/tests/RAPLFixture.hpp"
#include "Platform/IOReport/tests/VirtualMacEnergyFixture.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"

using namespace calvane;
using ioreport::Channel;

namespace {

// A socket that listens (and answers nothing): the virtual Mac as far as liveness goes.
test::FakeSMCServer listeningSMC() {
    return test::FakeSMCServer([](const SMCParameterBlock&) { return std::optional<SMCParameterBlock>{}; });
}

}  // namespace

TEST(VirtualMacEnergyFile, RoundTripsAndRefusesMalformedText) {
    const auto energy = fixtures::energyFixture();
    // The fixture's channels have range 0, which is left out of the text and has to come back as
    // 0.
    EXPECT_EQ(ioreport::decodeEnergyFile(ioreport::encodeEnergyFile(energy)), energy);
    EXPECT_EQ(ioreport::decodeEnergyFile(R"({"channels": []})"), ioreport::VirtualMacEnergy{});

    // Each text breaks one rule: empty, not JSON, no object at the top, no channels, a negative or
    // fractional value, no unit, a statistic in quotes, a driver without class. One bad entry
    // refuses the whole file, not just itself.
    for (const std::string text : {
             "", "not json", "[]", R"({"accelerators": []})",
             R"({"channels": [{"group": "Energy Model", "name": "ANE0", "unit": "mJ", "value": -1}]})",
             R"({"channels": [{"group": "Energy Model", "name": "ANE0", "unit": "mJ", "value": 1.5}]})",
             R"({"channels": [{"group": "Energy Model", "name": "ANE0", "value": 1}]})",
             R"({"channels": [], "accelerators": [{"class": "AGX", "performanceStatistics": {"x": "40"}}]})",
             R"({"channels": [], "accelerators": [{"performanceStatistics": {}}]})",
         })
        EXPECT_EQ(ioreport::decodeEnergyFile(text), std::nullopt) << text;
}

TEST(VirtualMacEnergyFile, TrustedOnlyWhileTheSocketAnswers) {
    auto smc = listeningSMC();
    fixtures::writeEnergyFile(smc.path(), fixtures::energyFixture());
    EXPECT_EQ(ioreport::virtualMacEnergy(smc.path()), fixtures::energyFixture());

    // The provider reads the file anew at every call and has nothing while it cannot.
    const auto provider = ioreport::makeVirtualMacProvider(smc.path());
    // 9000 has as many digits as 5000, so the file's size does not change and only its content
    // tells the two apart.
    fixtures::writeEnergyFile(smc.path(), fixtures::energyFixture(9000));
    EXPECT_EQ(provider->read(), fixtures::energyFixture(9000).channels);
    // Cut-off JSON must give nothing; the figures decoded just before may not be served in its
    // place.
    fixtures::writeEnergyFile(smc.path(), "{");
    EXPECT_TRUE(provider->read().empty());
    // The server still listens here, so the nullopt comes from the file alone.
    EXPECT_EQ(ioreport::virtualMacEnergy(smc.path()), std::nullopt);

    // A valid file is put back first, so that the stopped socket is the only reason left for the
    // next nullopt.
    fixtures::writeEnergyFile(smc.path(), fixtures::energyFixture());
    smc.stop();  // a file left behind by a virtual Mac that is gone
    EXPECT_EQ(ioreport::virtualMacEnergy(smc.path()), std::nullopt);
}

// Both readers (the channels and the drivers' figures) give what the file holds at each
// read: a text decoded before is not decoded again, yet a rewrite of the same length, in
// place and within the same moment, or of another virtual Mac's file, is read as it is now.
TEST(VirtualMacEnergyFile, EachReadGivesWhatTheFileHoldsNow) {
    // Two servers have two file paths, yet reads of both share the single remembered text.
    auto first = listeningSMC(), second = listeningSMC();
    const auto channels = ioreport::makeVirtualMacProvider(first.path());
    // The steps run through a repeated text, a changed one of equal length, the same text under
    // the other path, and 5000 again after 7500 displaced it. `smc` is a reference so that the
    // loop can tell the servers apart by address.
    const struct {
        const test::FakeSMCServer& smc;
        uint64_t cpuMillijoules;
    } steps[] = {{first, 5000}, {first, 5000}, {first, 7500}, {second, 7500}, {first, 5000}, {first, 6500}};
    for (const auto& step : steps) {
        fixtures::writeEnergyFile(step.smc.path(), fixtures::energyFixture(step.cpuMillijoules));
        // The provider is bound to the first server's path, so it is asked only when that file was
        // just rewritten.
        if (&step.smc == &first) {
            EXPECT_EQ(channels->read(), fixtures::energyFixture(step.cpuMillijoules).channels);
        }
        // For the first server this is the second read of the same text, answered from the
        // remembered figures.
        EXPECT_EQ(ioreport::readEnergyFile(step.smc.path()), fixtures::energyFixture(step.cpuMillijoules));
    }
    // The failure is remembered as well: the provider decodes the text and the next read reuses
    // its nullopt.
    fixtures::writeEnergyFile(first.path(), "{");
    EXPECT_TRUE(channels->read().empty());
    EXPECT_EQ(ioreport::readEnergyFile(first.path()), std::nullopt);
    // A valid text has to displace the remembered failure.
    fixtures::writeEnergyFile(first.path(), fixtures::energyFixture(6500));
    EXPECT_EQ(ioreport::readEnergyFile(first.path()), fixtures::energyFixture(6500));
}

TEST(VirtualMacEnergyFile, DefaultProviderPrefersTheRunningVirtualMacOverRAPL) {
    fixtures::TempTree tree;
    fixtures::writeRAPLFixture(tree);
    const test::ScopedEnvironment root("CALVANE_POWERCAP_ROOT", tree.path("powercap"));
    ASSERT_TRUE(root.ok());
    auto smc = listeningSMC();
    // A listening socket alone is not enough: without an energy file the four channels of the RAPL
    // fixture are used.
    EXPECT_EQ(ioreport::makeDefaultProvider()->read().size(), 4u) << "no energy file: RAPL";
    fixtures::writeEnergyFile(smc.path(), fixtures::energyFixture());
    EXPECT_EQ(ioreport::makeDefaultProvider()->read(), fixtures::energyFixture().channels);
    smc.stop();
    // The energy file is still there, so only the stopped socket brings RAPL back.
    EXPECT_EQ(ioreport::makeDefaultProvider()->read().size(), 4u) << "socket gone: RAPL";
}

TEST(VirtualMacEnergyFile, TheLibrarySamplesTheVirtualMacsCounters) {
    fixtures::TempTree tree;
    // The tree stays empty, so RAPL has no channels and the five found below can only be the
    // energy file's.
    const test::ScopedEnvironment root("CALVANE_POWERCAP_ROOT", tree.path("powercap"));
    ASSERT_TRUE(root.ok());
    auto smc = listeningSMC();
    fixtures::writeEnergyFile(smc.path(), fixtures::energyFixture(5000));
    fixtures::LibrarySession io;
    ASSERT_NE(io.library, nullptr) << ::dlerror();
    const auto found = cf::Ref::adopt(io.copyGroup(cf::string("Energy Model").get(), nullptr, 0, 0, 0));
    ASSERT_EQ(cf::arrayValue(cf::value(found.get(), "IOReportChannels"))->size(), 5u);
    ASSERT_TRUE(io.subscribeTo(found.get()));

    const auto first = io.sample();
    // Only the CPU counter changes between the samples, from 5000 to 7500.
    fixtures::writeEnergyFile(smc.path(), fixtures::energyFixture(7500));
    const auto second = io.sample();
    const auto difference = cf::Ref::adopt(io.delta(first.get(), second.get(), nullptr));
    const auto list = cf::arrayValue(cf::value(difference.get(), "IOReportChannels"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 5u);
    // The list keeps the file's order: index 1 is the CPU with 7500 - 5000 = 2500, and index 2 the
    // GPU, whose unchanged counter gives 0.
    EXPECT_EQ(io.value((*list)[1], 0), 2500) << "CPU Energy";
    EXPECT_EQ(io.value((*list)[2], 0), 0) << "GPU Energy";
}
