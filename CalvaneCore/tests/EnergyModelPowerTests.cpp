/*
 * Pins down how energy channels are recognised, how joules over an interval become watts, and how
 * a power reading is limited by the system total. The tests are tables of input and expected
 * result, with a label in each failure message of the first three. Most power cases use a fresh
 * model, while the stall test drives a single model through successive intervals because the
 * outcome depends on what came before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CalvaneCore/EnergyModelPower.hpp"
#include "CalvaneCore/UnicodeNumeric.hpp"
#include "CalvaneCore/tests/NonFinite.hpp"

using namespace calvane;
using Component = EnergyComponent;
using Joules = std::vector<std::pair<EnergyComponent, double>>;

namespace {
}  // namespace

// The rows come in near pairs that mark the limits of the rule: a die prefix needs a numeral
// between its underscores, matching is case-sensitive, and trailing blanks are tolerated. Bytes
// that are not valid UTF-8 must give no component rather than fail.
TEST(EnergyComponent, ClassifiesChannelNames) {
    struct Case {
        const char* channel;
        std::optional<EnergyComponent> component;
    };
    const Case cases[] = {
        {"CPU Energy", Component::cpu},
        {"Package CPU Energy", Component::cpu},
        {"DIE_1_CPU Energy", Component::cpu},
        {"DIE_12_CPU Energy", Component::cpu},
        {"DIE_\xD9\xA3_CPU Energy", Component::cpu},  // an Arabic-Indic three is a numeral
        {"DIE_CPU Energy", std::nullopt},
        {"DIE_x_CPU Energy", std::nullopt},
        {"cpu energy", std::nullopt},
        {"XCPU Energy", std::nullopt},
        {"GPU Energy", Component::gpu},
        {"GPU", Component::gpuCoarse},
        {"GPU0", Component::gpuCoarse},
        {"GPU0_1", Component::gpuCoarse},
        {"DIE_0_GPU2", Component::gpuCoarse},
        {"GFX GPU1", Component::gpuCoarse},
        {"GPU1  ", Component::gpuCoarse},
        {"GPU_0", std::nullopt},
        {"GPUx", std::nullopt},
        {"GPU0x", std::nullopt},
        {"DIE_x_GPU0", std::nullopt},
        {"ANE", Component::ane},
        {"ANE0", Component::ane},
        {"DRAM", Component::dram},
        {"DRAM0", Component::dram},
        {"DIE_1_DRAM0", Component::dram},
        {"EACC_CPU", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\xFF\xFE", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(EnergyComponent::fromChannel(c.channel), c.component) << c.channel;
    EXPECT_TRUE(EnergyComponent::isDiePrefix("DIE_7"));
    EXPECT_FALSE(EnergyComponent::isDiePrefix("DIE_"));
    EXPECT_TRUE(EnergyComponent::isUnit("DIE_0_Energy Model", "Energy Model"));
    // One half and the ideograph for three are numeric without being decimal digits, so a plain
    // digit test would not satisfy these lines.
    EXPECT_TRUE(unicode::isNumeric(U'\u00BD'));
    EXPECT_TRUE(unicode::isNumeric(U'\u4E09'));
    EXPECT_FALSE(unicode::isNumeric(U'x'));
}

TEST(EnergyModelPower, WattsOfOneInterval) {
    struct Case {
        const char* what;
        // A list of pairs rather than a map, since one component may occur several times, as with
        // one entry per die.
        Joules joules;
        double seconds;
        PowerReading expected;
    };
    const std::optional<double> none;
    // Expected readings list system, CPU, GPU, ANE and DRAM watts in that order. Two dies with 3
    // and 5 J over 2 s give 8 / 2 = 4 W. A fine GPU figure of 2000 J over 2 s is 1000 W and is
    // rejected, so the coarse 10 J supply 5 W; 1999.8 J give 999.9 W and stay. One invalid amount
    // voids its component's whole sum, even beside a valid one.
    const Case cases[] = {
        {"dies summed", {{Component::cpu, 3}, {Component::cpu, 5}}, 2, {none, 4, none, none, none}},
        {"zero seconds", {{Component::gpu, 3}}, 0, {}},
        {"NaN seconds", {{Component::gpu, 3}}, notANumber, {}},
        {"negative seconds", {{Component::gpu, 3}}, -1, {}},
        {"coarse GPU when fine is invalid", {{Component::gpu, notANumber}, {Component::gpuCoarse, 4}}, 2, {none, none, 2, none, none}},
        {"fine GPU first", {{Component::gpu, 6}, {Component::gpuCoarse, 4}}, 2, {none, none, 3, none, none}},
        {"negative amount spoils the sum", {{Component::cpu, -1}, {Component::cpu, 10}}, 2, {}},
        {"infinite amount spoils the sum", {{Component::ane, 10}, {Component::ane, infinity}}, 2, {}},
        {"negative zero counts", {{Component::gpu, -0.0}, {Component::ane, 1}}, 1, {none, none, 0, 1, none}},
        {"1000 W is implausible", {{Component::gpu, 2000}, {Component::gpuCoarse, 10}}, 2, {none, none, 5, none, none}},
        {"999.9 W stays", {{Component::gpu, 1999.8}}, 2, {none, none, 999.9, none, none}},
        {"overflowing sum", {{Component::ane, 1.7e308}, {Component::ane, 1.7e308}}, 2, {}},
        {"tiny interval", {{Component::ane, 1}}, 1e-300, {}},
        {"every component", {{Component::dram, 1}, {Component::ane, 2}, {Component::gpu, 3}, {Component::cpu, 4}}, 1, {none, 4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        // A new model for each row keeps a stall from leaking into the next; the check on stalled
        // also shows that invalid amounts and intervals do not count as stalls.
        EnergyModelPower model;
        EXPECT_EQ(model.reading(c.joules, c.seconds), c.expected) << c.what;
        EXPECT_TRUE(model.stalled.empty()) << c.what;
    }
}

// A CPU or DRAM counter that delivers 0 J gives no reading and is marked as stalled. The next
// valid positive amount clears the mark but is discarded too, and only the one after that is
// reported. For the CPU, step 0 stalls, step 3 discards 6 J, and step 4 reports 6 / 2 = 3 W.
TEST(EnergyModelPower, StalledCounterDiscardsTwoIntervals) {
    struct Step {
        Joules joules;
        double seconds;
        std::optional<double> cpu, dram;
        std::set<EnergyComponent> stalledAfter;
    };
    const std::optional<double> none;
    const std::vector<Step> steps = {
        {{{Component::cpu, 0}, {Component::dram, 2}}, 2, none, 1, {Component::cpu}},
        {{{Component::cpu, -1}}, 2, none, none, {Component::cpu}},                        // invalid: state kept
        {{{Component::cpu, 1}}, 0, none, none, {Component::cpu}},                         // rejected interval
        {{{Component::cpu, 6}, {Component::dram, 0}}, 2, none, none, {Component::dram}},  // first after stall
        {{{Component::cpu, 6}, {Component::dram, 4}}, 2, 3, none, {}},
        {{{Component::cpu, 6}, {Component::dram, 4}}, 2, 3, 2, {}},
        {{{Component::gpu, 0}, {Component::ane, 0}}, 2, none, none, {}},  // only cpu and dram stall
    };
    // One model serves all steps, so their order is part of the test: moving or removing a row
    // changes what later rows must expect.
    EnergyModelPower model;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto reading = model.reading(steps[i].joules, steps[i].seconds);
        EXPECT_EQ(reading.cpuWatts, steps[i].cpu) << "step " << i;
        EXPECT_EQ(reading.dramWatts, steps[i].dram) << "step " << i;
        EXPECT_EQ(model.stalled, steps[i].stalledAfter) << "step " << i;
    }
    // For the GPU zero joules are a real reading of 0 W, not an absent one.
    EXPECT_EQ(model.reading({{Component::gpu, 0}}, 2).gpuWatts, 0);
}

// With a system total of 10 W, a part of 16 W is kept while 16.5 W is dropped, so the limit lies
// above the total itself. The other rows show that a total that is zero, absent, negative or
// infinite limits nothing.
TEST(PowerReading, LimitedToSystem) {
    struct Case {
        PowerReading reading;
        PowerReading expected;
    };
    const std::optional<double> none;
    const Case cases[] = {
        {{10, 16, 16.5, notANumber, 3}, {10, 16, none, none, 3}},
        {{0, 16, 17, 40, 50}, {0, 16, 17, 40, 50}},
        {{none, 16, 17, 40, 50}, {none, 16, 17, 40, 50}},
        {{-5, 16, none, none, none}, {-5, 16, none, none, none}},
        {{infinity, 1e300, none, none, none}, {infinity, 1e300, none, none, none}},
    };
    for (const auto& c : cases) {
        const auto limited = c.reading.limitedToSystem();
        EXPECT_EQ(limited.systemWatts, c.expected.systemWatts);
        EXPECT_EQ(limited.cpuWatts, c.expected.cpuWatts);
        EXPECT_EQ(limited.gpuWatts, c.expected.gpuWatts);
        EXPECT_EQ(limited.dramWatts, c.expected.dramWatts);
        // NaN never compares equal, so the absent case is checked by presence.
        EXPECT_EQ(limited.aneWatts.has_value(), c.expected.aneWatts.has_value());
    }
}
