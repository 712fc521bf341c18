/*
 * Checks the published energy counters and graphics figures against the thermal model that feeds
 * them. A meter steps a model and its counters together, summing the model's watts over time as an
 * independent reference, then turns the growth of the published channels into joules. The tests
 * compare idle with loaded runs, counters with the reference, and CPU clusters with the CPU total,
 * and look at the driver's utilization on two kinds of Mac.
 */
#include <gtest/gtest.h>

#include <map>

#include "CalvaneCore/EnergyModelPower.hpp"
#include "VirtualMac/EnergyCounters.hpp"

using namespace calvane;
using namespace calvane::virtualmac;

namespace {

struct Metered {
    ThermalModel model;
    EnergyCounters counters;
    double cpuJoules = 0, gpuJoules = 0, dramJoules = 0;  // what the model drew, step by step

    explicit Metered(const MacProfile& profile) : model(profile.thermal, profile.fans), counters(profile) {}

    // Joules per component over `seconds`, read from the published channels the way the
    // application reads them.
    std::map<EnergyComponent, double> joules(double seconds, double load, double gpuLoad) {
        // Channel values are running totals, so the energy of a stretch is the difference between
        // two readings, matched by index.
        const auto before = counters.figures(model).channels;
        for (int step = 0; step < static_cast<int>(seconds * 10); ++step) {
            // The model steps first because the counters take their power from its current state.
            // Each step is 0.1 s, so 10 seconds make 100 steps, and 20 W over one step adds 2 J.
            model.advance(0.1, load, gpuLoad);
            counters.advance(0.1, model);
            cpuJoules += model.cpuWatts() * 0.1;
            gpuJoules += model.gpuWatts() * 0.1;
            dramJoules += model.dramWatts() * 0.1;
        }
        const auto after = counters.figures(model).channels;
        std::map<EnergyComponent, double> out;
        EXPECT_EQ(before.size(), after.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].group, "Energy Model");
            EXPECT_GE(after[i].value, before[i].value) << after[i].name;
            // Channels that map to no component are left out, and those sharing one are summed.
            // The entry is created even when the growth is zero, so a missing key means a missing
            // channel.
            if (const auto component = EnergyComponent::fromChannel(after[i].name))
                out[*component] += static_cast<double>(after[i].value - before[i].value) * joulesPerUnit(after[i].unitLabel);
        }
        return out;
    }

    // Any unit other than nJ counts as millijoules: 2500 becomes 2.5 J.
    static double joulesPerUnit(const std::string& unit) { return unit == "nJ" ? 1e-9 : 1e-3; }
};

}  // namespace

TEST(EnergyCounters, GrowWithLoadAndMatchTheModelsPower) {
    const auto profile = *profileNamed("laptop");
    Metered idle(profile), busy(profile);
    const auto quiet = idle.joules(10, 0, 0);
    const auto loaded = busy.joules(10, 1, 0.5);

    // Every component the application counts is there, the GPU in both its forms.
    for (const EnergyComponent c : {EnergyComponent::cpu, EnergyComponent::gpu, EnergyComponent::gpuCoarse, EnergyComponent::ane,
                         EnergyComponent::dram}) {
        // A fatal check, since at() below would throw for a component that is absent.
        ASSERT_TRUE(quiet.count(c) && loaded.count(c)) << c.value;
        EXPECT_GT(quiet.at(c), 0) << c.value;
    }
    EXPECT_GT(loaded.at(EnergyComponent::cpu), 5 * quiet.at(EnergyComponent::cpu));
    EXPECT_GT(loaded.at(EnergyComponent::gpu), 3 * quiet.at(EnergyComponent::gpu));
    EXPECT_GT(loaded.at(EnergyComponent::dram), quiet.at(EnergyComponent::dram));
    // Neither load drives this component, so both runs must agree to within 2 mJ.
    EXPECT_NEAR(loaded.at(EnergyComponent::ane), quiet.at(EnergyComponent::ane), 0.002);

    // What the model drew, within the counters' rounding to whole units.
    EXPECT_NEAR(loaded.at(EnergyComponent::cpu), busy.cpuJoules, 0.002);
    EXPECT_NEAR(loaded.at(EnergyComponent::gpu), busy.gpuJoules, 0.002);
    // Both GPU forms report the same energy, so each is held against the full GPU sum and they are
    // never added together.
    EXPECT_NEAR(loaded.at(EnergyComponent::gpuCoarse), busy.gpuJoules, 0.002);
    EXPECT_NEAR(loaded.at(EnergyComponent::dram), busy.dramJoules, 0.002);

    // The clusters add up to the whole CPU.
    const auto channels = busy.counters.figures(busy.model).channels;
    double clusters = 0, cpu = 0;
    for (const auto& c : channels) {
        if (c.name.ends_with("_CPU")) clusters += static_cast<double>(c.value);
        if (c.name == "CPU Energy") cpu = static_cast<double>(c.value);
    }
    // Raw counter units, not joules: the slack of 3 leaves room for each cluster being rounded on
    // its own.
    EXPECT_NEAR(clusters, cpu, 3);
}

TEST(EnergyCounters, PublishTheGraphicsDriversBusyFigure) {
    const auto profile = *profileNamed("laptop");
    Metered run(profile);
    // 0.1 s is a single step, enough for a GPU load of 0.42 to show as 42 percent.
    run.joules(0.1, 0, 0.42);
    const auto figures = run.counters.figures(run.model);
    ASSERT_EQ(figures.accelerators.size(), 1u);
    EXPECT_EQ(figures.accelerators[0].className, "AGXAcceleratorG14X");
    EXPECT_EQ(figures.accelerators[0].performanceStatistics.at("Device Utilization %"), 42);

    // An Intel Mac has a graphics driver but no energy counters.
    Metered intel(*profileNamed("intel"));
    const auto intelFigures = intel.counters.figures(intel.model);
    EXPECT_TRUE(intelFigures.channels.empty());
    ASSERT_EQ(intelFigures.accelerators.size(), 1u);
    EXPECT_EQ(intelFigures.accelerators[0].className, "IntelAccelerator");
}
