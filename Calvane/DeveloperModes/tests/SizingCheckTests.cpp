#include "Calvane/DeveloperModes/SizingCheck.hpp"

#include <gtest/gtest.h>

namespace calvane {
namespace {

TEST(SizingVerdict, TallScreenPasses) {
    const auto report = sizingVerdict(700, 420, 790, 840);
    EXPECT_EQ(report.lines, std::vector<std::string>({
                                "PASS popover height: 700 pt with 5 apps \u2192 420 pt with 1 app",
                                "PASS popover height: 700 pt collapsed \u2192 790 pt with a row expanded",
                                "PASS the panel never gets taller than this screen allows (840 pt)",
                            }));
    EXPECT_EQ(report.status, 0);
}

TEST(SizingVerdict, ShortScreenSkipsWhatItCannotShow) {
    // On 800×600 the limit is 540 and the panel sits at it with five apps and with one.
    const auto report = sizingVerdict(540, 540, 540, 540);
    EXPECT_EQ(report.lines, std::vector<std::string>({
                                "SKIP popover height: 540 pt with 5 apps \u2192 540 pt with 1 app (this screen is too "
                                "short to show it shrinking)",
                                "SKIP popover height: 540 pt collapsed \u2192 540 pt with a row expanded (this screen "
                                "is too short to show it growing)",
                                "PASS the panel never gets taller than this screen allows (540 pt)",
                            }));
    EXPECT_EQ(report.status, 0);
    // Shrinking is still shown when it fits below the limit.
    EXPECT_EQ(sizingVerdict(540, 300, 540, 540).lines[0].substr(0, 4), "PASS");
}

TEST(SizingVerdict, EachCheckFailsOnItsOwn) {
    struct Case {
        double h5, h1, hx, limit;
        std::vector<std::string> outcomes;
        int status;
    };
    const Case cases[] = {
        {700, 650, 790, 840, {"FAIL", "PASS", "PASS"}, 1},  // hardly shrinks, below the limit
        {700, 600, 790, 840, {"FAIL", "PASS", "PASS"}, 1},  // exactly 100 less is not enough
        {700, 420, 740, 840, {"PASS", "FAIL", "PASS"}, 1},  // exactly 40 more is not enough
        {800, 420, 839, 840, {"PASS", "PASS", "PASS"}, 0},  // grew a little until it reached the limit - 1
        {800, 420, 838, 840, {"PASS", "FAIL", "PASS"}, 1},
        {700, 420, 700, 840, {"PASS", "FAIL", "PASS"}, 1},
        {700, 420, 842, 840, {"PASS", "PASS", "FAIL"}, 1},  // more than a point over the limit
        {700, 420, 841, 840, {"PASS", "PASS", "PASS"}, 0},
        {843, 420, 843, 840, {"PASS", "SKIP", "FAIL"}, 1},
    };
    for (const auto& c : cases) {
        const auto report = sizingVerdict(c.h5, c.h1, c.hx, c.limit);
        ASSERT_EQ(report.lines.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(report.lines[i].substr(0, 4), c.outcomes[i]) << report.lines[i];
        EXPECT_EQ(report.status, c.status) << c.h5 << " " << c.h1 << " " << c.hx;
    }
}

}  // namespace
}  // namespace calvane
