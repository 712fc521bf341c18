// The UI refresh check with a fake recogniser: which checks look at the panel's text, which at
// the menu-bar state, and how the stress loop's memory check is wired.
#include "Calvane/DeveloperModes/UIRefreshCheck.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/DeveloperModes/RefreshCheckRules.hpp"

namespace calvane {
namespace {

struct Line {
    std::string status;  // "PASS", "FAIL", or empty for any other line
    std::string text;
};

std::vector<Line> lines(const std::string& out) {
    std::vector<Line> result;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("PASS ") || line.starts_with("FAIL "))
            result.push_back({line.substr(0, 4), line.substr(5)});
        else
            result.push_back({"", line});
    }
    return result;
}

// The scenario's checks (1-based) that look at a recorded menu-bar state or a publish count.
const std::set<int> stateChecks{5, 9, 10, 11, 17, 19, 32, 34};
// The checks that only test that a phrase is absent.
const std::set<int> absenceChecks{23, 25, 28};

struct CheckRun {
    std::vector<Line> lines;
    int status = -1;
    std::vector<Line> checks() const {
        std::vector<Line> result;
        for (const auto& l : lines)
            if (!l.status.empty()) result.push_back(l);
        return result;
    }
};

CheckRun run(int64_t iterations, const RecognizedText& everyRead, std::vector<std::optional<double>> footprints = {}) {
    test::guiApplication();
    std::ostringstream out;
    UIRefreshEnvironment env;
    env.read = [everyRead](PanelRenderer&) { return everyRead; };
    std::size_t taken = 0;
    env.footprint = [&] { return taken < footprints.size() ? footprints[taken++] : std::optional(50.0); };
    env.out = &out;
    const int status = checkUIRefresh(iterations, env);
    return {lines(out.str()), status};
}

TEST(UIRefreshCheck, AnEmptyReadFailsEveryTextCheckAndSaysSo) {
    const CheckRun r = run(102, assessRead(std::nullopt, false), {10.0, 20.0, 40.0});
    const auto checks = r.checks();
    ASSERT_EQ(checks.size(), 37u);  // 35, the stress check and the memory check
    for (int i = 1; i <= 35; ++i)
        EXPECT_EQ(checks[i - 1].status, stateChecks.count(i) ? "PASS" : "FAIL") << i << " " << checks[i - 1].text;
    // Every failed text check shows why it failed.
    for (std::size_t i = 0; i + 1 < r.lines.size(); ++i) {
        if (r.lines[i].status != "FAIL" || r.lines[i].text.starts_with("closed panel") ||
            r.lines[i].text.starts_with("stress: memory"))
            continue;
        EXPECT_TRUE(r.lines[i + 1].text.ends_with("(nothing recognised)")) << r.lines[i].text;
    }
    EXPECT_EQ(checks[35].text, "stress: after 102 refreshes the panel shows the latest sample");
    // The footprints at refreshes 0, 100 and 101: the last against the second.
    const std::string memoryLine = "     memory: 20.0 MB after warm-up \u2192 40.0 MB at end (+20.0 MB)";
    const auto memory = std::find_if(r.lines.begin(), r.lines.end(), [&](const Line& l) { return l.text == memoryLine; });
    ASSERT_NE(memory, r.lines.end());
    ASSERT_EQ(memory[1].status, "FAIL");
    EXPECT_EQ(memory[1].text, "stress: memory doesn't keep growing with refreshes");
    EXPECT_EQ(memory[2].text, "     saw: +20.0 MB");
    EXPECT_EQ(r.lines.back().text, "UI refresh check: 29 failure(s).");
    EXPECT_EQ(r.status, 1);
}

TEST(UIRefreshCheck, AbsencePassesOnlyOnAReadThatCounts) {
    // The panel's header and nothing else: every phrase looked for is missing.
    const CheckRun r = run(0, assessRead(std::string_view("Calvane"), false));
    const auto checks = r.checks();
    ASSERT_EQ(checks.size(), 36u);  // no memory check after one refresh
    for (const int i : absenceChecks) EXPECT_EQ(checks[i - 1].status, "PASS") << checks[i - 1].text;
    EXPECT_EQ(checks[35].text, "stress: after 0 refreshes the panel shows the latest sample");
    EXPECT_EQ(checks[35].status, "FAIL");
    EXPECT_TRUE(r.lines.back().text.starts_with("UI refresh check: "));

    // A read without the header proves nothing absent.
    const CheckRun headless = run(0, assessRead(std::string_view("Fans are off"), false));
    for (const int i : absenceChecks) EXPECT_EQ(headless.checks()[i - 1].status, "FAIL");
}

// A count of refreshes above the bound is refused before any check runs; the bound itself is
// taken.
TEST(UIRefreshCheck, RefusesMoreRefreshesThanItsBound) {
    const std::string refusal = "UI refresh check: --iterations must be at most 100000.";
    for (const int64_t count : {int64_t(100001), int64_t(99999999999), INT64_MAX}) {
        const CheckRun r = run(count, assessRead(std::nullopt, false));
        ASSERT_EQ(r.lines.size(), 1u) << count;
        EXPECT_EQ(r.lines[0].text, refusal);
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(iterationsRefusal(mostStressIterations), std::nullopt);
    EXPECT_EQ(iterationsRefusal(INT64_MIN), std::nullopt);
}

}  // namespace
}  // namespace calvane
