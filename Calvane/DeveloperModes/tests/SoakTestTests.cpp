/*
 * Tests the soak run, which samples memory, open files and CPU on a timer, prints a row per
 * interval and ends with a verdict. VirtualSoak fills a SoakEnvironment with made-up figures and a
 * clock that jumps from deadline to deadline, so ten minutes of ticks run at once. The schedule,
 * the printed table and the handling of missing figures are checked through it, while the verdict
 * and the duration limit are called directly. The last two tests use the real clock and the real
 * open-file count.
 */
#include "Calvane/DeveloperModes/SoakTest.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/DeveloperModes/DurationLimit.hpp"
#include "Platform/Testing/QtTesting.hpp"

namespace calvane {
namespace {

// The soak's loop on virtual time: every wait ends exactly at its deadline.
struct VirtualSoak {
    // Starts away from 0, so code that mistakes clock time for elapsed time would give wrong rows.
    double now = 1000;
    // Pending callbacks by deadline, earliest first; a multimap lets two share the same deadline.
    std::multimap<double, std::function<void()>> waiting;
    std::vector<double> rowTimes;  // elapsed seconds of each row
    std::ostringstream out;
    std::optional<int> status;
    int redraws = 0;
    bool stopped = false;
    std::function<std::optional<double>(std::size_t row)> footprint = [](std::size_t) { return 50.0; };
    std::function<std::optional<int>(std::size_t row)> files = [](std::size_t) { return 12; };
    // CPU time grows evenly with virtual time, so each row and the average show the same
    // percentage.
    double cpuPerSecond = 0.01;  // 1 % of a core

