/*
 * Checks the RAPL channels read from a fake powercap tree, first from the provider directly and
 * then through the functions of the loaded library. The library tests set the environment before
 * they open the session: the powercap root points into the temporary tree, and the SMC socket at a
 * path in it where nothing listens, so that no virtual Mac supplies the counters. Rewriting zone
 * files between two samples then produces known deltas.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/IOReport/ChannelProvider.hpp"
#include "Platform/IOReport/IOReport.h"
#include "Platform/IOReport/tests/LibrarySession.hpp"
#include "Platform/IOReport/tests/RAPLFixture.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"

using namespace calvane;
using ioreport::Channel;

TEST(RAPLProvider, NamesZonesAsEnergyModelChannels) {
    fixtures::TempTree tree;
    fixtures::writeRAPLFixture(tree);
    const auto channels = ioreport::makeRAPLProvider(tree.path("powercap"))->read();
    // Package 0 has a core zone, so its own 9000000 does not appear; package 1 has none, and its
    // 700 stands for the CPU. Package 1's unreadable DRAM zone, the psys zone and the
    // intel-rapl-mmio zone give no channel.
    const std::vector<Channel> expected{
        {"Energy Model", "DIE_0_CPU Energy", "uJ", 5000000, 6000000},
        {"Energy Model", "DIE_0_GPU Energy", "uJ", 2000000, 262143328850},
        {"Energy Model", "DIE_0_DRAM", "uJ", 1000000, 262143328850},
        {"Energy Model", "DIE_1_CPU Energy", "uJ", 700, 262143328850},
    };
    EXPECT_EQ(channels, expected);
    EXPECT_TRUE(ioreport::makeRAPLProvider(tree.path("none"))->read().empty());
}

namespace {

// Pairs each channel's name with its value in list order. The sample must hold a channel list and
// every channel a name, as both are dereferenced directly.
std::vector<std::pair<std::string, int64_t>> values(const fixtures::LibrarySession& io, CFDictionaryRef sample) {
    std::vector<std::pair<std::string, int64_t>> out;
    const auto channels = cf::arrayValue(cf::value(sample, "IOReportChannels"));
    for (CFTypeRef channel : *channels)
        out.emplace_back(std::string(*cf::stringValue(io.name(channel))), io.value(channel, 0));
    return out;
}

}  // namespace

TEST(IOReportLibrary, SubscribesSamplesAndTakesDeltasAcrossAWrap) {
    fixtures::TempTree tree;
    fixtures::writeRAPLFixture(tree);
    const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", tree.path("no-virtual-mac.sock"));
    ASSERT_TRUE(socket.ok());
    const test::ScopedEnvironment root("CALVANE_POWERCAP_ROOT", tree.path("powercap"));
    ASSERT_TRUE(root.ok());
    fixtures::LibrarySession io;
    ASSERT_NE(io.library, nullptr) << ::dlerror();
    ASSERT_TRUE(io.copyGroup && io.subscribe && io.createSamples && io.delta && io.unit && io.group);

    const auto found = cf::Ref::adopt(io.copyGroup(cf::string("Energy Model").get(), nullptr, 0, 0, 0));
    ASSERT_EQ(cf::arrayValue(cf::value(found.get(), "IOReportChannels"))->size(), 4u);
    // An unknown group still gives a dictionary, with an empty list in it, rather than null.
    const auto other = cf::Ref::adopt(io.copyGroup(cf::string("Other").get(), nullptr, 0, 0, 0));
    EXPECT_EQ(cf::arrayValue(cf::value(other.get(), "IOReportChannels"))->size(), 0u);
    ASSERT_TRUE(io.subscribeTo(found.get()));

    const auto first = io.sample();
    // The counter goes from 5000000 to 1000000 with a range of 6000000: 1000000 up to the range
    // plus 1000000 after it makes the expected 2000000.
    fixtures::writeZone(tree, "intel-rapl:0:0", "core", "1000000", "6000000");  // wrapped at 6 J
    fixtures::writeZone(tree, "intel-rapl:0:1", "uncore", "2500000");
    // With a range of 0 the fall from 1000000 to 900000 cannot be unwrapped, so the DRAM channel
    // is absent from the delta below.
    fixtures::writeZone(tree, "intel-rapl:0:2", "dram", "900000", "0");  // went back, no known range
    const auto second = io.sample();
    const auto difference = cf::Ref::adopt(io.delta(first.get(), second.get(), nullptr));
    // The uncore counter rose from 2000000 to 2500000. Package 1 did not change, and its channel
    // stays in the list with 0.
    const std::vector<std::pair<std::string, int64_t>> expected{
        {"DIE_0_CPU Energy", 2000000}, {"DIE_0_GPU Energy", 500000}, {"DIE_1_CPU Energy", 0}};
    EXPECT_EQ(values(io, difference.get()), expected);
    const CFTypeRef channel = (*cf::arrayValue(cf::value(difference.get(), "IOReportChannels")))[0];
    EXPECT_EQ(cf::stringValue(io.unit(channel)), "uJ");
    EXPECT_EQ(cf::stringValue(io.group(channel)), "Energy Model");
    EXPECT_EQ(io.delta(nullptr, second.get(), nullptr), nullptr);
}

TEST(IOReportLibrary, NoCountersGiveNoSubscription) {
    fixtures::TempTree tree;
    const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", tree.path("no-virtual-mac.sock"));
    ASSERT_TRUE(socket.ok());
    // Nothing was written to the tree, so this root does not exist and the channel list comes out
    // empty.
    const test::ScopedEnvironment root("CALVANE_POWERCAP_ROOT", tree.path("powercap"));
    ASSERT_TRUE(root.ok());
    fixtures::LibrarySession io;
    ASSERT_NE(io.library, nullptr) << ::dlerror();
    const auto found = cf::Ref::adopt(io.copyAll(0, 0));
    EXPECT_EQ(cf::arrayValue(cf::value(found.get(), "IOReportChannels"))->size(), 0u);
    EXPECT_FALSE(io.subscribeTo(found.get()));
    // The dictionary handed back through the out parameter has to be missing as well, not just the
    // subscription.
    EXPECT_FALSE(io.subscribed);
}
