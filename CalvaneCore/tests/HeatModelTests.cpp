/*
 * Feeds the heat model pairs of hand-made counter snapshots and checks the ranked rows that come
 * back. The differences between two snapshots become cores, GPU share and watts, and those watts
 * feed an exponential average that the model stores by source key. Watts come from a process's
 * energy counter where it has one, otherwise from its cores times a watts-per-core figure, and
 * given package power scales the result. Stored heat outlives a step, so tests with several steps
 * depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "CalvaneCore/HeatModel.hpp"

using namespace calvane;

namespace {

constexpr uint64_t second = 1'000'000'000;  // nanoseconds, also nanojoules per joule

// Leaving out energy makes the process unmeasured, so its watts are estimated from CPU time;
// passing 0 still makes it measured. The default start time is the same everywhere, so a pid used
// in two snapshots counts as one process unless a test changes it.
ProcessCounters process(int32_t pid, uint64_t cpu, std::optional<uint64_t> energy = std::nullopt, uint64_t gpu = 0,
                        uint64_t startTime = 1) {
    return ProcessCounters{pid, startTime, cpu, energy, gpu};
}

// Processes are keyed by pid, so a repeated pid would replace the earlier entry. An empty list
// leaves a snapshot that has only a time.
CounterSnapshot snapshot(double time, std::initializer_list<ProcessCounters> processes) {
    CounterSnapshot s{time, {}};
    for (const auto& p : processes) s.processes[p.pid] = p;
    return s;
}

// Steps a model with sources looked up by pid (pid's own "app<pid>" unless mapped) and
// records the order of the callbacks.
struct Harness {
    // The argument is the averaging time constant in seconds, and the expected heats below are
    // worked out with it.
    HeatModel model{60};
    // Mapping several pids to sources with the same key merges them into one row.
    std::map<int32_t, HeatSource> sourceOf;
    // Calls accumulate over steps, so a test that looks at a later step alone must clear this
    // first.
    std::vector<std::string> calls;

    std::vector<AppHeat> step(const CounterSnapshot& from, const CounterSnapshot& to,
                              std::optional<double> cpuWatts = std::nullopt,
                              std::optional<double> gpuWatts = std::nullopt) {
        return model.update(
            from, to, cpuWatts, gpuWatts,
            [this](int32_t pid) {
                calls.push_back("source " + std::to_string(pid));
                const auto it = sourceOf.find(pid);
                return it != sourceOf.end() ? it->second : HeatSource{"app" + std::to_string(pid), "App", {}, false};
            },
            [this](int32_t pid) {
                calls.push_back("name " + std::to_string(pid));
                return "p" + std::to_string(pid);
            });
    }
};

// Computes the expected weight of a new reading separately from the model. For 2 s at 60 s it is 1
// - exp(-2/60), about 0.0328; a time constant below 1 counts as 1.
double alpha(double dt, double timeConstant) { return 1 - std::exp(-dt / std::max(1.0, timeConstant)); }

// Returns a reference into the given rows, so they must outlive its use. A missing key throws,
// which fails the test instead of reading a row that does not exist.
const AppHeat& row(const std::vector<AppHeat>& rows, const std::string& key) {
    for (const auto& r : rows)
        if (r.source.key == key) return r;
    throw std::runtime_error("no row " + key);
}

}  // namespace

TEST(HeatModel, SteadyLoadAveragesTowardsItsWatts) {
    Harness h;
    h.model.defaultWattsPerCore = 10;
    // 2 s of CPU time within 2 s is one core, and at 10 W per core that makes 10 W.
    const auto rows = h.step(snapshot(0, {process(1, 0)}), snapshot(2, {process(1, 2 * second)}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].source.key, "app1");
    EXPECT_DOUBLE_EQ(rows[0].cpuCores, 1);
    EXPECT_DOUBLE_EQ(rows[0].watts, 10);
    EXPECT_NEAR(rows[0].heat, 0.328, 0.001);  // alpha about 0.0328 for 2 s at 60 s
    EXPECT_EQ(rows[0].share, 1);
    EXPECT_EQ(rows[0].processes, (std::vector<ProcessHeat>{{1, "p1", 1, 0, 10, false}}));
    EXPECT_EQ(h.calls, (std::vector<std::string>{"source 1", "name 1"}));
}

// A process missing from the earlier snapshot has no baseline, so its 3 s of CPU time is not
// credited to this interval. The row then comes from stored heat alone, and with its source
// already stored neither callback runs.
TEST(HeatModel, FirstStepWithEmptyFromOnlyDecaysStoredHeat) {
    Harness h;
    h.step(snapshot(0, {process(1, 0)}), snapshot(1, {process(1, second)}));
    const double stored = h.model.heat().at("app1");
    h.calls.clear();
    const auto rows = h.step(snapshot(1, {}), snapshot(3, {process(1, 3 * second)}));
    EXPECT_TRUE(h.calls.empty());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].heat, stored * (1 - alpha(2, 60)));
    EXPECT_EQ(rows[0].watts, 0);
    EXPECT_TRUE(rows[0].processes.empty());
}

// The second interval has zero, negative or NaN length. Dividing by it would give meaningless
// rates, so the stored heat must neither grow nor decay, yet a row for it is still returned.
TEST(HeatModel, NoValidIntervalChangesNothing) {
    for (const double laterTime : {5.0, 4.0, std::numeric_limits<double>::quiet_NaN()}) {
        Harness h;
        h.step(snapshot(0, {process(1, 0)}), snapshot(5, {process(1, 5 * second)}));
        // This is a copy, so the comparison below would notice the second step changing the stored
        // heat.
        const auto before = h.model.heat();
        h.calls.clear();
        // Pid 1 gains 4 s of CPU time here, which would show up as heat if the interval were
        // accepted.
        const auto rows = h.step(snapshot(5, {process(1, 5 * second)}), snapshot(laterTime, {process(1, 9 * second)}));
        EXPECT_EQ(h.model.heat(), before) << laterTime;
        EXPECT_TRUE(h.calls.empty());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].heat, before.at("app1"));
        EXPECT_EQ(rows[0].cpuCores, 0);
        EXPECT_EQ(rows[0].gpuShare, 0);
        EXPECT_EQ(rows[0].watts, 0);
        EXPECT_TRUE(rows[0].processes.empty());
    }
}

TEST(HeatModel, OnlyProcessesSeenTwiceWithTheSameStartTakePart) {
    Harness h;
    const auto rows = h.step(snapshot(0, {process(1, 0), process(2, 0, {}, 0, 7), process(4, 5, 10)}),
                             snapshot(1, {process(1, second),              // same process: takes part
                                          process(2, second, {}, 0, 8),    // pid reused by another process
                                          process(3, second),              // first seen
                                          process(4, 5, 10)}));            // did no work
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].source.key, "app1");
    // Source and name are looked up only for pid 1, so processes that are left out cost no lookup.
    EXPECT_EQ(h.calls, (std::vector<std::string>{"source 1", "name 1"}));
}

// The counters are unsigned, so plain subtraction of a smaller later value would wrap round to an
// enormous amount of work. Pid 1's energy falls from 5 J to 1 J, and pid 2's GPU time falls from 9
// s to 0.
TEST(HeatModel, CountersRunningBackwardsCountAsNoWork) {
    Harness h;
    h.sourceOf[1] = h.sourceOf[2] = HeatSource{"app", "App", "/Applications/App.app", false};
    // Pid 1's energy counter went back but it used a core: measured with 0 W, and its
    // 0 W over one core set the watts per core to the floor of 0.2 for pid 2.
    const auto rows = h.step(snapshot(0, {process(1, 0, 5 * second), process(2, 0, {}, 9 * second)}),
                             snapshot(1, {process(1, second, second), process(2, second, {}, 0)}));
    ASSERT_EQ(rows.size(), 1u);
    // Processes are ordered by watts within a row, which puts the estimated 0.2 W of pid 2 ahead
    // of the measured 0 W of pid 1.
    EXPECT_EQ(rows[0].processes, (std::vector<ProcessHeat>{{2, "p2", 1, 0, 0.2, false}, {1, "p1", 1, 0, 0, true}}));
    EXPECT_DOUBLE_EQ(rows[0].cpuCores, 2);
    EXPECT_DOUBLE_EQ(rows[0].watts, 0.2);
}

TEST(HeatModel, WattsPerCoreFromMeasuredProcesses) {
    // Two measured processes share the given cores and watts; an unmeasured process on one
    // core then gets the watts per core (no package power, so no scaling).
    struct Case {
        double coresEach, wattsEach, expected;
    };
    const Case cases[] = {
        {0.02, 0.2, 2.5},   // 0.04 cores are not above 0.05: the default
        {0.5, 1.5, 3},      // 3 W per core
        {0.5, 10, 8},       // 20 W per core is capped
        {0.5, 0.05, 0.2},   // 0.1 W per core is raised
    };
    for (const auto& c : cases) {
        Harness h;
        // 2.5 matches none of the other expected results, so a case that fell back to the default
        // by mistake would fail.
        h.model.defaultWattsPerCore = 2.5;
        const auto cpu = static_cast<uint64_t>(c.coresEach * second);
        const auto energy = static_cast<uint64_t>(c.wattsEach * second);
        // Pid 3 uses exactly one core and has no energy counter, so its watts equal the watts per
        // core derived from the other two.
        const auto rows = h.step(snapshot(0, {process(1, 0, 0), process(2, 0, 0), process(3, 0)}),
                                 snapshot(1, {process(1, cpu, energy), process(2, cpu, energy), process(3, second)}));
        EXPECT_DOUBLE_EQ(row(rows, "app3").watts, c.expected) << c.coresEach << " " << c.wattsEach;
        EXPECT_TRUE(row(rows, "app1").processes[0].isMeasured);
        // The limits apply to the derived figure only: in the capped case each measured process
        // keeps its own 10 W.
        EXPECT_DOUBLE_EQ(row(rows, "app1").watts, c.wattsEach);
    }
}

// The scale is package power divided by the sum of the processes' watts, held between 0.5 and 6.
// With 10 W given and 4 W estimated, the scale is 2.5 and the row shows 10 W.
TEST(HeatModel, PackagePowerScalesTheEstimates) {
    struct Case {
        std::optional<double> cpuWatts;
        double cores, expectedScale;
    };
    const Case cases[] = {
        {30, 2, 6},       // 15 is capped at 6
        {30, 100, 0.5},   // 0.3 is raised to 0.5
        {10, 4, 2.5},
        {std::nullopt, 2, 1},
        {std::numeric_limits<double>::infinity(), 2, 1},  // not a figure: as if absent
        {30, 0.05, 1},    // estimates of 0.05 W are too small to scale
    };
    for (const auto& c : cases) {
        Harness h;
        // At 1 W per core the unscaled watts equal the cores, so the expected result is simply
        // cores times scale.
        h.model.defaultWattsPerCore = 1;
        const auto cpu = static_cast<uint64_t>(c.cores * second);
        const auto rows = h.step(snapshot(0, {process(1, 0)}), snapshot(1, {process(1, cpu)}), c.cpuWatts);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_DOUBLE_EQ(rows[0].watts, c.cores * c.expectedScale) << c.cores;
    }
}

TEST(HeatModel, MeasuredProcessesAreScaledToo) {
    Harness h;
    const auto rows = h.step(snapshot(0, {process(1, 0, 0)}), snapshot(2, {process(1, second, 4 * second)}), 4.0);
    // 2 W measured, 4 W of package power: scale 2.
    EXPECT_DOUBLE_EQ(rows.at(0).watts, 4);
    // Scaling changes the watts but not the mark that they came from an energy counter.
    EXPECT_TRUE(rows.at(0).processes.at(0).isMeasured);
}

// The 6 W are split by relative GPU time, 1 ms against 3 ms, so all of it is handed out even
// though the GPU was hardly busy. The GPU share is relative to the interval instead: 3 ms of 2 s
// is 0.0015.
TEST(HeatModel, GPUPowerIsDividedByGPUTime) {
    Harness h;
    const uint64_t ms = 1'000'000;
    const auto rows = h.step(snapshot(0, {process(1, 0), process(2, 0)}),
                             snapshot(2, {process(1, 0, {}, ms), process(2, 0, {}, 3 * ms)}), std::nullopt, 6.0);
    EXPECT_DOUBLE_EQ(row(rows, "app1").watts, 1.5);
    EXPECT_DOUBLE_EQ(row(rows, "app2").watts, 4.5);
    EXPECT_DOUBLE_EQ(row(rows, "app2").gpuShare, 0.0015);
    EXPECT_EQ(row(rows, "app2").cpuCores, 0);
    EXPECT_EQ(rows[0].source.key, "app2");  // hotter first
}

// A source is dropped only when its heat is below 0.005 and its watts are exactly 0. The steps
// below reach that state one condition at a time, and the model must forget the source as well as
// leave out its row.
TEST(HeatModel, IdleAndNearlyColdSourcesLeave) {
    Harness h;
    // GPU time without GPU power: 0 W, and no stored heat, so it is gone at once.
    auto rows = h.step(snapshot(0, {process(1, 0)}), snapshot(1, {process(1, 0, {}, second)}));
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(h.model.heat().empty());

    // 0.1 W for one step stores about 0.00165 W; a row of 0.001 W keeps it although the
    // heat stays below 0.005.
    h.model.defaultWattsPerCore = 1;
    rows = h.step(snapshot(0, {process(1, 0)}), snapshot(1, {process(1, second / 10)}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_LT(rows[0].heat, 0.005);
    // The counters are cumulative, so this adds 1 ms to the previous total: 0.001 cores at 1 W per
    // core.
    rows = h.step(snapshot(1, {process(1, second / 10)}), snapshot(2, {process(1, second / 10 + second / 1000)}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].watts, 0.001);
    // With no work it falls below 0.005 with watts of exactly 0 and leaves.
    rows = h.step(snapshot(2, {}), snapshot(3, {}));
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(h.model.heat().empty());
}

// With the constant raised to 1 s, the heat after one second is about 6.32 W; using 0.1 s directly
// would bring it almost to 10 W.
TEST(HeatModel, TimeConstantBelowOneAveragesOverOneSecond) {
    Harness h;
    h.model.timeConstant = 0.1;
    h.model.defaultWattsPerCore = 10;
    const auto rows = h.step(snapshot(0, {process(1, 0)}), snapshot(1, {process(1, second)}));
    EXPECT_DOUBLE_EQ(rows.at(0).heat, 10 * (1 - std::exp(-1.0)));
}

TEST(HeatModel, RowsAreRankedAndSharesSumToOne) {
    Harness h;
    // Pids 1 and 2 share a key, so their 0.5 W and 3 W add up to 3.5 W and rank above node's 3 W.
    h.sourceOf[1] = h.sourceOf[2] = HeatSource{"system:spotlight", "Spotlight Indexing", {}, true};
    h.sourceOf[3] = HeatSource{"tool:node", "node", {}, false};
    h.model.defaultWattsPerCore = 1;
    auto rows = h.step(snapshot(0, {process(1, 0), process(2, 0), process(3, 0), process(4, 0)}),
                       snapshot(1, {process(1, second / 2), process(2, 3 * second), process(3, 3 * second),
                                    process(4, second)}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].source.key, "system:spotlight");
    EXPECT_EQ(rows[1].source.key, "tool:node");
    EXPECT_EQ(rows[2].source.key, "app4");
    EXPECT_DOUBLE_EQ(rows[0].watts, 3.5);
    EXPECT_EQ(rows[0].processes.at(0).pid, 2);  // largest watts first
    EXPECT_EQ(rows[0].processes.at(1).pid, 1);
    const double shares = std::accumulate(rows.begin(), rows.end(), 0.0,
                                          [](double sum, const AppHeat& r) { return sum + r.share; });
    EXPECT_NEAR(shares, 1, 1e-12);
    EXPECT_DOUBLE_EQ(rows[0].share, 3.5 / 7.5);
}

// Both pids have the same key but different names. The row takes the source of pid 1, which is
// handled first, while the model stores that of pid 2.
TEST(HeatModel, RowKeepsItsFirstSourceWhileTheStoredSourceIsTheLast) {
    Harness h;
    h.sourceOf[1] = HeatSource{"app", "Old name", {}, false};
    h.sourceOf[2] = HeatSource{"app", "New name", {}, false};
    auto rows = h.step(snapshot(0, {process(1, 0), process(2, 0)}), snapshot(1, {process(1, second), process(2, second)}));
    EXPECT_EQ(rows.at(0).source.name, "Old name");
    EXPECT_EQ(h.calls, (std::vector<std::string>{"source 1", "name 1", "source 2", "name 2"}));
    // Without any processes the row is rebuilt from the stored heat, which brings the stored
    // source to light.
    rows = h.step(snapshot(1, {}), snapshot(2, {}));
    EXPECT_EQ(rows.at(0).source.name, "New name");
}

// Process names may hold arbitrary bytes, and the model must neither reject nor alter them. The
// model is called directly because the harness builds its names from pids.
TEST(HeatModel, NamesThatAreNotUTF8PassThrough) {
    HeatModel model(60);
    const std::string bad = "bad\xFF";
    const auto rows = model.update(
        snapshot(0, {process(1, 0)}), snapshot(1, {process(1, second)}), std::nullopt, std::nullopt,
        [&](int32_t) { return HeatSource{"tool:" + bad, bad, {}, false}; }, [&](int32_t) { return bad; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].processes.at(0).name, bad);
}