    void run(SoakSettings settings) {
        const double start = now;
        SoakEnvironment env;
        env.now = [this] { return now; };
        env.waitUntil = [this](double deadline, std::function<void()> fire) { waiting.emplace(deadline, std::move(fire)); };
        env.cpu = [this, start] { return CPUTimes{(now - start) * cpuPerSecond, 0}; };
        env.footprint = [this, start] {
            // Reading the footprint is what marks a new row. It has to come before the open files
            // of that row, which use the last index in rowTimes, and must happen once per row.
            rowTimes.push_back(now - start);
            return footprint(rowTimes.size() - 1);
        };
        env.openFiles = [this] { return files(rowTimes.size() - 1); };
        env.samples = [] { return std::size_t(7); };
        env.redraw = [this] { ++redraws; };
        env.stop = [this] { stopped = true; };
        env.out = &out;
        runSoakTicks(env, settings, [this](int s) { status = s; });
        // Each callback may queue the next tick, so the loop goes on until a tick queues nothing,
        // which is how the soak ends.
        while (!waiting.empty()) {
            auto next = waiting.begin();
            now = next->first;
            // The function is moved out before the erase, which destroys the map's copy.
            auto fire = std::move(next->second);
            waiting.erase(next);
            fire();
        }
    }
};

std::vector<double> rowTimes(double duration, double every) {
    VirtualSoak soak;
    soak.run({true, duration, every});
    return soak.rowTimes;
}

TEST(SoakSchedule, RowsOnVirtualTime) {
    // Twenty rows, at 30, 60 and so on up to 600; the row at the end of the duration is not
    // printed twice.
    std::vector<double> everyHalfMinute;
    for (int t = 30; t <= 600; t += 30) everyHalfMinute.push_back(t);
    EXPECT_EQ(rowTimes(600, 30), everyHalfMinute);
    // Rows come at the first 2-s tick at or after the interval.
    EXPECT_EQ(rowTimes(16, 5), std::vector<double>({6, 12, 16}));
    // A duration of zero or less still gives one tick, and so one row, at 2 s.
    EXPECT_EQ(rowTimes(0, 30), std::vector<double>({2}));
    EXPECT_EQ(rowTimes(-5, 30), std::vector<double>({2}));
    // With an interval of zero or less a row is due at every tick.
    EXPECT_EQ(rowTimes(8, 0), std::vector<double>({2, 4, 6, 8}));
    EXPECT_EQ(rowTimes(6, -1), std::vector<double>({2, 4, 6}));
    // A NaN interval is never reached, which leaves the closing row, at the first tick not before
    // 7 s.
    EXPECT_EQ(rowTimes(7, std::numeric_limits<double>::quiet_NaN()), std::vector<double>({8}));
}

TEST(SoakSchedule, WarmUpRowWithOneTwoOrThreeRows) {
    EXPECT_EQ(warmUpRowIndex(1), 0u);
    EXPECT_EQ(warmUpRowIndex(2), 0u);
    EXPECT_EQ(warmUpRowIndex(3), 1u);
    EXPECT_EQ(warmUpRowIndex(20), 1u);
    // The warm-up figure in the summary is the first row's with two rows, the second's with three.
    for (const auto& [duration, warmUp] : {std::pair{60.0, "30.0"}, std::pair{61.0, "60.0"}}) {
        VirtualSoak soak;
        // Each row reports its own time as its footprint, so the figure in the summary tells which
        // row was picked.
        soak.footprint = [&soak](std::size_t) { return std::optional(soak.rowTimes.back()); };
        soak.run({true, duration, 30});
        EXPECT_NE(soak.out.str().find(std::string("Memory after warm-up ") + warmUp + " MB"), std::string::npos)
            << soak.out.str();
    }
}

TEST(SoakRun, PrintsItsTableAndSummaryAndStopsTheMonitor) {
    VirtualSoak soak;
    soak.run({false, 16, 4});
    EXPECT_TRUE(soak.stopped);
    EXPECT_EQ(soak.redraws, 0);  // nothing is drawn with the panel closed
    EXPECT_EQ(soak.status, 1);   // 1 % of a core fails the closed panel's limit
    const std::string text = soak.out.str();
    const std::string expected =
        ", 16 s, panel closed (sampling every 5 s)\n"
        "  time   footprint   open files   CPU (self)   CPU (ps children)   samples\n"
        "     4s     50.0 MB           12        1.00%               0.00%         7\n"
        "     8s     50.0 MB           12        1.00%               0.00%         7\n"
        "    12s     50.0 MB           12        1.00%               0.00%         7\n"
        "    16s     50.0 MB           12        1.00%               0.00%         7\n"
        "Memory after warm-up 50.0 MB \u2192 50.0 MB at end (+0.0 MB); open files 12 \u2192 12; "
        "average CPU incl. ps 1.00%\n"
        "Soak FAILED: memory, open files or CPU kept growing or ran high.\n";
    // The process id at the start of the first line varies, so the exact comparison covers the
    // text after it.
    ASSERT_GT(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
    // rfind with position 0 can match only at the very start of the text.
    EXPECT_EQ(text.rfind("Soak: pid ", 0), 0u);

    VirtualSoak open;
    open.run({true, 16, 4});
    // One redraw per tick: 16 s / 2 s = 8.
    EXPECT_EQ(open.redraws, 8);
    // The same 1 % of a core passes here, because the open panel's limit is 5 %.
    EXPECT_EQ(open.status, 0);
    EXPECT_NE(open.out.str().find("Soak passed.\n"), std::string::npos);
}

TEST(SoakRun, AFigureThatCannotBeReadShowsAQuestionMarkAndFails) {
    VirtualSoak soak;
    // The rows fall at 2, 4 and 6 s. Row 1 is the warm-up row, so the summary lacks its first
    // footprint; row 2 is the last, so it lacks the closing file count.
    soak.footprint = [](std::size_t row) { return row == 1 ? std::nullopt : std::optional(50.0); };
    soak.files = [](std::size_t row) { return row == 2 ? std::nullopt : std::optional(12); };
    soak.run({true, 6, 0});
    const std::string text = soak.out.str();
    EXPECT_NE(text.find("     4s        ? MB           12"), std::string::npos) << text;
    EXPECT_NE(text.find("     footprint could not be read\n"), std::string::npos);
    EXPECT_NE(text.find("     6s     50.0 MB            ?"), std::string::npos) << text;
    EXPECT_NE(text.find("     open files could not be counted\n"), std::string::npos);
    EXPECT_NE(text.find("Memory after warm-up ? MB \u2192 50.0 MB at end (? MB); open files 12 \u2192 ?;"),
              std::string::npos)
        << text;
    EXPECT_EQ(soak.status, 1);
}

// Each failing case breaks one limit while the other figures stay within theirs. Growth must be
// under 10 MB and under 5 files, and CPU under 5 % with the panel open or 1 % with it closed. A
// missing or NaN figure fails.
TEST(SoakVerdict, Table) {
    struct Case {
        std::optional<double> warmFootprint, endFootprint;
        std::optional<int> warmFiles, endFiles;
        double cpu;
        bool panelOpen;
        bool passes;
    };
    const Case cases[] = {
        {50, 59.9, 10, 14, 4.99, true, true},
        {50, 60.0, 10, 10, 0, true, false},   // exactly 10.0 MB fails
        {50, 50, 10, 15, 0, true, false},     // 5 more files fail
        {50, 40, 10, 6, 0, true, true},       // shrinking is fine
        {50, 50, 10, 10, 5.0, true, false},   // the CPU limit is strict
        {50, 50, 10, 10, 0.99, false, true},
        {50, 50, 10, 10, 1.0, false, false},
        {std::nullopt, 50, 10, 10, 0, true, false},
        {50, std::nullopt, 10, 10, 0, true, false},
        {50, 50, std::nullopt, 10, 0, true, false},
        {50, 50, 10, std::nullopt, 0, true, false},
        {50, 50, 10, 10, std::nan(""), true, false},
    };
    for (const auto& c : cases) {
        const auto verdict = soakVerdict({0, c.warmFootprint, c.warmFiles}, {1, c.endFootprint, c.endFiles}, c.cpu,
                                         c.panelOpen);
        EXPECT_EQ(verdict.passes, c.passes) << verdict.summary;
    }
    // The growth comes from the unrounded figures: 52.36 - 50.04 = 2.32 prints as +2.3, though the
    // rounded ends are 2.4 apart.
    EXPECT_EQ(soakVerdict({60, 50.04, 10}, {600, 52.36, 12}, 2.345, true).summary,
              "Memory after warm-up 50.0 MB \u2192 52.4 MB at end (+2.3 MB); open files 10 \u2192 12; "
              "average CPU incl. ps 2.35%");
}

TEST(SoakDuration, RefusesWhatCannotBeShownInWholeSecondsNamingTheLimit) {
    for (const char* mode : {"Soak", "Dump"}) {
        const std::string refusal = std::string(mode) + ": the duration must be a finite number of seconds up to 1e9.";
        for (const double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(), 1e9 + 1, 1e10, 1e300})
            EXPECT_EQ(durationRefusal(mode, bad), refusal) << bad;
        // Negative durations are accepted as long as they are finite, and the limit 1e9 itself is
        // allowed.
        for (const double good : {0.0, -5.0, 16.0, 600.5, 1e9})
            EXPECT_EQ(durationRefusal(mode, good), std::nullopt) << good;
    }
    EXPECT_EQ(soakFirstLine(42, 600.9, true), "Soak: pid 42, 600 s, panel open and redrawn (sampling every 2 s)");
    // Seconds are cut towards zero, so -0.5 shows as 0 and 600.9 as 600.
    EXPECT_EQ(soakFirstLine(42, -0.5, false), "Soak: pid 42, 0 s, panel closed (sampling every 5 s)");
    EXPECT_EQ(soakFirstLine(42, -1e300, false).substr(0, 16), "Soak: pid 42, -1");
}

}  // namespace
}  // namespace calvane

