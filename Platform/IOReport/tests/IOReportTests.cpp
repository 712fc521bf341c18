#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/IOReport/ChannelProvider.hpp"
#include "Platform/IOReport/IOReport.h"
#include "Platform/IOReport/tests/RAPLFixture.hpp"

using namespace calvane;
using ioreport::Channel;

TEST(RAPLProvider, NamesZonesAsEnergyModelChannels) {
    fixtures::TempTree tree;
    fixtures::writeRAPLFixture(tree);
    const auto channels = ioreport::makeRAPLProvider(tree.path("powercap"))->read();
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

template <class F>
F symbol(void* library, const char* name) {
    return reinterpret_cast<F>(::dlsym(library, name));
}

std::vector<std::pair<std::string, int64_t>> values(void* library, CFDictionaryRef sample) {
    const auto name = symbol<IOReportChannelGetStringFunction>(library, "IOReportChannelGetChannelName");
    const auto value = symbol<IOReportSimpleGetIntegerValueFunction>(library, "IOReportSimpleGetIntegerValue");
    std::vector<std::pair<std::string, int64_t>> out;
    const auto channels = cf::arrayValue(cf::value(sample, "IOReportChannels"));
    for (CFTypeRef channel : *channels)
        out.emplace_back(std::string(*cf::stringValue(name(channel))), value(channel, 0));
    return out;
}

}  // namespace

TEST(IOReportLibrary, SubscribesSamplesAndTakesDeltasAcrossAWrap) {
    fixtures::TempTree tree;
    fixtures::writeRAPLFixture(tree);
    ASSERT_EQ(::setenv("CALVANE_POWERCAP_ROOT", tree.path("powercap").c_str(), 1), 0);
    void* library = ::dlopen(CALVANE_IOREPORT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();

    const auto copyGroup = symbol<IOReportCopyChannelsInGroupFunction>(library, "IOReportCopyChannelsInGroup");
    const auto subscribe = symbol<IOReportCreateSubscriptionFunction>(library, "IOReportCreateSubscription");
    const auto createSamples = symbol<IOReportCreateSamplesFunction>(library, "IOReportCreateSamples");
    const auto delta = symbol<IOReportCreateSamplesDeltaFunction>(library, "IOReportCreateSamplesDelta");
    const auto unit = symbol<IOReportChannelGetStringFunction>(library, "IOReportChannelGetUnitLabel");
    const auto group = symbol<IOReportChannelGetGroupFunction>(library, "IOReportChannelGetGroup");
    ASSERT_TRUE(copyGroup && subscribe && createSamples && delta && unit && group);

    const auto found = cf::Ref::adopt(copyGroup(cf::string("Energy Model").get(), nullptr, 0, 0, 0));
    ASSERT_EQ(cf::arrayValue(cf::value(found.get(), "IOReportChannels"))->size(), 4u);
    const auto other = cf::Ref::adopt(copyGroup(cf::string("Other").get(), nullptr, 0, 0, 0));
    EXPECT_EQ(cf::arrayValue(cf::value(other.get(), "IOReportChannels"))->size(), 0u);

    auto wanted = cf::mutableCopy(found.get());
    CFMutableDictionaryRef subscribedRaw = nullptr;
    const auto subscription = cf::Ref::adopt(subscribe(nullptr, const_cast<CFMutableDictionaryRef>(wanted.get()), &subscribedRaw, 0, nullptr));
    ASSERT_TRUE(subscription);
    const auto subscribed = cf::Ref::adopt(subscribedRaw);
    auto* channels = const_cast<CFMutableDictionaryRef>(subscribed.get());

    const auto first = cf::Ref::adopt(createSamples(subscription.get(), channels, nullptr));
    fixtures::writeZone(tree, "intel-rapl:0:0", "core", "1000000", "6000000");  // wrapped at 6 J
    fixtures::writeZone(tree, "intel-rapl:0:1", "uncore", "2500000");
    fixtures::writeZone(tree, "intel-rapl:0:2", "dram", "900000", "0");  // went back, no known range
    const auto second = cf::Ref::adopt(createSamples(subscription.get(), channels, nullptr));
    const auto difference = cf::Ref::adopt(delta(first.get(), second.get(), nullptr));
    const std::vector<std::pair<std::string, int64_t>> expected{
        {"DIE_0_CPU Energy", 2000000}, {"DIE_0_GPU Energy", 500000}, {"DIE_1_CPU Energy", 0}};
    EXPECT_EQ(values(library, difference.get()), expected);
    const CFTypeRef channel = (*cf::arrayValue(cf::value(difference.get(), "IOReportChannels")))[0];
    EXPECT_EQ(cf::stringValue(unit(channel)), "uJ");
    EXPECT_EQ(cf::stringValue(group(channel)), "Energy Model");
    EXPECT_EQ(delta(nullptr, second.get(), nullptr), nullptr);
}

TEST(IOReportLibrary, NoCountersGiveNoSubscription) {
    fixtures::TempTree tree;
    ASSERT_EQ(::setenv("CALVANE_POWERCAP_ROOT", tree.path("powercap").c_str(), 1), 0);
    void* library = ::dlopen(CALVANE_IOREPORT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto all = symbol<IOReportCopyAllChannelsFunction>(library, "IOReportCopyAllChannels");
    const auto subscribe = symbol<IOReportCreateSubscriptionFunction>(library, "IOReportCreateSubscription");
    const auto found = cf::Ref::adopt(all(0, 0));
    EXPECT_EQ(cf::arrayValue(cf::value(found.get(), "IOReportChannels"))->size(), 0u);
    auto wanted = cf::mutableCopy(found.get());
    CFMutableDictionaryRef subscribed = nullptr;
    EXPECT_EQ(subscribe(nullptr, const_cast<CFMutableDictionaryRef>(wanted.get()), &subscribed, 0, nullptr), nullptr);
    EXPECT_EQ(subscribed, nullptr);
}
