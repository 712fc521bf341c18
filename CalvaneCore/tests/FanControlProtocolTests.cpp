/*
 * Pins down what the fan control protocol shows to the outside: its identity constants, the
 * sentences for refusals and reverts, the raw names of the enumerated values and the way a status
 * is put together. Tables written out as literals are compared with the declared cases in order,
 * so a renamed, reordered or reworded case fails here. The builder tests go on to the wire format,
 * as a status must encode and decode to an equal value even when it was made from non-finite
 * numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "CalvaneCore/FanControlWire.hpp"
#include "CalvaneCore/tests/NonFinite.hpp"

using namespace calvane;

namespace {
}  // namespace

TEST(FanControlIdentity, ConstantsAndRequirementTexts) {
    // Spelled out as literals instead of being derived from one another, so an accidental change
    // to one constant can't carry its expectation along. The label is the app's identifier with a
    // suffix, and the property list's name is the label with its extension.
    EXPECT_EQ(FanControlIdentity::label, "app.calvane.Calvane.FanHelper");
    EXPECT_EQ(FanControlIdentity::plistName, "app.calvane.Calvane.FanHelper.plist");
    EXPECT_EQ(FanControlIdentity::appIdentifier, "app.calvane.Calvane");
    EXPECT_EQ(FanControlIdentity::teamID, "QK3T8R5VXN");
    EXPECT_EQ(FanControlIdentity::protocolVersion, 1);
    EXPECT_EQ(FanControlIdentity::appRequirement(),
              R"(identifier "app.calvane.Calvane" and anchor apple generic and certificate leaf[subject.OU] = "QK3T8R5VXN")");
    EXPECT_EQ(FanControlIdentity::helperRequirement(),
              R"(identifier "app.calvane.Calvane.FanHelper" and anchor apple generic and certificate leaf[subject.OU] = "QK3T8R5VXN")");
    // 12 characters, the identifier, 63 characters, the team, one quotation mark.
    EXPECT_EQ(FanControlIdentity::requirement("x").size(), 12u + 1 + 63 + 10 + 1);
}

TEST(FanControlTexts, RefusalExplanations) {
    const std::pair<FanControlRefusal, const char*> table[] = {
        {FanControlRefusal::unsupported, "This Mac doesn't let apps set its fan speeds."},
        {FanControlRefusal::noFans, "This Mac has no fans to control."},
        {FanControlRefusal::implausibleLimits,
         "Calvane couldn't read this Mac's fan speed range, so it leaves the fans to macOS."},
        {FanControlRefusal::invalidRequest, "That fan setting isn't valid."},
        {FanControlRefusal::noTemperature, "Calvane can't read the chip's temperature, so it leaves the fans to macOS."},
        {FanControlRefusal::tooHot,
         "The Mac is too hot to slow the fans right now. macOS keeps control until it cools down."},
        {FanControlRefusal::hardwareRejected, "The Mac didn't accept the fan setting, so macOS keeps control."},
    };
    // This has to be an ASSERT: the loop below uses the table's index on allCases, which would be
    // read past its end if it were shorter. The rows must stand in the order of allCases.
    ASSERT_EQ(std::size(table), FanControlRefusal::allCases.size());
    for (std::size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(FanControlRefusal::allCases[i], table[i].first);
        EXPECT_EQ(table[i].first.explanation(), table[i].second);
    }
}

TEST(FanControlTexts, RevertExplanations) {
    // Three texts serve more than one row: sleep and wake share one, the helper's start and stop
    // share another, and the last one replaces any temperature that can't be shown as a number.
    const std::string sleep = "Back on automatic: the Mac went to sleep.";
    const std::string restarted = "Back on automatic: the fan helper restarted.";
    const std::string limit = "Back on automatic: the chip reached its limit.";
    // An empty text means that there is nothing to explain, as for a change the user asked for.
    // The thermal rows fix the rounding, halves away from zero: 94.5 gives 95 and -2.5 gives -3,
    // while -0.4 gives 0 without a minus sign. 9223372036854775808 is one more than a signed
    // 64-bit integer holds, so it gets the general text; its negative just fits.
    const struct {
        RevertReason reason;
        std::optional<double> temperature;
        std::optional<std::string> text;
    } table[] = {
        {RevertReason::requested, std::nullopt, std::nullopt},
        {RevertReason::clientDisconnected, std::nullopt, "Back on automatic: Calvane quit while it held the fans."},
        {RevertReason::watchdog, std::nullopt, "Back on automatic: Calvane stopped responding."},
        {RevertReason::sleep, std::nullopt, sleep},
        {RevertReason::wake, std::nullopt, sleep},
        {RevertReason::helperStarted, std::nullopt, restarted},
        {RevertReason::helperStopping, std::nullopt, restarted},
        {RevertReason::uninstalled, std::nullopt, "Back on automatic: Calvane was moved or removed."},
        {RevertReason::temperatureUnavailable, std::nullopt, "Back on automatic: Calvane lost the chip's temperature."},
        {RevertReason::fanNotResponding, std::nullopt, "Back on automatic: a fan didn't respond."},
        {RevertReason::writeFailed, std::nullopt, "Back on automatic: the Mac didn't accept a fan setting."},
        {RevertReason::thermal, 96.5, "Back on automatic: the chip reached 97\u00B0."},
        {RevertReason::thermal, 94.5, "Back on automatic: the chip reached 95\u00B0."},
        {RevertReason::thermal, 96.4, "Back on automatic: the chip reached 96\u00B0."},
        {RevertReason::thermal, -0.4, "Back on automatic: the chip reached 0\u00B0."},
        {RevertReason::thermal, -2.5, "Back on automatic: the chip reached -3\u00B0."},
        {RevertReason::thermal, 12345.0, "Back on automatic: the chip reached 12345\u00B0."},
        {RevertReason::thermal, std::nullopt, limit},
        {RevertReason::thermal, notANumber, limit},
        {RevertReason::thermal, infinity, limit},
        {RevertReason::thermal, 9.3e18, limit},
        {RevertReason::thermal, 9223372036854775808.0, limit},
        {RevertReason::thermal, -9223372036854775808.0, "Back on automatic: the chip reached -9223372036854775808\u00B0."},
    };
    // Collects each reason once, however many rows it has, so the final count shows that no reason
    // is missing from the table.
    std::set<RevertReason> covered;
    for (const auto& row : table) {
        covered.insert(row.reason);
        // The parentheses around the whole expression keep the commas inside the braces from being
        // taken as separate macro arguments.
        EXPECT_EQ((FanControlRevert{row.reason, Date{0}, row.temperature}.explanation()), row.text)
            << row.reason.rawValue() << " " << row.temperature.value_or(-1);
    }
    EXPECT_EQ(covered.size(), RevertReason::allCases.size());
}

TEST(FanControlTexts, RawValuesAreCaseNamesInOrder) {
    // The raw values travel as text in the encoded records, so a renamed case would change what
    // the other side reads. Each name is checked in both directions, from case to text and back.
    const char* refusals[] = {"unsupported",   "noFans", "implausibleLimits", "invalidRequest",
                              "noTemperature", "tooHot", "hardwareRejected"};
    const char* events[] = {"clientDisconnected", "sleep", "wake", "helperStarted", "helperStopping", "uninstalled"};
    const char* reasons[] = {"requested",   "clientDisconnected", "watchdog",         "sleep",
                             "wake",        "helperStarted",      "helperStopping",   "uninstalled",
                             "thermal",     "temperatureUnavailable", "fanNotResponding", "writeFailed"};
    for (std::size_t i = 0; i < std::size(refusals); ++i) {
        EXPECT_EQ(FanControlRefusal::allCases[i].rawValue(), refusals[i]);
        EXPECT_EQ(FanControlRefusal::fromRawValue(refusals[i]), FanControlRefusal::allCases[i]);
    }
    for (std::size_t i = 0; i < std::size(events); ++i) {
        EXPECT_EQ(FanControlEvent::allCases[i].rawValue(), events[i]);
        EXPECT_EQ(FanControlEvent::fromRawValue(events[i]), FanControlEvent::allCases[i]);
        // Every event has the revert reason of the same name.
        EXPECT_EQ(RevertReason::of(FanControlEvent::allCases[i]).rawValue(), events[i]);
    }
    for (std::size_t i = 0; i < std::size(reasons); ++i) {
        EXPECT_EQ(RevertReason::allCases[i].rawValue(), reasons[i]);
        EXPECT_EQ(RevertReason::fromRawValue(reasons[i]), RevertReason::allCases[i]);
    }
    using namespace std::string_view_literals;
    // Names match only as a whole and with their exact case. The sv suffix keeps the NUL as part
    // of "thermal\0", which makes it eight characters long; a plain C string would end before it
    // and match the real name.
    for (const auto unknown : {""sv, "Sleep"sv, "tooHot "sv, "thermal\0"sv, "TooHot"sv}) {
        EXPECT_FALSE(FanControlEvent::fromRawValue(unknown));
        EXPECT_FALSE(RevertReason::fromRawValue(unknown));
        EXPECT_FALSE(FanControlRefusal::fromRawValue(unknown));
    }
}

TEST(FanControlRecords, ModeEqualityAndManual) {
    // The two maps are filled in opposite order, so equality has to depend on the entries and not
    // on how they were inserted.
    FanSpeeds a;
    a[1] = 3000;
    a[0] = 2400;
    FanSpeeds b;
    b[0] = 2400;
    b[1] = 3000;
    EXPECT_EQ(FanControlMode::makeCustom(a), FanControlMode::makeCustom(b));
    EXPECT_NE(FanControlMode::makeCustom(a), FanControlMode::makeCustom(FanSpeeds{{0, 2400}}));
    // An empty custom map is still a manual mode of its own. It is refused later, when targets are
    // worked out for real fans, not when the mode is made.
    EXPECT_NE(FanControlMode::makeCustom({}), FanControlMode(FanControlMode::fullSpeed));
    EXPECT_TRUE(FanControlMode::makeCustom({}).isManual());
    EXPECT_TRUE(FanControlMode(FanControlMode::fullSpeed).isManual());
    EXPECT_FALSE(FanControlMode().isManual());
    // The reason is part of the value, so two unsupported results are equal only when their texts
    // are.
    EXPECT_EQ(FanControlSupport::makeUnsupported("x"), FanControlSupport::makeUnsupported("x"));
    EXPECT_NE(FanControlSupport::makeUnsupported("x"), FanControlSupport::makeUnsupported("y"));
    EXPECT_NE(FanControlSupport::makeUnsupported(""), FanControlSupport(FanControlSupport::supported));

    const FanControlStatus::Fan fan{3, 1200, 4800, 4790, std::nullopt};
    EXPECT_EQ(fan.id(), 3);
    // Only the index and the two limits carry over; the current speed of 4790 plays no part in
    // them.
    EXPECT_EQ(fan.limits(), (FanLimits{3, 1200, 4800}));
}

TEST(FanControlStatusBuilder, FansFromLimitsAndSessionOnlyWhileManual) {
    // The limits are listed with fan 1 first to show that the status keeps their order instead of
    // sorting by index. They also decide which fans appear: the speed given for index 5 is dropped
    // because no limits name it.
    const std::vector<FanLimits> limits = {{1, 1200, 4800}, {0, 1300, 5000}};
    const auto status = FanControlStatus::make(FanControlSupport::supported, FanControlMode::fullSpeed, 7, limits,
                                               {{0, 1400}, {5, 9}}, {{1, 4800}}, 71.5, 95, std::nullopt, std::nullopt);
    EXPECT_EQ(status.protocolVersion, 1);
    EXPECT_EQ(status.session, 7u);
    ASSERT_EQ(status.fans.size(), 2u);
    // No speed was read for fan 1 and no target is held for fan 0, so those fields stay absent. A
    // 0 there would look like a fan standing still.
    EXPECT_EQ(status.fans[0], (FanControlStatus::Fan{1, 1200, 4800, std::nullopt, 4800}));
    EXPECT_EQ(status.fans[1], (FanControlStatus::Fan{0, 1300, 5000, 1400, std::nullopt}));

    const auto automatic = FanControlStatus::make(FanControlSupport::supported, FanControlMode::automatic, 7, limits,
                                                  {}, {}, std::nullopt, 95, std::nullopt, FanControlRefusal::tooHot);
    // The same session number 7 is passed in, but on automatic the status reports 0, so a client
    // can't take an old number for a running hold.
    EXPECT_EQ(automatic.session, 0u);
    EXPECT_EQ(automatic.refusal, FanControlRefusal::tooHot);
}

TEST(FanControlStatusBuilder, NeverHoldsANonFiniteNumber) {
    // Every number that can be non-finite is given as NaN or an infinity here, since one such
    // value left in the status would make its encoding come out empty.
    const auto status = FanControlStatus::make(
        FanControlSupport::supported, FanControlMode::makeCustom(FanSpeeds{{0, notANumber}}), 1, {{0, notANumber, infinity}}, {{0, -infinity}},
        {{0, notANumber}}, notANumber, infinity, FanControlRevert{RevertReason::thermal, Date{notANumber}, infinity}, std::nullopt);
    // Required numbers fall back to 0 and optional ones become absent. The same split applies
    // below to the thermal limit, the custom target, the date and the temperature of the last
    // revert.
    EXPECT_EQ(status.fans[0], (FanControlStatus::Fan{0, 0, 0, std::nullopt, std::nullopt}));
    EXPECT_FALSE(status.dieTemperature);
    EXPECT_EQ(status.thermalLimit, 0);
    EXPECT_EQ(status.mode, FanControlMode::makeCustom(FanSpeeds{{0, 0}}));
    EXPECT_EQ(status.lastRevert, (FanControlRevert{RevertReason::thermal, Date{0}, std::nullopt}));
    // The round trip also proves that no NaN is left, because NaN is unequal to itself and would
    // make the last comparison fail.
    const auto bytes = FanControlWire::encode(status);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(FanControlWire::decode<FanControlStatus>(bytes), status);
}
