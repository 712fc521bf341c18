// The controls' looks as pure functions of their fields.
#include <gtest/gtest.h>

#include "Calvane/Controls/ControlGeometry.hpp"

using namespace calvane;
using namespace calvane::controls;

// The first argument raises the first figure from 0.10 to 0.18; a false second argument lowers the
// other figure from 1.0 to 0.45 and leaves the first at 0.10.
TEST(ControlGeometry, QuietButtonAndCardOpacities) {
    EXPECT_EQ(quietButtonLook(false, true), (QuietButtonLook{0.10, 1.0}));
    EXPECT_EQ(quietButtonLook(true, true), (QuietButtonLook{0.18, 1.0}));
    EXPECT_EQ(quietButtonLook(false, false), (QuietButtonLook{0.10, 0.45}));
    EXPECT_DOUBLE_EQ(cardFillOpacity(true), 0.075);
    EXPECT_DOUBLE_EQ(cardFillOpacity(false), 0.045);
    EXPECT_EQ(sectionHeaderTitle(QStringLiteral("Apps")), QStringLiteral("APPS"));
}

// The chevron follows the title on its line, clear of it; a tall line keeps both centred.
TEST(ControlGeometry, PullDownChevronAfterTheTitle) {
    // The title starts 4 in and ends at 34; the chevron follows after a gap of 3, ends at 44, and
    // 4 more give the width of 48. The line of 15 is raised to a height of 20, which puts the
    // 7-high chevron at (20 - 7) / 2 = 6.5.
    const PullDownLayout small = pullDownLayout(30, 15, true);
    EXPECT_EQ(small.title, QRectF(4, 0, 30, 20));
    EXPECT_EQ(small.chevron, QRectF(37, 6.5, 7, 7));
    EXPECT_EQ(small.size, QSizeF(48, 20));
    const PullDownLayout tall = pullDownLayout(30, 26, true);
    EXPECT_DOUBLE_EQ(tall.chevron.center().y(), tall.title.center().y());
    EXPECT_EQ(tall.size.height(), 26);
    // Without a chevron its gap goes too: 4 + 30 + 4 = 38.
    const PullDownLayout plain = pullDownLayout(30, 15, false);
    EXPECT_TRUE(plain.chevron.isEmpty());
    EXPECT_EQ(plain.size, QSizeF(38, 20));
}

// A true first argument settles the whole look, so the second makes no difference beside it. On
// its own the second only lifts the opacity from 0 to 0.08, and the colour stays primary.
TEST(ControlGeometry, IconButtonLooks) {
    EXPECT_EQ(iconButtonLook(true, false), (IconButtonLook{NamedColor::accent, 0.16, true}));
    EXPECT_EQ(iconButtonLook(true, true), (IconButtonLook{NamedColor::accent, 0.16, true}));
    EXPECT_EQ(iconButtonLook(false, true), (IconButtonLook{NamedColor::primary, 0.08, false}));
    EXPECT_EQ(iconButtonLook(false, false), (IconButtonLook{NamedColor::primary, 0.0, false}));
}

TEST(ControlGeometry, FanGaugeFillColourAndTick) {
    // Zero and negative levels stay empty; the minimum width applies only once there is something
    // to show.
    EXPECT_EQ(gaugeFillWidth(0, 300), 0);
    EXPECT_EQ(gaugeFillWidth(-0.2, 300), 0);
    EXPECT_EQ(gaugeFillWidth(0.01, 300), 6);  // at least 6, not 3
    EXPECT_DOUBLE_EQ(gaugeFillWidth(0.5, 300), 150);
    struct Case {
        double level;
        NamedColor color;
    };
    // Each threshold belongs to the band above it: 0.25 is already yellow, 0.5 orange and 0.75
    // red.
    for (const Case c : {Case{0.24, NamedColor::green}, Case{0.25, NamedColor::yellow}, Case{0.49, NamedColor::yellow},
                         Case{0.5, NamedColor::orange}, Case{0.74, NamedColor::orange}, Case{0.75, NamedColor::red},
                         Case{1.0, NamedColor::red}})
        EXPECT_EQ(gaugeLevelColor(c.level), c.color) << c.level;

    // A missing, zero or negative level has no tick at all, which differs from a tick at offset 0.
    EXPECT_EQ(gaugeTickOffset(std::nullopt, 300), std::nullopt);
    EXPECT_EQ(gaugeTickOffset(0.0, 300), std::nullopt);
    EXPECT_EQ(gaugeTickOffset(-1.0, 300), std::nullopt);
    // The figures fit a tick 2 wide centred on its level: 0.5 x 300 - 1 = 149. At 1.0 that would
    // give 299, which is held to 298 so that the tick stays inside, and at 0.0001 it would give
    // -0.97, which is held to 0.
    EXPECT_EQ(gaugeTickOffset(1.0, 300), 298.0);     // W - 2
    EXPECT_EQ(gaugeTickOffset(0.0001, 300), 0.0);    // not below 0
    EXPECT_EQ(gaugeTickOffset(0.5, 300), 149.0);
}

