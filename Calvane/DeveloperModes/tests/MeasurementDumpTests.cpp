/*
 * Pins the text of the measurement dump, from single figures up to the complete report, and the
 * exit status that goes with it. The small formatters are checked first with hand-picked values;
 * then a filled and an empty DumpFigures go through dumpLines and dumpStatus, which need no
 * sensors because every figure is passed in. The order of the lines is part of what is checked,
 * and the empty case relies on it by index. The last test calls runDump itself, but only with
 * durations it must refuse, so it never waits.
 */
#include <gtest/gtest.h>

#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/DeveloperModes/MeasurementDump.hpp"
#include "Calvane/DeveloperModes/RunDump.hpp"

using namespace calvane;

// The level is the speed's place between minimum and maximum: (3583 - 1350) / (5350 - 1350) is
// 55.8, shown as 56%. Two fans are named left and right, a single one just Fan, and with three the
// name is the index plus one.
TEST(MeasurementDump, FanTexts) {
    const FanReading left{0, 3583, 1350, 5350, 3583, false, {}};
    const FanReading right{1, 3867, 1350, 5750, 3867, false, {}};
    EXPECT_EQ(describeFan(left, 2), "Left 3583 rpm (min 1350, max 5350, target 3583, level 56%)");
    EXPECT_EQ(describeFan(right, 2), "Right 3867 rpm (min 1350, max 5750, target 3867, level 57%)");
    // This fan's level counts from its idle speed of 1315, not from the minimum of 1100, which
    // would give 8%. The speed itself is truncated from 1315.9.
    const FanReading desktop{0, 1315.9, 1100, 3700, 1315, true, 1315};
    EXPECT_EQ(describeFan(desktop, 1), "Fan 1315 rpm (min 1100, max 3700, target 1315, idle 1315, level 0%)");
    // A stopped fan lies below its minimum; the level is held at 0% instead of going negative.
    const FanReading third{2, 0, 1000, 4000, 0, false, {}};
    EXPECT_EQ(describeFan(third, 3), "Fan 3 0 rpm (min 1000, max 4000, target 0, level 0%)");
}

TEST(MeasurementDump, ReadingsKeysAndElapsed) {
    EXPECT_EQ(formatReading(std::nullopt, "\u00B0C"), "\u2013");
    // 48.25 is exact in binary, so the tie goes to the even digit and gives 48.2; 0.25 seconds
    // below becomes 0.2 the same way.
    EXPECT_EQ(formatReading(48.25, "\u00B0C"), "48.2\u00B0C");
    EXPECT_EQ(formatReading(3, " W"), "3.0 W");
    EXPECT_EQ(describeKeys(std::nullopt), "none");
    EXPECT_EQ(describeKeys(std::vector<std::string>{}), "none");
    // Only the first eight keys are listed and the rest are counted: 12 - 8 gives "+4".
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back("Tp0" + std::string(1, static_cast<char>('a' + i)));
    EXPECT_EQ(describeKeys(twelve), "Tp0a Tp0b Tp0c Tp0d Tp0e Tp0f Tp0g Tp0h +4");
    EXPECT_EQ(describeKeys(std::vector<std::string>{"Tp01", "Tp05"}), "Tp01 Tp05");
    EXPECT_EQ(formatElapsed(12.0004, "C"), "12.0 sec");
    EXPECT_EQ(formatElapsed(0.25, "C"), "0.2 sec");
    EXPECT_EQ(formatElapsed(0.0, "C"), "0.0 sec");
}

// The unit of seconds is the locale's abbreviation; the figure keeps its point.
TEST(MeasurementDump, ElapsedTimeInTheLocalesUnit) {
    const struct {
        const char* locale;
        const char* text;
    } rows[] = {{"C", "3.0 sec"},          {"POSIX", "3.0 sec"},         {"", "3.0 sec"},
                {"en_US.UTF-8", "3.0 sec"}, {"de_DE.UTF-8", "3.0 Sek."}, {"de_AT@euro", "3.0 Sek."},
                {"fr_FR.UTF-8", "3.0\u202Fs"},   {"ar_EG.UTF-8", "3.0 ث"}};
    for (const auto& row : rows) EXPECT_EQ(formatElapsed(3, row.locale), row.text) << row.locale;
}

