/*
 * Checks how the settings read, write and signal their values, mostly against a real JSON file in
 * a temporary folder. Fixture tests open a store over that file, put settings on top and compare
 * either the getters or the file's exact text. Opening a second store on the same path stands for
 * a relaunch, so what it reads must have come through the file. The last two tests need no file:
 * one runs the settings without a store, the other checks the sensitivity cases themselves.
 */
#include <gtest/gtest.h>

#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane;
using Sensitivity = CalvaneSettings::Sensitivity;

namespace {

class CalvaneSettingsTest : public ::testing::Test {
protected:
    std::string file() const {
        const auto result = files::readFile(path);
        return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "<none>";
    }
    // A store over the test's file, as a fresh launch would open it.
    std::unique_ptr<UserDefaults> open() const { return std::make_unique<UserDefaults>(path); }

    // Must stay above `path`, whose initializer uses it: members are initialized in the order of
    // their declaration.
    test::TemporaryFolder folder;
    std::filesystem::path path = folder.path() / "app.calvane.Calvane.json";
};

TEST_F(CalvaneSettingsTest, FreshDomainGivesDefaultsAndWritesNothing) {
    auto defaults = open();
    CalvaneSettings settings(defaults.get());
    EXPECT_TRUE(settings.showsSpeedInMenuBar());
    EXPECT_FALSE(settings.notifiesOnSpinUp());
    EXPECT_EQ(settings.sensitivity(), Sensitivity::normal);
    // Comes after the getters on purpose: reading a default must not store it.
    EXPECT_EQ(file(), "<none>");
}

TEST_F(CalvaneSettingsTest, StoredValuesOfEachTypeReadByTheirRules) {
    struct Case {
        json::Value shows, notifies, sensitivity;
        bool expectShows, expectNotifies;
        Sensitivity expectSensitivity;
    };
    // Each row holds three stored values, then what the getters must give. The two switches follow
    // different rules: in these rows only a real false turns the speed off, so 0 and "NO" still
    // read as true, while the notifications accept 1 and "YES" as true and take "no" and 0 as
    // false. A sensitivity that matches no raw value reads as normal.
    const Case cases[] = {
        {false, true, "high", false, true, Sensitivity::high},
        {true, false, "low", true, false, Sensitivity::low},
        {0, 1, "normal", true, true, Sensitivity::normal},          // a number is no Boolean for the speed
        {"NO", "YES", "High", true, true, Sensitivity::normal},     // raw values are exact, letter case too
        {json::Value::array(), "no", "fast", true, false, Sensitivity::normal},
        {nullptr, 0, 2, true, false, Sensitivity::normal},
    };
    for (const auto& c : cases) {
        {
            // This store is gone before the next one opens, so the values are read back from the
            // file. All three keys are set in every row, so nothing is left over from the row
            // before.
            auto defaults = open();
            defaults->set(c.shows, "showsSpeedInMenuBar");
            defaults->set(c.notifies, "notifiesOnSpinUp");
            defaults->set(c.sensitivity, "sensitivity");
        }
        auto defaults = open();
        CalvaneSettings settings(defaults.get());
        EXPECT_EQ(settings.showsSpeedInMenuBar(), c.expectShows) << c.shows;
        EXPECT_EQ(settings.notifiesOnSpinUp(), c.expectNotifies) << c.notifies;
        EXPECT_EQ(settings.sensitivity(), c.expectSensitivity) << c.sensitivity;
    }
}

// A key the settings do not know (another version's, say) is kept, however deeply its value
// nests; the file is neither set aside nor stripped of it.
TEST_F(CalvaneSettingsTest, UnknownKeysWithNestedValuesAreKept) {
    // The value is 104 levels deep: 100 arrays, then two objects and two more arrays.
    const std::string nested = std::string(100, '[') + R"({"a":{"b":[[1]]}})" + std::string(100, ']');
    // Written without spaces and with sorted keys, the form the store itself writes, because the
    // check at the end compares the whole text.
    const std::string stored = R"({"newer":)" + nested + R"(,"notifiesOnSpinUp":true,"sensitivity":"low","showsSpeedInMenuBar":false})";
    std::filesystem::create_directories(path.parent_path());
    // The call's result is true when there is an error, hence ASSERT_FALSE.
    ASSERT_FALSE(files::writeAtomically(path, stored));
    auto defaults = open();
    CalvaneSettings settings(defaults.get());
    EXPECT_FALSE(settings.showsSpeedInMenuBar());
    EXPECT_TRUE(settings.notifiesOnSpinUp());
    EXPECT_EQ(settings.sensitivity(), Sensitivity::low);
    // Changing one known key makes the store write the file again; without this the unknown key
    // would survive merely because nobody touched the file.
    settings.setSensitivity(Sensitivity::high);
    EXPECT_EQ(file(), R"({"newer":)" + nested + R"(,"notifiesOnSpinUp":true,"sensitivity":"high","showsSpeedInMenuBar":false})");
}

TEST_F(CalvaneSettingsTest, EveryWriteIsStoredButOnlyChangesSignal) {
    auto defaults = open();
    CalvaneSettings settings(defaults.get());
    int shows = 0, notifies = 0, sensitivity = 0;
    QObject::connect(&settings, &CalvaneSettings::showsSpeedInMenuBarChanged, [&](bool) { ++shows; });
    QObject::connect(&settings, &CalvaneSettings::notifiesOnSpinUpChanged, [&](bool) { ++notifies; });
    QObject::connect(&settings, &CalvaneSettings::sensitivityChanged, [&] { ++sensitivity; });

    settings.setSensitivity(Sensitivity::normal);  // unchanged: stored, no signal
    EXPECT_EQ(file(), R"({"sensitivity":"normal"})");
    EXPECT_EQ(sensitivity, 0);
    // Both values equal the defaults, so they reach the file without counting as changes.
    settings.setShowsSpeedInMenuBar(true);
    settings.setNotifiesOnSpinUp(false);
    EXPECT_EQ(file(), R"({"notifiesOnSpinUp":false,"sensitivity":"normal","showsSpeedInMenuBar":true})");
    // The counters only go up, so a sum of 0 means that both are 0.
    EXPECT_EQ(shows + notifies, 0);

    settings.setShowsSpeedInMenuBar(false);
    settings.setNotifiesOnSpinUp(true);
    settings.setSensitivity(Sensitivity::low);
    // Repeats the value just set: the count below must be 1, not 2.
    settings.setSensitivity(Sensitivity::low);
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(notifies, 1);
    EXPECT_EQ(sensitivity, 1);
    EXPECT_EQ(file(), R"({"notifiesOnSpinUp":true,"sensitivity":"low","showsSpeedInMenuBar":false})");

    // The first store is still open here, so the values must already be in the file and not wait
    // for its destruction.
    auto reopened = open();
    CalvaneSettings relaunched(reopened.get());
    EXPECT_FALSE(relaunched.showsSpeedInMenuBar());
    EXPECT_TRUE(relaunched.notifiesOnSpinUp());
    EXPECT_EQ(relaunched.sensitivity(), Sensitivity::low);
}

TEST(CalvaneSettingsWithoutStore, KeepsValuesInMemory) {
    CalvaneSettings settings(nullptr);
    int changes = 0;
    QObject::connect(&settings, &CalvaneSettings::sensitivityChanged, [&] { ++changes; });
    settings.setSensitivity(Sensitivity::high);
    settings.setShowsSpeedInMenuBar(false);
    EXPECT_EQ(settings.sensitivity(), Sensitivity::high);
    EXPECT_FALSE(settings.showsSpeedInMenuBar());
    // Only the sensitivity signal is connected, so the change of the speed setting does not count.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(settings.defaults(), nullptr);
}

TEST(Sensitivity, CasesRawValuesAndRiseLevels) {
    // An assertion that stops the test, as the loop below indexes three cases.
    ASSERT_EQ(Sensitivity::allCases.size(), 3u);
    // The order matters, since it is compared with allCases by index. The more sensitive the
    // setting, the lower its rise level: 0.08 for high against 0.35 for low.
    const std::pair<std::string_view, double> expected[] = {{"high", 0.08}, {"normal", 0.15}, {"low", 0.35}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Sensitivity::allCases[i].rawValue(), expected[i].first);
        EXPECT_EQ(Sensitivity::allCases[i].riseLevel(), expected[i].second);
        EXPECT_EQ(Sensitivity::fromRawValue(expected[i].first), Sensitivity::allCases[i]);
    }
    // Raw values are matched whole: neither letter case nor a leading space is forgiven.
    for (std::string_view bad : {"", "NORMAL", " low", "medium"}) EXPECT_EQ(Sensitivity::fromRawValue(bad), std::nullopt) << bad;
}

}  // namespace
