#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>

#include "Platform/Defaults/UserDefaults.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Testing/PlantedFIFO.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane;
namespace fs = std::filesystem;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    static UserDefaults::Options options() {
        return {[] { return 1700000000.5; }};
    }
    std::vector<std::string> logged() const {
        std::vector<std::string> out;
        for (const auto& entry : capture.entries()) {
            EXPECT_EQ(entry.subsystem, "app.calvane");
            EXPECT_EQ(entry.category, "defaults");
            EXPECT_EQ(entry.level, LogLevel::error);
            out.push_back(entry.message);
        }
        return out;
    }
    std::string contents(const fs::path& p) const {
        const auto result = files::readFile(p);
        return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "<unreadable>";
    }
    void writePlain(const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    test::TemporaryFolder temporary;
    const fs::path& folder = temporary.path();
    const fs::path path = folder / "config" / "app.calvane.Calvane.json";
    LogCapture capture;
};

TEST_F(UserDefaultsTest, ValuesKeepTheirTypesAcrossReopening) {
    {
        UserDefaults defaults(path, options());
        EXPECT_FALSE(fs::exists(path));  // nothing written before a change
        defaults.set(false, "flag");
        defaults.set(3, "count");
        defaults.set(2.0, "ratio");
        defaults.set("normal", "sensitivity");
        defaults.set(json::Value::array({1, "two"}), "list");
        defaults.set(json::Value{{"0", 1200.5}, {"1", 1800}}, "fanControl.customRPM");
    }
    EXPECT_EQ(contents(path),
              R"({"count":3,"fanControl.customRPM":{"0":1200.5,"1":1800},"flag":false,"list":[1,"two"],"ratio":2.0,)"
              R"("sensitivity":"normal"})");
    UserDefaults reopened(path, options());
    EXPECT_TRUE(reopened.objectForKey("flag")->is_boolean());
    EXPECT_TRUE(reopened.objectForKey("count")->is_number_integer());
    EXPECT_TRUE(reopened.objectForKey("ratio")->is_number_float());
    EXPECT_EQ(reopened.stringForKey("sensitivity"), "normal");
    EXPECT_EQ(reopened.objectForKey("list"), json::Value::array({1, "two"}));
    EXPECT_EQ(reopened.dictionaryForKey("fanControl.customRPM"), (json::Value{{"0", 1200.5}, {"1", 1800}}));
    EXPECT_TRUE(logged().empty());
}

