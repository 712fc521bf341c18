/*
 * Checks the rules that turn raw process data into heat sources: the table of known system
 * processes, the search for an enclosing app bundle, and the parsing of a text process listing. A
 * source is chosen by process name first and by path second. A listing line passes through the CPU
 * time parser on its way to an entry, which can then convert its seconds to nanoseconds. Malformed
 * lines are skipped without affecting their neighbours.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CalvaneCore/AppBundles.hpp"
#include "CalvaneCore/ProcessListing.hpp"
#include "CalvaneCore/SystemProcesses.hpp"

using namespace calvane;

TEST(SystemProcesses, TableHoldsElevenGroupsWithDisjointProcesses) {
    const auto& groups = SystemProcesses::groups();
    ASSERT_EQ(groups.size(), 11u);
    // The order counts as well as the keys, since the checks below address groups by index.
    const char* keys[] = {"windowserver", "kernel_task", "spotlight", "photos",   "timemachine",   "icloud",
                          "updates",      "security",    "audio",     "siri",     "virtualization"};
    size_t processCount = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].key, keys[i]);
        processCount += groups[i].processes.size();
    }
    EXPECT_EQ(processCount, 41u);
    // A name listed in two groups would occupy one entry in this map but be counted twice in the
    // sum.
    EXPECT_EQ(SystemProcesses::groupByProcessName().size(), processCount);  // no name in two groups
    EXPECT_EQ(groups[6].processes.count("SoftwareUpdateNotificationManager"), 1u);
    EXPECT_EQ(groups[9].name, "Siri & Intelligence");
    EXPECT_EQ(groups[4].explanation, "Backing up your files.");
}

// A name in the table decides the source whatever the path. Otherwise a missing path or a system
// location makes it a system source, and anything else is a tool. An empty path is not a missing
// one, so it leads to a tool. Prefixes match whole directories: "/System2/" is not "/System/".
TEST(SystemProcesses, SourceByNameThenLocation) {
    struct Case {
        std::string name;
        std::optional<std::string> path;
        HeatSource expected;
    };
    const Case cases[] = {
        {"kernel_task", "/anywhere/kernel_task", {"system:kernel_task", "kernel_task", std::nullopt, true}},
        {"mdworker_shared", std::nullopt, {"system:spotlight", "Spotlight Indexing", std::nullopt, true}},
        {"photoanalysisd", "/opt/x", {"system:photos", "Photos Analysis", std::nullopt, true}},
        {"launchd", "/sbin/launchd", {"system:launchd", "launchd", std::nullopt, true}},
        {"orphan", std::nullopt, {"system:orphan", "orphan", std::nullopt, true}},
        {"x", "/usr/libexec/x", {"system:x", "x", std::nullopt, true}},
        {"x", "/usr/sbin/x", {"system:x", "x", std::nullopt, true}},
        {"x", "/usr/lib/x", {"system:x", "x", std::nullopt, true}},
        {"x", "/Library/Apple/x", {"system:x", "x", std::nullopt, true}},
        {"x", "/System/Library/x", {"system:x", "x", std::nullopt, true}},
        {"node", "/opt/homebrew/bin/node", {"tool:node", "node", std::nullopt, false}},
        {"x", "/System2/x", {"tool:x", "x", std::nullopt, false}},
        {"x", "/system/x", {"tool:x", "x", std::nullopt, false}},  // prefixes are case-sensitive
        {"x", "", {"tool:x", "x", std::nullopt, false}},
        {"Kernel_task", "/Users/a/Kernel_task", {"tool:Kernel_task", "Kernel_task", std::nullopt, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemProcesses::source(c.name, c.path), c.expected) << c.name << " " << c.path.value_or("-");
    EXPECT_EQ(SystemProcesses::source("kernel_task", std::nullopt).key, SystemProcesses::kernelTaskKey);
}

TEST(SystemProcesses, ToolsAndExplanations) {
    const HeatSource tool{"tool:node", "node", std::nullopt, false};
    const HeatSource photos{"system:photos", "Photos Analysis", std::nullopt, true};
    EXPECT_TRUE(SystemProcesses::isCommandLineTool(tool));
    EXPECT_FALSE(SystemProcesses::isCommandLineTool({"system:kernel_task", "kernel_task", std::nullopt, true}));
    EXPECT_EQ(SystemProcesses::explanation(photos),
              "Scanning your photo library for people, objects and memories. It mostly runs while the Mac is "
              "plugged in and idle.");
    // launchd is a system source but belongs to no group, so there is no text for it.
    EXPECT_FALSE(SystemProcesses::explanation({"system:launchd", "launchd", std::nullopt, true}));
    EXPECT_FALSE(SystemProcesses::explanation(tool));
    EXPECT_FALSE(SystemProcesses::explanation({"photos", "Photos", "/Applications/Photos.app", false}));
    // Only system sources are explained, and every "system:" is removed before matching.
    EXPECT_FALSE(SystemProcesses::explanation({"system:photos", "Photos Analysis", std::nullopt, false}));
    EXPECT_EQ(SystemProcesses::explanation({"audio", "a", std::nullopt, true}),
              "Plays and mixes all audio on the Mac.");
    EXPECT_EQ(SystemProcesses::explanation({"system:system:audio", "a", std::nullopt, true}),
              "Plays and mixes all audio on the Mac.");
    // Removing "system:" from the middle joins the rest into "audio", which then matches that
    // group.
    EXPECT_EQ(SystemProcesses::explanation({"audisystem:o", "a", std::nullopt, true}),
              "Plays and mixes all audio on the Mac.");
}

// The first path component ending in ".app" wins, so a helper nested in another app is credited to
// the outer one. The match is case-sensitive and must end at a slash or at the end of the path,
// which rules out "Tool.application".
TEST(AppBundles, OutermostBundle) {
    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner", "/Applications/Outer.app"},
        {"/Applications/Outer.app", "/Applications/Outer.app"},
        {"/Applications/Outer.app/", "/Applications/Outer.app"},
        {"/usr/bin/true", std::nullopt},
        {"/Apps/Tool.application/bin/x", std::nullopt},
        {"/Apps/Tool.APP/bin/x", std::nullopt},
        {".app", ".app"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppBundles::outermost(c.path), c.expected) << c.path;
}

// Fields are combined in base 60 from left to right, and a number before "-" adds days.
// "2-01:00:00" is 2 * 86400 + 3600 = 176400 s, and "1.5-0" shows that days may be fractional. Only
// digits and a single point form a number, so exponents, hex, signs and spaces are refused.
TEST(ProcessListing, CPUTimeForms) {
    struct Case {
        std::string text;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"0:01.23", 1.23},
        {"1:02:03", 3723},
        {"2-01:00:00", 2 * 86400 + 3600},
        {"12", 12},
        {"1:02.50", 62.5},
        {"1:1:1:1", 216000 + 3600 + 60 + 1},  // no limit on the number of fields
        {"0:75", 75},                          // no range check per field
        {"1::2", 62},                          // empty fields are dropped
        {":5:", 5},
        {"1.5-0", 129600},
        {".5", 0.5},
        {"5.", 5},
        {"1:0x", std::nullopt},
        {"2-", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {"-5", std::nullopt},  // the empty text before "-" is no number of days
        {"x-1", std::nullopt},
        {"1e3", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessListing::cpuSeconds(c.text), c.seconds) << '"' << c.text << '"';
    // Too many digits overflow to infinity instead of being refused, and too small a fraction
    // becomes 0. The conversion to nanoseconds therefore has to cope with infinity.
    EXPECT_EQ(ProcessListing::cpuSeconds(std::string(400, '9')), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ProcessListing::cpuSeconds("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(ProcessListing, ParsesGoodLinesAndSkipsBadOnes) {
    using Entry = ProcessListing::Entry;
    const auto entries = ProcessListing::parse("  123   0:01.23 /usr/bin/some tool\n\nbad line\n  7 1:00");
    EXPECT_EQ(entries, (std::vector<Entry>{{123, 1.23, "/usr/bin/some tool"}, {7, 60, ""}}));

    // The literals are split after some hex escapes because an escape takes in all hex digits that
    // follow, so "\x85" joined to "5" would be read as one longer escape.
    const std::string listing =
        "1 0:00 launchd\r\n"                       // CR LF is one break
        "2 0:00 a\rb\v3 0:00 c\f4 0:00 d"          // CR, VT, FF
        "\xC2\x85" "5 0:00 e\xE2\x80\xA8"          // NEL, U+2028
        "6 0:00  \t spaced  name \xE2\x80\x83\xE2\x80\xA9"  // U+2029; command trimmed of all spaces
        "2147483647 1 max\n-2147483648 1 min\n+9 1 plus\n"
        "2147483648 1 over\n-2147483649 1 under\n1x 1 letters\n- 1 sign\n\t8 1 tab\n8\t1 tab\n"
        "9 abc cmd\n10\n11 \n   \n12 5 \n";
    // Lines without a valid pid and time are missing here, including "b", "10" and "11 ". Only
    // spaces separate the fields, so the lines with tabs around the pid drop out. Pids outside
    // int32_t are skipped rather than wrapped, while "12 5 " is kept with an empty command.
    const std::vector<Entry> expected{
        {1, 0, "launchd"},
        {2, 0, "a"},
        {3, 0, "c"},
        {4, 0, "d"},
        {5, 0, "e"},
        {6, 0, "spaced  name"},
        {INT32_MAX, 1, "max"},
        {INT32_MIN, 1, "min"},
        {9, 1, "plus"},
        {12, 5, ""},
    };
    EXPECT_EQ(ProcessListing::parse(listing), expected);
    EXPECT_TRUE(ProcessListing::parse("").empty());
}

// Negative and non-finite times count as 0, since converting them to an unsigned integer would be
// undefined. Large times are capped: 2e9 s would be 2e18 ns but gives 1e18.
TEST(ProcessListing, CPUNanoseconds) {
    struct Case {
        double seconds;
        uint64_t nanoseconds;
    };
    const Case cases[] = {
        {1.5, 1'500'000'000},
        {0, 0},
        {-1, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {2e9, 1'000'000'000'000'000'000},
        {1e-10, 0},  // truncated toward zero
    };
    // The extra parentheses are needed because the preprocessor would otherwise split the braced
    // list at its commas into separate macro arguments.
    for (const auto& c : cases) EXPECT_EQ((ProcessListing::Entry{1, c.seconds, ""}.cpuNanoseconds()), c.nanoseconds);
}
