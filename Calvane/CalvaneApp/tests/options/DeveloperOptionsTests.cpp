/*
 * Checks how a command line is turned into a developer mode and how the numbers in it are read. In
 * the first two tests the select helper completes the arguments and passes them to
 * selectDeveloperMode together with the rows that may be recognised; the first test offers the
 * full set, the second a smaller one. Results are compared as whole values, so a case fixes both
 * the chosen mode and its settings, defaults included. The last test calls the number parsers
 * directly, partly under another numeric locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "Calvane/CalvaneApp/DeveloperOptions.hpp"

using namespace calvane;

namespace {

const std::set<DeveloperRow> allRows{DeveloperRow::snapshot,       DeveloperRow::fanControl, DeveloperRow::checkSizing,
                                     DeveloperRow::checkUIRefresh, DeveloperRow::checkSleepWake,
                                     DeveloperRow::smcKeys,        DeveloperRow::dump,       DeveloperRow::soak};

// The program's path goes in front, as in argv, so a test lists options only. The arguments are
// taken by value, which leaves the caller's table unchanged by the insertion.
std::optional<DeveloperMode> select(Arguments args, const std::set<DeveloperRow>& rows = allRows) {
    args.insert(args.begin(), "/Applications/Calvane.app/Contents/MacOS/Calvane");
    return selectDeveloperMode(args, rows);
}

}  // namespace

TEST(DeveloperOptions, FirstRowInTableOrderWinsWhereverItStands) {
    struct Case {
        Arguments args;
        std::optional<DeveloperMode> expected;
    };
    // An option lacking an operand it needs is passed over: "--check-sizing --snapshot" selects
    // sizing, whereas "--snapshot --check-sizing" takes the second word as the path. Unreadable
    // settings fall back, such as "ten" iterations to 300, but a readable -7 is kept. The soak has
    // no such fallback for its duration, so "abc" selects no mode. 1e309 exceeds the range of a
    // double and arrives as infinity.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--smc-keys", "--check-sizing"}, CheckSizingMode{}},
        {{"--check-sizing", "--smc-keys"}, CheckSizingMode{}},
        {{"--dump", "--smc-keys"}, SMCKeysMode{}},
        {{"--snapshot"}, std::nullopt},
        {{"--check-sizing", "--snapshot"}, CheckSizingMode{}},
        {{"--snapshot", "--check-sizing"}, SnapshotMode{"--check-sizing"}},
        {{"--dark", "--snapshot", "out.png", "--expand", "com.apple.Safari", "--intel"},
         SnapshotMode{"out.png", true, "com.apple.Safari", true, false}},
        {{"--soak", "abc"}, std::nullopt},
        {{"--soak"}, std::nullopt},
        {{"--soak", "60", "--panel", "Closed"}, SoakMode{60, 30, true}},
        {{"--soak", "60", "--panel", "closed", "--report-every", "5"}, SoakMode{60, 5, false}},
        // A number that is not finite reaches the soak, which refuses it; an odd interval is 30 s.
        {{"--soak", "inf", "--report-every", "nan"}, SoakMode{INFINITY, 30, true}},
        {{"--soak", "1e300"}, SoakMode{1e300, 30, true}},
        {{"--check-ui-refresh", "--iterations", "ten"}, CheckUIRefreshMode{300}},
        {{"--check-ui-refresh", "--iterations", "-7"}, CheckUIRefreshMode{-7}},
        {{"--check-ui-refresh", "--iterations"}, CheckUIRefreshMode{300}},
        {{"--check-sleep-wake", "--dump"}, CheckSleepWakeMode{}},
        {{"--dump", "--seconds"}, DumpMode{12}},
        {{"--dump", "--seconds", "abc"}, DumpMode{12}},
        {{"--seconds", "+5", "--dump"}, DumpMode{5}},
        {{"--dump", "--seconds", " 60"}, DumpMode{12}},
        // Numbers that are not finite reach the dump, which refuses them.
        {{"--dump", "--seconds", "inf"}, DumpMode{INFINITY}},
        {{"--dump", "--seconds", "-inf"}, DumpMode{-INFINITY}},
        {{"--dump", "--seconds", "1e309"}, DumpMode{INFINITY}},
        {{"--dump", "--seconds", "-1"}, DumpMode{-1}},
        {{"--dump", "--seconds", "3", "--seconds", "9"}, DumpMode{3}},
        {{"--DUMP"}, std::nullopt},
        {{"--fan-control-remove", "--check-fan-control"}, FanControlModeCommand{FanControlModeCommand::check}},
        {{"--snapshot-fan-control", "f.png", "--state", "full", "--dark"},
         FanControlModeCommand{FanControlModeCommand::snapshot, "f.png", true, "full"}},
        {{"--snapshot-fan-control"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(select(c.args), c.expected) << joined;
    }
    // NaN is unequal to itself, so this case can't be compared in the table. The mode is
    // established first, because std::get throws on another alternative.
    const auto undefined = select({"--dump", "--seconds", "nan"});
    ASSERT_TRUE(undefined && std::holds_alternative<DumpMode>(*undefined));
    EXPECT_TRUE(std::isnan(std::get<DumpMode>(*undefined).seconds));
}

TEST(DeveloperOptions, UnavailableRowsAreNotRecognised) {
    const std::set<DeveloperRow> built{DeveloperRow::smcKeys, DeveloperRow::dump};
    // An unavailable row doesn't stop the search: sizing is skipped and the dump is found, with
    // its default of 12 seconds.
    EXPECT_EQ(select({"--check-sizing", "--dump"}, built), DeveloperMode{DumpMode{12}});
    EXPECT_EQ(select({"--snapshot", "x.png"}, built), std::nullopt);
    EXPECT_EQ(select({"--smc-keys", "--dump"}, built), DeveloperMode{SMCKeysMode{}});
}

TEST(DeveloperOptions, NumbersAreWholeArgumentsInCConventions) {
    setlocale(LC_NUMERIC, "de_DE.UTF-8");  // no effect on parsing even where the locale exists
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // German writes the decimal point as a comma, yet 2.5 must parse and "2,5" must not. A blank
    // on either side or a trailing unit refuses the whole argument.
    const Case cases[] = {{"+5", 5},     {"1e3", 1000},     {"2.5", 2.5},       {"0x10", 16}, {" 60", std::nullopt},
                          {"60 ", std::nullopt}, {"", std::nullopt}, {"5s", std::nullopt}, {"2,5", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parseNumber(c.text), c.expected) << c.text;
    // The locale belongs to the whole process, so it is put back for whatever runs next.
    setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(parseSignedInteger("+12"), 12);
    EXPECT_EQ(parseSignedInteger("-9223372036854775808"), INT64_MIN);
    // The largest 64-bit value ends in 807, so this is one too many and gives no value rather than
    // a clamped one; with a minus sign the same digits are exactly the minimum.
    EXPECT_EQ(parseSignedInteger("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseSignedInteger("1.0"), std::nullopt);
    EXPECT_EQ(parseSignedInteger("-"), std::nullopt);
}
