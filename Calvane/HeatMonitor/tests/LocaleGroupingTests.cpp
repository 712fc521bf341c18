/*
 * Checks that digitGrouping takes from a QLocale the rule by which whole numbers are split, and
 * that formatRPM and the menu bar's accessibility label both write speeds by it. Four and five
 * digits are tried because some locales group only from five on.
 */
#include <gtest/gtest.h>

#include "Calvane/HeatMonitor/LocaleGrouping.hpp"
#include "CalvaneCore/StatusTexts.hpp"

using namespace calvane;

TEST(LocaleGrouping, FanSpeedsAreGroupedAsEachLocaleWritesWholeNumbers) {
    struct Case {
        const char* locale;
        const char* speed2345;
        const char* speed12345;
    };
    const Case cases[] = {
        {"en_US", "2,345 RPM", "12,345 RPM"},
        {"de_DE", "2.345 RPM", "12.345 RPM"},
        // Spanish, Polish and European Portuguese leave four-digit numbers whole.
        {"es_ES", "2345 RPM", "12.345 RPM"},
        {"pl_PL", "2345 RPM", "12\u00A0345 RPM"},
        {"pt_PT", "2345 RPM", "12\u00A0345 RPM"},
        {"fr_FR", "2\u202F345 RPM", "12\u202F345 RPM"},
        {"C", "2345 RPM", "12345 RPM"},
    };
    for (const auto& c : cases) {
        const QLocale locale(QString::fromLatin1(c.locale));
        const DigitGrouping grouping = digitGrouping(locale);
        EXPECT_EQ(formatRPM(2345, grouping), c.speed2345) << c.locale;
        EXPECT_EQ(formatRPM(12345, grouping), c.speed12345) << c.locale;
        // Qt's own text is the second reference, so the table above and digitGrouping cannot share
        // a mistake.
        EXPECT_EQ(QString::fromStdString(grouping.format(12345)), locale.toString(12345)) << c.locale;
    }
    // The headline and the menu bar's label follow it.
    FanReading fan;
    fan.rpm = 2345;
    fan.minimumRPM = 1200;
    fan.maximumRPM = 5800;
    fan.targetRPM = 2345;
    // Spanish tells the two apart: grouping by thousands regardless would give 2.345 here.
    EXPECT_EQ(MenuBarState({fan}, true, digitGrouping(QLocale("es_ES"))).accessibilityLabel, "Calvane, fans at 2345 RPM");
}