TEST(UserDefaultsReadings, TypedReadingsOfEachKindOfValue) {
    struct Case {
        json::Value stored;
        bool asBool;
        int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    const Case cases[] = {
        {true, true, 1, 1, "1"},
        {false, false, 0, 0, "0"},
        {0, false, 0, 0, "0"},
        {-7, true, -7, -7, "-7"},
        {2.75, true, 2, 2.75, "2.75"},
        {-2.75, true, -2, -2.75, "-2.75"},
        {1e300, true, std::numeric_limits<int64_t>::max(), 1e300, "1e+300"},
        {"YES", true, 0, 0, "YES"},
        {"true", true, 0, 0, "true"},
        {"  +0042.5xyz", true, 42, 42.5, "  +0042.5xyz"},
        {"-3", true, -3, -3, "-3"},
        {"000", false, 0, 0, "000"},
        {"no", false, 0, 0, "no"},
        {"false", false, 0, 0, "false"},
        {"1e999", true, 1, 0, "1e999"},
        {"", false, 0, 0, ""},
        {"99999999999999999999", true, std::numeric_limits<int64_t>::max(), 1e20, "99999999999999999999"},
        {json::Value::array({1}), false, 0, 0, std::nullopt},
        {json::Value::object(), false, 0, 0, std::nullopt},
    };
    UserDefaults defaults;
    for (const auto& c : cases) {
        ASSERT_TRUE(defaults.set(c.stored, "k"));
        EXPECT_EQ(defaults.boolForKey("k"), c.asBool) << c.stored;
        EXPECT_EQ(defaults.integerForKey("k"), c.asInteger) << c.stored;
        EXPECT_EQ(defaults.doubleForKey("k"), c.asDouble) << c.stored;
        EXPECT_EQ(defaults.stringForKey("k"), c.asString) << c.stored;
        EXPECT_EQ(defaults.dictionaryForKey("k").has_value(), c.stored.is_object()) << c.stored;
    }
    defaults.removeObjectForKey("k");
    EXPECT_EQ(defaults.objectForKey("k"), std::nullopt);
    EXPECT_FALSE(defaults.boolForKey("k"));
    EXPECT_EQ(defaults.integerForKey("k"), 0);
    EXPECT_EQ(defaults.doubleForKey("k"), 0);
    EXPECT_EQ(defaults.stringForKey("k"), std::nullopt);
    EXPECT_FALSE(defaults.isPersistent());
}

TEST_F(UserDefaultsTest, EveryChangeIsSavedAndRefusedValuesChangeNothing) {
    UserDefaults defaults(path, options());
    defaults.set(true, "a");
    EXPECT_EQ(contents(path), R"({"a":true})");
    defaults.set(true, "a");  // the same value is written again
    fs::remove(path);
    defaults.set(true, "a");
    EXPECT_EQ(contents(path), R"({"a":true})");

    EXPECT_FALSE(defaults.set(std::nan(""), "b"));
    EXPECT_FALSE(defaults.set(json::Value{{"x", std::numeric_limits<double>::infinity()}}, "b"));
    EXPECT_EQ(defaults.objectForKey("b"), std::nullopt);

    defaults.set(nullptr, "a");  // null removes
    EXPECT_EQ(contents(path), "{}");
    EXPECT_EQ(fs::directory_iterator(path.parent_path())->path(), path);  // no temporary files left
    EXPECT_TRUE(logged().empty());
}

TEST_F(UserDefaultsTest, DamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
    const std::string damaged[] = {"not json", "[1,2]", "{\"a\":1,\"a\":2}", ""};
    for (const auto& text : damaged) {
        fs::remove_all(path.parent_path());
        capture.clear();
        writePlain(text);
        UserDefaults defaults(path, options());
        EXPECT_EQ(defaults.objectForKey("a"), std::nullopt) << text;
        const fs::path aside = path.parent_path() / "app.calvane.Calvane.unreadable-1700000000.json";
        EXPECT_EQ(contents(aside), text);
        ASSERT_EQ(logged().size(), 1u) << text;
        EXPECT_NE(logged()[0].find("moved to app.calvane.Calvane.unreadable-1700000000.json"), std::string::npos);
        defaults.set(1, "b");  // a fresh file at the old name
        EXPECT_EQ(contents(path), R"({"b":1})");
        EXPECT_EQ(contents(aside), text);
    }
}

TEST_F(UserDefaultsTest, UnreadableFileIsLeftAloneAndNeverOverwritten) {
    fs::create_directories(path);  // a folder where the file should be cannot be read
    UserDefaults defaults(path, options());
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_NE(logged()[0].find("will not be saved"), std::string::npos);
    EXPECT_FALSE(fs::exists(path.parent_path() / "app.calvane.Calvane.unreadable-1700000000.json"));
    EXPECT_FALSE(defaults.isPersistent());
    defaults.set(true, "a");
    EXPECT_TRUE(defaults.boolForKey("a"));  // kept in memory
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(UserDefaultsTest, AFIFOInPlaceOfTheFileIsLeftAloneAtOnce) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(test::plantFIFO(path));
    std::unique_ptr<UserDefaults> defaults;
    EXPECT_TRUE(test::returnsPromptlyBesideFIFO(path, [&] { defaults = std::make_unique<UserDefaults>(path, options()); }));
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_NE(logged()[0].find("will not be saved"), std::string::npos);
    defaults->set(true, "a");
    EXPECT_TRUE(defaults->boolForKey("a"));  // kept in memory
    EXPECT_EQ(fs::status(path).type(), fs::file_type::fifo);
}

TEST_F(UserDefaultsTest, FileThatCannotBeMovedAsideIsNeverOverwritten) {
    writePlain("damaged");
    std::ofstream(path.parent_path() / "app.calvane.Calvane.unreadable-1700000000.json") << "earlier";
    UserDefaults defaults(path, options());
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_NE(logged()[0].find("will not be saved"), std::string::npos);
    EXPECT_FALSE(defaults.isPersistent());
    defaults.set(true, "a");
    EXPECT_TRUE(defaults.boolForKey("a"));  // kept in memory
    EXPECT_EQ(contents(path), "damaged");
    EXPECT_EQ(contents(path.parent_path() / "app.calvane.Calvane.unreadable-1700000000.json"), "earlier");
}

TEST_F(UserDefaultsTest, FailedSaveIsLoggedAndTheValueKept) {
    UserDefaults defaults(path, options());
    fs::create_directories(path.parent_path().parent_path());
    std::ofstream(path.parent_path()) << "a file where the folder should be";
    defaults.set(5, "a");
    EXPECT_EQ(defaults.integerForKey("a"), 5);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_NE(logged()[0].find("Could not save user defaults"), std::string::npos);
}

TEST(UserDefaultsPath, FollowsTheConfigFolder) {
    test::ScopedEnvironment config("XDG_CONFIG_HOME", "/tmp/calvane-config");
    EXPECT_EQ(UserDefaults::standardPath(), fs::path("/tmp/calvane-config/app.calvane.Calvane.json"));
    config.set("relative");  // not absolute: ignored, as the XDG rules say
    const test::ScopedEnvironment home("HOME", "/home/someone");
    EXPECT_EQ(UserDefaults::standardPath(), fs::path("/home/someone/.config/app.calvane.Calvane.json"));
}

}  // namespace