TEST(MeasurementDump, ElevenLinesInOrder) {
    DumpFigures f;
    f.systemSummary = "Mac14,9, Apple M2 Pro, macOS 15.3.1; Apple silicon sensors, x86_64 slice; fans stop when cool";
    f.elapsedSeconds = 5.03;
    f.samples = 3;
    f.fans = {FanReading{0, 1500, 1200, 5000, 1500, false, {}}};
    // A missing reading becomes a dash and is not shown as zero.
    f.temperatures = {52.04, std::nullopt};
    f.cpuTemperatureKeys = std::vector<std::string>{"Tp01"};
    f.power = PowerReading{20, std::nullopt, 2.5, std::nullopt, std::nullopt};
    f.gpuReport = {"no IOAccelerator services"};
    f.energyChannelReport = {"libIOReport isn't available"};
    // One of the two processes is measured, hence "1 of 2". The attributed 4.2 W is the app's own
    // 4.25; the second process's 0.5 is not added to it.
    f.apps = {AppHeat{HeatSource{"tool:make", "make", {}, false}, 1, 0, 4.25, 3, 1,
                      {ProcessHeat{7, "make", 1, 0, 4.25, true}, ProcessHeat{8, "cc", 0.1, 0, 0.5, false}}}};
    const std::vector<std::string> expected{
        "Hardware: Mac14,9, Apple M2 Pro, macOS 15.3.1; Apple silicon sensors, x86_64 slice; fans stop when cool",
        "Sampled for 5.0 sec, 3 samples",
        "Fans: Fan 1500 rpm (min 1200, max 5000, target 1500, level 8%)",
        "Temperatures: CPU 52.0\u00B0C, GPU \u2013 (SMC keys: CPU Tp01, GPU none)",
        "Power: Mac 20.0 W, CPU \u2013, GPU 2.5 W, ANE \u2013, DRAM \u2013; GPU busy \u2013 (SMC keys: none)",
        "Power panel shows: Mac Power 20 W",
        "Per-process CPU energy: billed by the kernel for 1 of 2 busy processes (the rest are estimated from CPU "
        "time, shown with \u2248)",
        "GPU drivers: no IOAccelerator services",
        "IOReport energy groups: libIOReport isn't available",
        "Attributed to apps this interval: 4.2 W (CPU+GPU measured 2.5 W)",
        "Apps measured: 1 (names are listed in debug builds only)",
    };
    EXPECT_EQ(dumpLines(f), expected);
    EXPECT_EQ(dumpStatus(f), 0);
}

TEST(MeasurementDump, NothingMeasured) {
    DumpFigures f;
    // The line count and order hold without any readings, so the indexes match the full report
    // above: 2 fans, 5 power panel, 9 attribution.
    const auto lines = dumpLines(f);
    EXPECT_EQ(lines[2], "Fans: none found");
    EXPECT_EQ(lines[5], "Power panel shows: Mac Power not measured");
    EXPECT_EQ(lines[9], "Attributed to apps this interval: 0.0 W (CPU and GPU power not measured)");
    EXPECT_EQ(dumpStatus(f), 1);
}

// A wait past the limit is refused at once instead of being waited for.
TEST(RunDump, RefusesADurationPastTheLimitAtOnce) {
    test::guiApplication();
    // Both are finite, so it is the limit of 1e9 that refuses them and not a test for infinity.
    for (const double seconds : {1e300, 1e10}) {
        std::optional<int> status;
        ::testing::internal::CaptureStdout();
        // No event loop runs here, so the status must be set before runDump returns.
        runDump(seconds, [&](int s) { status = s; });
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Dump: the duration must be a finite number of seconds up to 1e9.\n");
        EXPECT_EQ(status, 1) << seconds;
    }
}
