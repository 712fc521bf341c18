// The soak's rows and summary and the stress loop's memory line keep their C formats in a
// locale that writes a decimal comma, as the application runs in the user's locale.
#include <gtest/gtest.h>

#include <clocale>

#include "Calvane/DeveloperModes/RefreshCheckRules.hpp"
#include "Calvane/DeveloperModes/SoakTest.hpp"

namespace calvane {
namespace {

// The whole process in a locale for as long as it lives, as QApplication sets the user's.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

TEST(FiguresInAGermanLocale, KeepTheirDecimalPoint) {
    ProcessLocale german("de_DE.UTF-8");
    if (!german.active()) GTEST_SKIP() << "the de_DE.UTF-8 locale is missing (scripts/install-deps.sh generates it)";
    const struct {
        std::string text, expected;
    } rows[] = {
        {soakRowLines({32, 11.5, 17}, 9.444, 1.5, 15).front(),
         "    32s     11.5 MB           17        9.44%               1.50%        15"},
        {soakVerdict({60, 50.04, 10}, {600, 52.36, 12}, 2.345, true).summary,
         "Memory after warm-up 50.0 MB \u2192 52.4 MB at end (+2.3 MB); open files 10 \u2192 12; "
         "average CPU incl. ps 2.35%"},
        {memoryVerdict({100.0, 127.5, 128.0, 129.7}).line,
         "     memory: 127.5 MB after warm-up \u2192 129.7 MB at end (+2.2 MB)"},
        {memoryVerdict({100.0, 127.5, 127.5}).saw, "+0.0 MB"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.text, row.expected);
}

}  // namespace
}  // namespace calvane
