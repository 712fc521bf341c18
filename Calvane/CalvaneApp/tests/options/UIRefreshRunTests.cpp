// Runs the built application's --check-ui-refresh on the offscreen platform's bundled screen.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Calvane/CalvaneApp/tests/options/AppRun.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

#if defined(CALVANE_APP_PROGRAM)

namespace calvane {
namespace {

// The scenario's labels in order; the speed shown by checks 7 and 14 follows the locale.
const std::vector<std::string> labels = {
    "shows Measuring\u2026 before the first sample",
    "still Measuring\u2026 after a sample with no interval",
    "idle: headline says the fans are off",
    "idle: app list is empty",
    "idle: menu bar shows a still fan and no speed",
    "spin-up: headline names Xcode",
    "spin-up: shows 3*600 RPM",
    "spin-up: the spin-up is listed",
    "spin-up: menu bar shows 3.6k and a spinning fan",
    "closed panel: no republishing (costs nothing)",
    "closed panel: menu bar still follows the fans",
    "closed panel: content is left as it was",
    "reopened: headline catches up to Chrome",
    "reopened: shows 4*100 RPM",
    "ended: headline returns to fans off",
    "ended: one spin-up recorded",
    "ended: menu bar back to a still fan",
    "kernel_task: headline blames Xcode instead",
    "speed hidden: no title, still spinning, VoiceOver still hears the speed",
    "no fans: explains there are none",
    "no fans: still names the hottest app",
    "sensors unavailable: says so instead of 'no fans'",
    "sensors unavailable: doesn't claim the Mac has no fans",
    "Intel idle: fans at their minimum are idle, not off or running",
    "Intel idle: doesn't call the fans off or running",
    "Intel idle: shows the idle speed",
    "Intel without whole-Mac power: shows the CPU's, labelled so",
    "Intel: missing readings aren't shown as 0",
    "Intel spin-up: names the app once the fans rise above idle",
    "Intel with no power sensor: no made-up 0 W",
    "desktop idle: a fan resting above its minimum is idle",
    "desktop idle: menu bar shows no speed",
    "desktop spin-up: names the app",
    "desktop spin-up: menu bar shows the speed",
    "command-line tool: no Quit button",
};

// `label` matches `pattern`, where a '*' in the pattern stands for one digit-grouping sign or none.
bool matches(const std::string& label, const std::string& pattern) {
    // The pattern is cut at its star and the two halves are tested as prefix and suffix. With
    // "shows 3*600 RPM", both "shows 3600 RPM" and "shows 3,600 RPM" match.
    const auto star = pattern.find('*');
    if (star == std::string::npos) return label == pattern;
    const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    // The allowance of 3 counts bytes, since a grouping sign such as the narrow no-break space
    // takes three in UTF-8. Without this limit, any text between the halves would match.
    return label.starts_with(head) && label.ends_with(tail) && label.size() <= head.size() + tail.size() + 3;
}

// A final newline adds no empty last line, and empty text gives an empty vector, so the line
// counts asserted below are exact.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// The memory-judging runs keep the recogniser to one thread and ASan from holding freed memory.
// `screens`, when given, is the offscreen platform's list of screens in its configuration.
test::AppRunWithErrors runCheck(const std::string& arguments, const std::string& screens = "") {
    // The folder must outlive the command, which uses it as its working directory and keeps the
    // screen list and the captured standard error in it.
    const test::TemporaryFolder folder;
    std::string platform;
    if (!screens.empty()) {
        const auto config = (folder.path() / "screens.json").string();
        // The stream is a temporary, so the file is closed, and its content written, at the end of
        // this statement, before the program starts and reads it.
        std::ofstream(config) << R"({"screens": )" << screens << "}";
        platform = "QT_QPA_PLATFORM=offscreen:configfile=" + config + " ";
    }
    // The shell splits `arguments`, so "--iterations 1" arrives as two words. An inherited
    // QT_QPA_PLATFORM is removed first, so the variable is set only when `screens` was given. The
    // ASAN_OPTIONS expansion keeps options already set and adds the colon only after them.
    return test::runCommandKeepingErrors(
        "cd '" + folder.path().string() +
            "' && env -u QT_QPA_PLATFORM " + platform + "OMP_THREAD_LIMIT=1 "
            "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\" '" CALVANE_APP_PROGRAM
            "' --check-ui-refresh " +
            arguments,
        (folder.path() / "stderr.txt").string());
}

// The scenario's 35 lines in order, each PASS when `allPass`; answers the lines after them.
std::vector<std::string> expectScenario(const std::vector<std::string>& out, bool allPass) {
    // Strictly greater, because the stress result and the closing line must still follow the
    // scenario. The expectation doesn't stop the function, so the loop checks the bounds itself.
    EXPECT_GT(out.size(), labels.size());
    std::size_t at = 0;
    for (const auto& label : labels) {
        if (at >= out.size()) return {};
        const std::string& line = out[at++];
        EXPECT_TRUE(allPass ? line.starts_with("PASS ") : line.starts_with("PASS ") || line.starts_with("FAIL "))
            << line;
        // "PASS " and "FAIL " are both five characters, so the label starts at 5 whichever way the
        // check went.
        EXPECT_TRUE(matches(line.substr(5), label)) << line << " for " << label;
        while (at < out.size() && out[at].starts_with("     saw: ")) ++at;
    }
    // `at` never passes the end of `out`, so with nothing left the range is empty.
    return {out.begin() + std::ptrdiff_t(at), out.end()};
}

TEST(UIRefreshRun, EveryCheckPassesOnTheBundledScreen) {
    const auto run = runCheck("");
    const auto rest = expectScenario(lines(run.out), true);
    // The size is asserted, not just expected, because the lines below index `rest` up to 3.
    ASSERT_EQ(rest.size(), 4u) << run.out;
    EXPECT_EQ(rest[0], "PASS stress: after 300 refreshes the panel shows the latest sample");
    EXPECT_TRUE(rest[1].starts_with("     memory: ")) << rest[1];
    // Only the wording is compared, as the measured figures differ from run to run.
    EXPECT_NE(rest[1].find(" MB after warm-up \u2192 "), std::string::npos) << rest[1];
    EXPECT_EQ(rest[2], "PASS stress: memory doesn't keep growing with refreshes");
    EXPECT_EQ(rest[3], "UI refresh check passed.");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// Rows made after the panel was first built show there too.
TEST(UIRefreshRun, EveryCheckPassesWithoutAScreen) {
    // An empty JSON list gives the offscreen platform no screens at all. With a single refresh two
    // lines remain after the scenario, without the memory pair that the default run prints.
    const auto run = runCheck("--iterations 1", "[]");
    const auto rest = expectScenario(lines(run.out), true);
    ASSERT_EQ(rest.size(), 2u) << run.out;
    EXPECT_EQ(rest[1], "UI refresh check passed.");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// The whole output is compared, which also shows that the refusal comes before any scenario line
// is printed.
TEST(UIRefreshRun, RefusesMoreRefreshesThanItsBound) {
    const auto run = runCheck("--iterations 99999999999");
    EXPECT_EQ(run.out, "UI refresh check: --iterations must be at most 100000.\n");
    EXPECT_EQ(run.status, 1);
}

TEST(UIRefreshRun, NoRefreshesStillRunOneAndJudgeNoMemory) {
    // Scenario results may be PASS or FAIL here. What the test holds fixed is that the last line
    // and the exit status agree with them.
    const auto run = runCheck("--iterations 0");
    const auto rest = expectScenario(lines(run.out), false);
    ASSERT_GE(rest.size(), 2u) << run.out;
    EXPECT_TRUE(rest[0].ends_with(" stress: after 0 refreshes the panel shows the latest sample")) << rest[0];
    EXPECT_EQ(run.out.find("memory"), std::string::npos) << run.out;
    // The very first line has no newline before it, so it needs its own test.
    const bool failed = run.out.find("\nFAIL ") != std::string::npos || run.out.starts_with("FAIL ");
    // After a failure the last line is compared with itself, which leaves its wording open;
    // otherwise it must be the success sentence.
    EXPECT_EQ(rest.back(), failed ? rest.back() : "UI refresh check passed.");
    EXPECT_EQ(run.status, failed ? 1 : 0);
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace calvane

#endif