namespace calvane {
namespace {

TEST(SoakRun, TicksOnTheContinuousClock) {
    test::guiApplication();
    std::ostringstream out;
    SoakEnvironment env;
    useContinuousClock(env);
    env.samples = [] { return std::size_t(0); };
    env.out = &out;
    const double start = env.now();
    std::optional<int> status;
    // Returns before the soak is over; the status arrives later through the callback while
    // waitUntil waits. Its value is not checked, since it depends on the real figures of this
    // process.
    runSoakTicks(env, {false, 0, 30}, [&status](int s) { status = s; });
    ASSERT_TRUE(test::waitUntil([&] { return status.has_value(); }, 10'000)) << out.str();
    EXPECT_GE(env.now() - start, 2.0);
    EXPECT_NE(out.str().find("\n     2s "), std::string::npos) << out.str();
}

}  // namespace
}  // namespace calvane

namespace calvane {

// The sampler keeps each process's record open from one sample to the next; those come and
// go with the machine's processes and are no leak of the application's.
TEST(SoakEnvironment, OpenFilesLeaveOutTheProcessRecordsTheSamplerKeeps) {
    const auto before = SoakEnvironment{}.openFiles();
    ASSERT_TRUE(before);
    proc::RecordFiles records(proc::ProcFS("/proc"));
    proc::RUsageInfo info;
    ASSERT_TRUE(records.read(::getpid(), info));
    // Shows that a record really is held open; without it the equal counts below would prove
    // nothing.
    ASSERT_EQ(records.keptCount(), 1u);
    EXPECT_EQ(SoakEnvironment{}.openFiles(), before);
}

}  // namespace calvane
