/*
 * Drives the energy reporter and the channel report with scripted counters, and once with the real
 * library over a fixture of RAPL files. The scripted functions take no context argument, so they
 * share the global `fake`, which a test fills before it asks for a reporter or a report. A
 * subscription keeps the list of wanted channels, a sample reads their present values from `fake`,
 * and a delta subtracts two samples. The reporter turns that difference into joules and divides by
 * the time passed on a clock the test moves by hand, so the expected watts are exact.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Calvane/HeatMonitor/EnergyReporter.hpp"
#include "Platform/IOReport/tests/RAPLFixture.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"

using namespace calvane;

namespace {

// A scripted energy-counter library: channels with a group, a name, a unit label and a
// cumulative value that the test moves between samples.
struct FakeChannel {
    std::string group;
    std::optional<std::string> name;
    std::optional<std::string> unit;
    int64_t value = 0;
};

struct FakeLibrary {
    std::vector<FakeChannel> channels;
    bool groupLookupWorks = true;  // false: the group call finds nothing
    // When false, copyAll adds a string to the list, and that one entry makes the whole list
    // unusable.
    bool allChannelsAreDictionaries = true;
    bool samplesFail = false;
};
FakeLibrary fake;

// The index leads from a dictionary back to its entry in `fake.channels`, even after filtering has
// changed its position in the list. A missing name or unit is left out instead of being stored as
// an empty string.
cf::Ref dictionaryOf(const FakeChannel& c, size_t index) {
    auto d = cf::dictionary();
    cf::setValue(d.get(), "group", cf::string(c.group).get());
    if (c.name) cf::setValue(d.get(), "name", cf::string(*c.name).get());
    if (c.unit) cf::setValue(d.get(), "unit", cf::string(*c.unit).get());
    cf::setValue(d.get(), "index", cf::number(static_cast<int64_t>(index)).get());
    cf::setValue(d.get(), "value", cf::number(c.value).get());
    return d;
}

// The caller receives the reference and has to release it, hence leak(); the channel count test
// does so through adopt.
CFDictionaryRef listOf(std::vector<cf::Ref> channels) {
    auto d = cf::dictionary();
    cf::setValue(d.get(), "IOReportChannels", cf::array(channels).get());
    return d.leak();
}

// Groups are compared for equality, so "DIE_0_Energy Model" is not found under "Energy Model". A
// failed lookup gives an empty list, not null.
CFDictionaryRef copyGroup(CFStringRef group, CFStringRef, uint64_t, uint64_t, uint64_t) {
    std::vector<cf::Ref> out;
    for (size_t i = 0; i < fake.channels.size(); ++i)
        if (fake.groupLookupWorks && fake.channels[i].group == cf::stringValue(group)) out.push_back(dictionaryOf(fake.channels[i], i));
    return listOf(out);
}

CFDictionaryRef copyAll(uint64_t, uint64_t) {
    std::vector<cf::Ref> out;
    for (size_t i = 0; i < fake.channels.size(); ++i) out.push_back(dictionaryOf(fake.channels[i], i));
    if (!fake.allChannelsAreDictionaries) out.push_back(cf::string("not a channel"));
    return listOf(out);
}

CFStringRef getGroup(CFDictionaryRef channel) { return cf::value(channel, "group"); }
CFStringRef getName(CFDictionaryRef channel) { return cf::value(channel, "name"); }
CFStringRef getUnit(CFDictionaryRef channel) { return cf::value(channel, "unit"); }
int64_t getValue(CFDictionaryRef channel, int32_t) { return cf::int64Value(cf::value(channel, "value")).value_or(0); }

// The caller owns both the copied channel list and the returned object. The object wraps a null
// pointer because samples() ignores it and works from the list alone.
IOReportSubscriptionRef subscribe(void*, CFMutableDictionaryRef wanted, CFMutableDictionaryRef* subscribed, uint64_t, CFTypeRef) {
    *subscribed = const_cast<CFMutableDictionaryRef>(cf::mutableCopy(wanted).leak());
    return cf::opaque(nullptr).leak();
}

// Values are read at the moment of the call, so a change to `fake` shows in the next sample. While
// a reporter is being sampled, `fake.channels` must not shrink or be reordered, as the stored
// indices would then point at other entries or past the end.
CFDictionaryRef samples(IOReportSubscriptionRef, CFMutableDictionaryRef channels, CFTypeRef) {
    if (fake.samplesFail) return nullptr;
    std::vector<cf::Ref> out;
    const auto subscribed = cf::arrayValue(cf::value(channels, "IOReportChannels"));
    for (CFTypeRef c : *subscribed) {
        const auto index = static_cast<size_t>(*cf::int64Value(cf::value(c, "index")));
        out.push_back(dictionaryOf(fake.channels[index], index));
    }
    return listOf(out);
}

// Entries are paired by position, which holds because both samples walk the same subscribed list
// in the same order. Copying the newer entry keeps its name and unit, and only the value becomes
// the difference.
CFDictionaryRef delta(CFDictionaryRef older, CFDictionaryRef newer, CFTypeRef) {
    std::vector<cf::Ref> out;
    const auto a = cf::arrayValue(cf::value(older, "IOReportChannels"));
    const auto b = cf::arrayValue(cf::value(newer, "IOReportChannels"));
    for (size_t i = 0; i < b->size(); ++i) {
        auto d = cf::mutableCopy((*b)[i]);
        cf::setValue(d.get(), "value", cf::number(getValue((*b)[i], 0) - getValue((*a)[i], 0)).get());
        out.push_back(d);
    }
    return listOf(out);
}

IOReportLibrary fakeLibrary() {
    return IOReportLibrary{copyGroup, copyAll, getGroup, subscribe, samples, delta, getValue, getName, getUnit};
}

// The returned clock holds a pointer to this object, which therefore has to outlive any use of the
// clock. With a scale of 1.0 a tick is one nanosecond: adding 2'000'000'000 passes two seconds.
struct FakeClock {
    uint64_t now = 1'000'000'000;
    MachClock clock() {
        return MachClock{[this] { return now; }, 1.0};
    }
};

}  // namespace

TEST(EnergyReporter, MissingLibraryOrFunctionGivesNoReporter) {
    EXPECT_EQ(EnergyReporter::init("/nonexistent/libIOReport.so"), nullptr);
    EXPECT_EQ(EnergyReporter::init("libm.so.6"), nullptr) << "a library without the functions";
    EXPECT_EQ(energyChannelReport("/nonexistent/libIOReport.so"), std::vector<std::string>{"libIOReport isn't available"});
    EXPECT_EQ(energyChannelReport("libm.so.6"), std::vector<std::string>{"no IOReport channels"});
    auto partial = fakeLibrary();
    // One absent function is enough to refuse a reporter, even though the channel itself would do.
    partial.channelGetUnitLabel = nullptr;
    fake = FakeLibrary{{{"Energy Model", "CPU Energy", "mJ", 0}}};
    EXPECT_EQ(EnergyReporter::init(partial, FakeClock().clock()), nullptr);
}

TEST(EnergyReporter, WattsOfEachIntervalByUnitAndComponent) {
    fake = FakeLibrary{{
        {"Energy Model", "DIE_0_CPU Energy", "mJ", 0},
        {"Energy Model", "DIE_1_CPU Energy", std::nullopt, 0},  // no unit label: millijoules
        {"Energy Model", "GPU Energy", "nJ", 0},
        {"Energy Model", "ANE0", "\u00B5J", 0},
        {"Energy Model", "DRAM0", "kJ", 0},  // unknown unit: no memory figure
        {"Energy Model", "EACC_CPU", "J", 0},
        {"Energy Model", std::nullopt, "J", 0},
    }};
    FakeClock time;
    const auto reporter = EnergyReporter::init(fakeLibrary(), time.clock());
    ASSERT_NE(reporter, nullptr);
    EXPECT_EQ(reporter->sample(), std::nullopt) << "the first sample only sets the start";

    time.now += 2'000'000'000;
    // The first two channels gain 4000 and 1000 mJ, so 5 J over 2 s make 2.5 W. EACC_CPU and the
    // nameless channel gain 1000 J each, and either would add 500 W if it were counted as CPU.
    for (auto& c : fake.channels) c.value += 1000;
    fake.channels[0].value += 3000;  // 4 J and 1 J of CPU
    fake.channels[2].value = 6'000'000'000;
    fake.channels[3].value = 2'000'000;
    auto reading = reporter->sample();
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(*reading->cpuWatts, 2.5);
    EXPECT_DOUBLE_EQ(*reading->gpuWatts, 3.0);
    EXPECT_DOUBLE_EQ(*reading->aneWatts, 1.0);
    EXPECT_EQ(reading->dramWatts, std::nullopt);
    EXPECT_EQ(reading->systemWatts, std::nullopt);

    // The same Mach time again: no reading, and that sample becomes the start.
    fake.channels[0].value += 100'000;
    // The 100 J added just before are swallowed by this sample; otherwise the next reading would
    // be 101 W, not 1 W.
    EXPECT_EQ(reporter->sample(), std::nullopt);
    time.now += 1'000'000'000;
    fake.channels[0].value += 1000;
    reading = reporter->sample();
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(*reading->cpuWatts, 1.0);

    // A sample that cannot be taken leaves the start where it was.
    fake.samplesFail = true;
    time.now += 1'000'000'000;
    EXPECT_EQ(reporter->sample(), std::nullopt);
    fake.samplesFail = false;
    fake.channels[0].value += 4000;
    // The clock has not moved since the failed attempt. Had that attempt become the start, the
    // interval would be zero and there would be no reading.
    reading = reporter->sample();
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(*reading->cpuWatts, 4.0) << "4 J over the 1 s since the last good sample";
}

TEST(EnergyReporter, FallsBackToFilteringEveryChannelByGroup) {
    fake = FakeLibrary{{
        {"DIE_0_Energy Model", "CPU Energy", "J", 0},
        {"CPU Stats", "GPU Energy", "J", 0},
    }};
    // With the lookup empty, the reporter has to go through the full list, where a group with a
    // die prefix still counts as the energy model.
    fake.groupLookupWorks = false;
    FakeClock time;
    const auto reporter = EnergyReporter::init(fakeLibrary(), time.clock());
    ASSERT_NE(reporter, nullptr);
    reporter->sample();
    time.now += 1'000'000'000;
    fake.channels[0].value = 3;
    fake.channels[1].value = 5;
    const auto reading = reporter->sample();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->cpuWatts, 3.0);
    EXPECT_EQ(reading->gpuWatts, std::nullopt) << "not subscribed: another group";

    // The usable energy channel is still listed, so the stray string alone causes the refusal.
    fake.allChannelsAreDictionaries = false;
    EXPECT_EQ(EnergyReporter::init(fakeLibrary(), time.clock()), nullptr);
    fake = FakeLibrary{{{"CPU Stats", "CPU Energy", "J", 0}}};
    // Assigning a new FakeLibrary has reset the flags, so the lookup must be switched off again to
    // reach the fallback.
    fake.groupLookupWorks = false;
    EXPECT_EQ(EnergyReporter::init(fakeLibrary(), time.clock()), nullptr) << "no Energy Model channel anywhere";
}

TEST(EnergyReporter, ChannelCountAndUnits) {
    EXPECT_EQ(channelCount(nullptr), 0);
    EXPECT_EQ(channelCount(cf::dictionary().get()), 0);
    const auto two = cf::Ref::adopt(listOf({cf::dictionary(), cf::dictionary()}));
    EXPECT_EQ(channelCount(two.get()), 2);
    EXPECT_EQ(joulesPerUnit("uJ"), 1e-6);
    EXPECT_EQ(joulesPerUnit("\u00B5J"), 1e-6);
    // Labels are case-sensitive, and an unknown one gives NaN, which cannot be mistaken for a real
    // factor.
    EXPECT_TRUE(std::isnan(joulesPerUnit("mj")));
}

TEST(EnergyReporter, RealLibraryOverRAPLCounters) {
    fixtures::TempTree tree;
    fixtures::writeRAPLFixture(tree);
    const test::ScopedEnvironment root("CALVANE_POWERCAP_ROOT", tree.path("powercap"));
    ASSERT_TRUE(root.ok());
    // No virtual Mac: a running one would supply its channels instead of RAPL's.
    const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", tree.path("no-smc.sock"));
    ASSERT_TRUE(socket.ok());
    FakeClock time;
    // Only the clock is scripted here: rewriting the zone files stands for energy used, and half a
    // second passes by hand.
    const auto reporter = EnergyReporter::init(CALVANE_IOREPORT_LIBRARY, time.clock());
    ASSERT_NE(reporter, nullptr);
    EXPECT_EQ(reporter->sample(), std::nullopt);
    fixtures::writeZone(tree, "intel-rapl:0:0", "core", "5500000", "6000000");
    fixtures::writeZone(tree, "intel-rapl:1", "package-1", "500700");
    fixtures::writeZone(tree, "intel-rapl:0:1", "uncore", "2250000");
    fixtures::writeZone(tree, "intel-rapl:0:2", "dram", "1100000");
    time.now += 500'000'000;
    const auto reading = reporter->sample();
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(*reading->cpuWatts, 2.0);  // 0.5 J + 0.5 J in 0.5 s
    // The uncore zone supplies the GPU figure and dram the memory figure; over 0.5 s these watts
    // mean rises of 0.25 J and 0.1 J.
    EXPECT_DOUBLE_EQ(*reading->gpuWatts, 0.5);
    EXPECT_DOUBLE_EQ(*reading->dramWatts, 0.2);

    const std::vector<std::string> report{"Energy Model [uJ]: 4"};
    EXPECT_EQ(energyChannelReport(CALVANE_IOREPORT_LIBRARY), report);
}

TEST(EnergyReporter, ChannelReportCountsJoulesPerGroupAndUnit) {
    fake = FakeLibrary{};
    for (int i = 0; i < 12; ++i) fake.channels.push_back({"Energy Model", "CPU Energy", "mJ", 0});
    for (int i = 0; i < 3; ++i) fake.channels.push_back({"PMP", "x", "nJ", 0});
    fake.channels.push_back({"PMP", "y", "MHz", 0});
    // The report leaves out a channel without a unit, whereas the reporter takes such a channel as
    // millijoules.
    fake.channels.push_back({"PMP", "z", std::nullopt, 0});
    const std::vector<std::string> expected{"Energy Model [mJ]: 12", "PMP [nJ]: 3"};
    EXPECT_EQ(energyChannelReport(fakeLibrary()), expected);

    fake = FakeLibrary{{{"PMP", "y", "MHz", 0}, {"PMP", "z", "W", 0}}};
    // The count includes channels in other units, which tells this case from a library that lists
    // nothing.
    EXPECT_EQ(energyChannelReport(fakeLibrary()), std::vector<std::string>{"none (2 channels, none in joules)"});
    fake.allChannelsAreDictionaries = false;
    EXPECT_EQ(energyChannelReport(fakeLibrary()), std::vector<std::string>{"no IOReport channels"});
    auto partial = fakeLibrary();
    // Without the group function channels cannot be sorted into groups, and the answer is the same
    // as for an unusable list.
    partial.channelGetGroup = nullptr;
    EXPECT_EQ(energyChannelReport(partial), std::vector<std::string>{"no IOReport channels"});
}
