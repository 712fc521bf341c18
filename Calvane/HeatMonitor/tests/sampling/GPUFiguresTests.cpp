/*
 * Checks how busy percentages, GPU time per process and report lines are derived from an I/O
 * registry, using small trees built in memory. The helpers nest property dictionaries into
 * entries, hang those below accelerator entries and wrap the roots in a registry, which gpuUsage
 * and gpuReport then read. Much of the input is odd on purpose (wrong types, NaN, negative or
 * oversized numbers), which pins what is dropped, clamped or summed. The last test runs the same
 * gpuUsage over a DRM tree written to disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Calvane/HeatMonitor/GPUFigures.hpp"
#include "Platform/IORegistry/DRM.hpp"
#include "Platform/IORegistry/tests/DRMFixture.hpp"

using namespace calvane;

namespace {

using Properties = std::vector<std::pair<std::string, cf::Ref>>;

io::Entry entry(const std::string& className, const Properties& properties, std::vector<io::Entry> children = {}) {
    auto e = std::make_shared<io::RegistryEntry>();
    e->className = className;
    e->superclasses = {"IOService"};
    e->properties = cf::dictionary();
    for (const auto& [key, value] : properties) cf::setValue(e->properties.get(), key, value.get());
    e->children = std::move(children);
    return e;
}

io::Entry accelerator(const Properties& properties, std::vector<io::Entry> children = {}) {
    // entry() returns a pointer to const, but the object behind it was created non-const, so
    // casting that away to replace the superclasses is well defined.
    auto e = std::const_pointer_cast<io::RegistryEntry>(entry("AGXAccelerator", properties, std::move(children)));
    e->superclasses = {"IOAccelerator", "IOService"};
    return e;
}

cf::Ref statistics(const Properties& figures) {
    auto d = cf::dictionary();
    for (const auto& [key, value] : figures) cf::setValue(d.get(), key, value.get());
    return d;
}

cf::Ref n(double v) { return cf::number(v); }
cf::Ref i(int64_t v) { return cf::number(v); }
cf::Ref s(const char* v) { return cf::string(v); }

io::Registry registryOf(std::vector<io::Entry> roots) {
    // The provider keeps its own copy of the roots and returns a fresh vector on each call, so one
    // registry can be read more than once.
    return io::Registry([roots] { return std::optional<std::vector<io::Entry>>(roots); });
}

cf::Ref usageList(std::vector<int64_t> times) {
    std::vector<cf::Ref> elements;
    for (const auto t : times) elements.push_back(statistics({{"accumulatedGPUTime", i(t)}}));
    elements.push_back(statistics({}));  // an element without the figure counts 0
    return cf::array(elements);
}

}  // namespace

TEST(GPUFigures, BusyFigureIsTheLargestClampedAndNeverNaN) {
    struct Case {
        Properties figures;
        std::optional<double> busy;
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // "GPU Activity(%)" wins over "Device Utilization %" even when it is smaller: 12.5 beside 30
    // gives 12.5. A text value counts as missing and lets the other figure through, but a NaN does
    // not: the result is then no figure, even beside a 30. Finite numbers are clamped to 0 through
    // 100, while infinity gives no figure.
    const Case cases[] = {
        {{{"Device Utilization %", i(30)}}, 30},
        {{{"GPU Activity(%)", n(12.5)}, {"Device Utilization %", i(30)}}, 12.5},
        {{{"GPU Activity(%)", s("50")}, {"Device Utilization %", i(30)}}, 30},
        {{{"Device Utilization %", i(-5)}}, 0},
        {{{"Device Utilization %", i(140)}}, 100},
        {{{"GPU Activity(%)", n(nan)}, {"Device Utilization %", i(30)}}, std::nullopt},
        {{{"Device Utilization %", n(inf)}}, std::nullopt},
        {{{"Other", i(5)}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(gpuBusyPercent(statistics(c.figures).get()), c.busy);

    // The largest is taken across accelerators, not among the figures of one: 30 and 70 give 70.
    const auto two = registryOf({accelerator({{"PerformanceStatistics", statistics({{"Device Utilization %", i(30)}})}}),
                                 accelerator({{"PerformanceStatistics", statistics({{"Device Utilization %", i(70)}})}})});
    EXPECT_EQ(gpuUsage(two).busyPercent, 70);
    // A NaN figure next to a real one leaves the real one.
    const auto poisoned = registryOf({accelerator({{"PerformanceStatistics", statistics({{"GPU Activity(%)", n(nan)}})}}),
                                      accelerator({{"PerformanceStatistics", statistics({{"GPU Activity(%)", n(20)}})}})});
    EXPECT_EQ(gpuUsage(poisoned).busyPercent, 20);
}

TEST(GPUFigures, GPUTimePerProcessFromUserClients) {
    const auto deep = [](int levels, const char* pid) {
        io::Entry e = entry("Client", {{"IOUserClientCreator", s(pid)}, {"accumulatedGPUTime", i(7)}});
        // Wraps the client levels - 1 times, so deep(3) is nub, nub, client, with the client three
        // levels below the accelerator.
        for (int l = 1; l < levels; ++l) e = entry("Nub", {}, {e});
        return e;
    };
    const auto registry = registryOf({accelerator(
        {},  // no PerformanceStatistics: the clients still count
        {
            entry("Client", {{"IOUserClientCreator", s("pid 10, Safari")}, {"accumulatedGPUTime", i(500)}, {"AppUsage", usageList({400, 500})}}),
            entry("Client", {{"IOUserClientCreator", s("pid 11")}, {"AppUsage", usageList({400, 500})}}),
            entry("Client", {{"IOUserClientCreator", s("pid 10,x")}, {"accumulatedGPUTime", i(1)}}),
            entry("Client", {{"IOUserClientCreator", s("pid ")}, {"accumulatedGPUTime", i(1)}}),
            entry("Client", {{"IOUserClientCreator", s("pid 99999999999")}, {"accumulatedGPUTime", i(1)}}),
            entry("Client", {{"IOUserClientCreator", s("proc 12")}, {"accumulatedGPUTime", i(1)}}),
            entry("Client", {{"IOUserClientCreator", s("pid 13")}, {"accumulatedGPUTime", i(-5)}}),
            entry("Client", {{"IOUserClientCreator", s("pid 14")}, {"accumulatedGPUTime", i(INT64_MAX)}}),
            entry("Client", {{"IOUserClientCreator", s("pid 14")}, {"accumulatedGPUTime", n(1e30)}}),
            deep(3, "pid 20"),
            deep(4, "pid 21"),
        })});
    const auto usage = gpuUsage(registry);
    // Process 10 gets 500 + 1 from two clients; its AppUsage list is ignored because
    // accumulatedGPUTime is present. Process 11 has only the list, so 400 + 500 + 0 counts. The
    // two clients of 14 saturate at the maximum instead of wrapping. The negative time of 13, the
    // creators without a valid 32-bit process id and the client four levels down leave no entry.
    const std::map<int32_t, uint64_t> expected{{10, 501}, {11, 900}, {14, std::numeric_limits<uint64_t>::max()}, {20, 7}};
    EXPECT_EQ(usage.gpuTime, expected);
    EXPECT_EQ(usage.busyPercent, std::nullopt);
    EXPECT_TRUE(gpuUsage(io::Registry([] { return std::optional<std::vector<io::Entry>>{}; })).gpuTime.empty());
}

TEST(GPUFigures, DriverReportLines) {
    const auto registry = registryOf({
        accelerator({}, {entry("Client", {{"IOUserClientCreator", s("pid 5")}, {"accumulatedGPUTime", i(3)}}), entry("Client", {})}),
        accelerator({{"PerformanceStatistics", statistics({{"Device Utilization %", i(42)},
                                                           {"GPU Activity(%)", n(41.5)},
                                                           {"GPU Activity", i(7)},  // sorts before its longer namesake
                                                           {"Renderer busy", s("x")},
                                                           {"In use system memory", i(1)}})}}),
    });
    // Busy figures are listed in name order, a text value prints as "?", and the memory figure is
    // left out. Since 41.5 rounds to 42, the percentage reads the same whichever of the two
    // figures is taken. A client without a creator still counts as a direct client but adds no
    // process.
    const std::vector<std::string> expected{
        "AGXAccelerator: busy \u2013 [no busy figure published]; 2 direct clients; GPU time for 1 processes",
        "AGXAccelerator: busy 42% [Device Utilization %=42, GPU Activity=7, GPU Activity(%)=41.5, Renderer busy=?]; 0 direct clients; GPU time for 0 processes",
    };
    EXPECT_EQ(gpuReport(registry), expected);
    // An empty list of drivers and a provider that returns nullopt are reported differently, so
    // the two cases must stay distinct.
    EXPECT_EQ(gpuReport(registryOf({})), std::vector<std::string>{"no GPU drivers found"});
    EXPECT_EQ(gpuReport(io::Registry([] { return std::optional<std::vector<io::Entry>>{}; })),
              std::vector<std::string>{"no IOAccelerator services"});
}

TEST(GPUFigures, FromADRMTree) {
    fixtures::TempTree tree;
    fixtures::writeDRMFixture(tree);
    const auto usage = gpuUsage(io::Registry(io::drmProvider(tree.path("sys"), tree.path("proc"))));
    EXPECT_EQ(usage.busyPercent, 37);
    EXPECT_EQ(usage.gpuTime, (std::map<int32_t, uint64_t>{{100, 1'500'000}, {200, 4'000'000}}));
}