TEST(ControlGeometry, ShareBarFillAndColour) {
    // The scaled share falls into the same bands as the gauge level: 0.17 gives 0.238, still
    // green; 0.5 gives 0.7, orange; 0.6 gives 0.84, red.
    EXPECT_EQ(shareColor(0.1786), NamedColor::yellow);  // 0.1786 x 1.4 is just above 0.25
    EXPECT_EQ(shareColor(0.17), NamedColor::green);
    EXPECT_EQ(shareColor(0.5), NamedColor::orange);
    EXPECT_EQ(shareColor(0.6), NamedColor::red);
    // 0.01 x 200 is 2, raised to the minimum of 3. A share above 1 fills the bar and no more, and
    // the factor of 1.4 does not affect the width: 0.25 gives 50.
    EXPECT_EQ(shareFillWidth(0.01, 200), 3);
    EXPECT_EQ(shareFillWidth(1.5, 200), 200);
    EXPECT_EQ(shareFillWidth(0, 200), 0);
    EXPECT_EQ(shareFillWidth(-1, 200), 0);
    EXPECT_DOUBLE_EQ(shareFillWidth(0.25, 200), 50);
}

TEST(ControlGeometry, FlowLayoutRows) {
    // Two children and a gap take 84 of the 100; a third would need 128, so it starts a row at 10
    // + 4 = 14. The reported width is that of the widest row, not the width offered.
    const std::vector<QSizeF> three(3, QSizeF(40, 10));
    EXPECT_EQ(flowLayoutSize(three, 4, 100.0), QSizeF(84, 24));
    const auto origins = flowLayoutPlacement(three, 4, QRectF(0, 0, 100, 100));
    ASSERT_EQ(origins.size(), 3u);
    EXPECT_EQ(origins[0], QPointF(0, 0));
    EXPECT_EQ(origins[1], QPointF(44, 0));
    EXPECT_EQ(origins[2], QPointF(0, 14));

    EXPECT_EQ(flowLayoutSize({}, 4, 100.0), QSizeF(0, 0));
    EXPECT_EQ(flowLayoutSize(three, 4, std::nullopt), QSizeF(128, 10));  // unlimited: one row
    // A child wider than the row gets a row of its own and keeps its width.
    const std::vector<QSizeF> wide{QSizeF(30, 10), QSizeF(150, 12), QSizeF(30, 10)};
    // The reported width stops at the 100 offered although the middle child is 150 wide. Neither
    // neighbour fits beside it, so there are three rows.
    EXPECT_EQ(flowLayoutSize(wide, 4, 100.0), QSizeF(100, 10 + 4 + 12 + 4 + 10));
    // Placement starts from the rectangle's corner, not from zero: the rows begin at 20, 20 + 10 +
    // 4 = 34 and 34 + 12 + 4 = 50.
    const auto placed = flowLayoutPlacement(wide, 4, QRectF(10, 20, 100, 100));
    EXPECT_EQ(placed[0], QPointF(10, 20));
    EXPECT_EQ(placed[1], QPointF(10, 34));
    EXPECT_EQ(placed[2], QPointF(10, 50));
}

TEST(ControlGeometry, SymbolsOfSources) {
    struct Case {
        HeatSource source;
        const char* symbol;
    };
    // Keys with a symbol of their own come first, then the fallbacks. The two "system:other" rows
    // differ only in the last field: true gives the gears, false the generic application symbol.
    const Case cases[] = {
        {{"system:windowserver", "WindowServer"}, "macwindow.on.rectangle"},
        {{"system:kernel_task", "kernel_task", std::nullopt, true}, "cpu"},
        {{"system:spotlight", "Spotlight"}, "magnifyingglass"},
        {{"system:photos", "Photos"}, "photo.on.rectangle"},
        {{"system:timemachine", "Time Machine"}, "clock.arrow.circlepath"},
        {{"system:icloud", "iCloud", std::nullopt, true}, "icloud"},
        {{"system:updates", "Updates"}, "arrow.down.circle"},
        {{"system:security", "Security"}, "checkmark.shield"},
        {{"system:audio", "Audio"}, "waveform"},
        {{"system:siri", "Siri"}, "sparkles"},
        {{"system:virtualization", "VMs"}, "shippingbox"},
        {{"tool:burner", "burner"}, "terminal"},
        {{"system:other", "Other", std::nullopt, true}, "gearshape.2"},
        {{"org.example.App", "App", "/x/App.app"}, "app.dashed"},
        {{"system:other", "Other", std::nullopt, false}, "app.dashed"},
    };
    for (const Case& c : cases) EXPECT_EQ(symbolName(c.source), QString::fromLatin1(c.symbol)) << c.source.key;
}
