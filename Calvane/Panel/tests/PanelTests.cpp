// The panel container: its height rule, scrolling only when the column is taller than the
// limit, its section slots and its menu.
#include <gtest/gtest.h>

#include <set>

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

#include "Calvane/HeatMonitor/testing/MonitorFixture.hpp"
#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/Panel/ApplicationTermination.hpp"
#include "Calvane/Panel/OverlayScroller.hpp"
#include "Calvane/Panel/Panel.hpp"
#include "Calvane/Panel/PanelSizing.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"

using namespace calvane;

namespace {

using Fixture = test::MonitorFixture;

QWidget* block(int height) {
    auto* widget = new QWidget;
    widget->setFixedHeight(height);
    return widget;
}

}  // namespace

TEST(PanelSizing, LimitFollowsTheScreen) {
    EXPECT_EQ(panelHeightLimit(900.0), 840);
    EXPECT_EQ(panelHeightLimit(std::nullopt), 740);
    EXPECT_FALSE(columnOverflows(840, 840));
    EXPECT_TRUE(columnOverflows(840.5, 840));
    EXPECT_EQ(panelPreferredSize(300, 840), QSize(384, 300));
    EXPECT_EQ(panelPreferredSize(2000, 840), QSize(384, 840));
}

TEST(Panel, ScrollsOnlyWhenTheColumnIsTallerThanTheLimit) {
    Fixture f;
    EXPECT_EQ(panelHeightLimit(), 840);  // the offscreen screen: 900 high, nothing reserved
    Panel panel(f.monitor);
    panel.show();
    EXPECT_FALSE(panel.overflows());
    const double headerOnly = panel.columnHeight();
    EXPECT_GT(headerOnly, 24);
    EXPECT_EQ(panel.sizeHint(), QSize(384, int(headerOnly)));
    EXPECT_EQ(panel.width(), 384);

    std::vector<bool> changes;
    QObject::connect(&panel, &Panel::overflowsChanged, [&](bool overflows) { changes.push_back(overflows); });

    // Exactly as tall as the limit: no scrolling.
    panel.setSection(PanelSection::heatList, block(840 - int(headerOnly) - 12));
    f.app.processEvents();
    EXPECT_EQ(panel.columnHeight(), 840);
    EXPECT_FALSE(panel.overflows());
    EXPECT_EQ(panel.height(), 840);

    // One point more: the panel stays at the limit and scrolls.
    panel.setSection(PanelSection::heatList, block(840 - int(headerOnly) - 11));
    f.app.processEvents();
    EXPECT_TRUE(panel.overflows());
    EXPECT_EQ(panel.height(), 840);
    EXPECT_EQ(panel.sizeHint(), QSize(384, 840));

    // A section shrinks again (a row collapses): scrolling turns off and the panel fits it.
    static_cast<QWidget*>(panel.section(PanelSection::heatList))->setFixedHeight(100);
    f.app.processEvents();
    EXPECT_FALSE(panel.overflows());
    EXPECT_EQ(panel.height(), int(headerOnly) + 12 + 100);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

namespace {
// Shows `panel` with a heat list `height` tall, taller than the panel can be.
void showOverflowing(Panel& panel, Fixture& f, int height) {
    panel.setSection(PanelSection::heatList, block(height));
    panel.show();
    f.app.processEvents();
}

// The scroll bar that lies over the column: the panel's own child.
QScrollBar* barOverTheColumn(Panel& panel) {
    QScrollBar* bar = nullptr;
    for (QScrollBar* child : panel.findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly)) bar = child;
    return bar;
}
}  // namespace

// The knob stands for the part of the column in view: the bar over the column scrolls as far,
// a page at a time as long, as the scroll area's own, in a panel shown with a column that
// overflows and after the column grows or shrinks.
TEST(Panel, ScrollBarOverTheColumnPagesLikeTheScrollArea) {
    Fixture f;
    Panel panel(f.monitor);
    showOverflowing(panel, f, 1200);
    ASSERT_TRUE(panel.overflows());
    QScrollBar* bar = barOverTheColumn(panel);
    auto* area = panel.findChild<QScrollArea*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(area, nullptr);
    const auto expectLikeTheArea = [&](const char* step) {
        const QScrollBar* inner = area->verticalScrollBar();
        EXPECT_GT(inner->maximum(), 0) << step;
        EXPECT_EQ(bar->maximum(), inner->maximum()) << step;
        EXPECT_EQ(bar->pageStep(), inner->pageStep()) << step;
        EXPECT_EQ(bar->pageStep(), area->viewport()->height()) << step;
    };
    expectLikeTheArea("shown");
    for (const int height : {1500, 1000}) {
        static_cast<QWidget*>(panel.section(PanelSection::heatList))->setFixedHeight(height);
        f.app.processEvents();
        expectLikeTheArea(height == 1500 ? "grown" : "shrunk");
    }
}

// The bar over the column is copied from an image of its own where the panel is painted 1:1
// into a 32-bit image, as in a window's backing store; the copy paints what drawing it does,
// over the column, at the top, in the middle and at the end of the column.
TEST(Panel, ScrollBarCopiedFromItsImagePaintsWhatDrawingItDoes) {
    Fixture f;
    Panel panel(f.monitor);
    showOverflowing(panel, f, 1200);
    ASSERT_TRUE(panel.overflows());
    auto* bar = qobject_cast<OverlayScrollBar*>(barOverTheColumn(panel));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    for (const int value : {0, bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        f.app.processEvents();
        for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
            const auto paint = [&](bool copying) { return test::renderedCopying(panel, format, copying); };
            const std::size_t before = bar->imagesMade();
            const QImage direct = paint(false);
            EXPECT_TRUE(paint(true) == direct) << "at " << value << ", format " << format;
            EXPECT_TRUE(paint(true) == direct) << "again at " << value << ", format " << format;
            EXPECT_LE(bar->imagesMade(), before + 1) << "drawn once at each position";
        }
    }
    EXPECT_GE(bar->imagesMade(), 3u);
}

// The scroll bar as drawn, scrolled to the end: only a slim knob in the label colour of the
// current palette, nothing above it (no track, no arrows), also after a switch to dark.
TEST(Panel, SlimScrollBarFollowsThePalette) {
    Fixture f;
    const QPalette original = QApplication::palette();
    Panel panel(f.monitor);
    showOverflowing(panel, f, 4000);
    ASSERT_TRUE(panel.overflows());
    QScrollBar* bar = barOverTheColumn(panel);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->geometry(), QRect(384 - overlayScrollerWidth, 0, overlayScrollerWidth, panel.height()));
    bar->setValue(bar->maximum());

    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QPalette palette = original;
        if (dark) palette.setColor(QPalette::Window, QColor(30, 30, 30));
        QApplication::setPalette(palette);
        f.app.processEvents();
        ASSERT_EQ(Theme::current().dark, dark);

        QImage image(bar->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        bar->render(&image, {}, {}, QWidget::DrawChildren);
        const int knobTop = image.height() / 2;
        std::set<int> knobColumns;
        QColor darkest(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 0) continue;
                ASSERT_GE(y, knobTop) << "drawn above the knob at " << x << "," << y;
                knobColumns.insert(x);
                if (pixel.alpha() > darkest.alpha()) darkest = pixel;
            }
        EXPECT_GE(knobColumns.size(), 3u);
        EXPECT_LE(knobColumns.size(), std::size_t(overlayScrollerKnobWidth));
        EXPECT_LT(*knobColumns.rbegin(), overlayScrollerWidth - 1);  // off the panel's very edge
        const QColor knob = overlayScrollerKnobColor(Theme{dark});
        EXPECT_EQ(darkest.rgb() & 0xFFFFFF, knob.rgb() & 0xFFFFFF);
        EXPECT_NEAR(darkest.alpha(), knob.alpha(), 2);
    }
    QApplication::setPalette(original);
}

TEST(Panel, SectionsKeepTheirOrderAndFanControlNeedsAModel) {
    Fixture f;
    Panel panel(f.monitor);
    QWidget* spinUps = block(10);
    QWidget* fans = block(10);
    QWidget* headline = block(10);
    panel.setSection(PanelSection::spinUpList, spinUps);
    panel.setSection(PanelSection::fansCard, fans);
    panel.setSection(PanelSection::headline, headline);
    // Without fan control there is no fan-control card: the fans card is followed by the list.
    panel.setSection(PanelSection::fanControlCard, block(10));
    EXPECT_EQ(panel.section(PanelSection::fanControlCard), nullptr);
    QWidget* heat = block(10);
    panel.setSection(PanelSection::heatList, heat);
    panel.column()->resize(384, int(panel.columnHeight()));
    panel.column()->layout()->activate();
    EXPECT_LT(headline->y(), fans->y());
    EXPECT_EQ(heat->y(), fans->y() + 10 + 12);
    EXPECT_EQ(spinUps->y(), heat->y() + 10 + 12);
}

TEST(Panel, HeaderAndMenu) {
    Fixture f;
    int settingsOpened = 0;
    Panel panel(f.monitor, std::string("app.key"), [&] { ++settingsOpened; });
    EXPECT_EQ(panel.expandedKey(), std::optional<std::string>("app.key"));
    auto* title = panel.findChild<QLabel*>(QStringLiteral("panelTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Calvane"));

    QStringList texts;
    for (QAction* action : panel.settingsMenu()->actions()) texts << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Settings\u2026"), "Open Activity Monitor", "-", "Quit Calvane"}));
    panel.settingsMenu()->actions()[0]->trigger();
    EXPECT_EQ(settingsOpened, 1);

    int quits = 0;
    setTerminationHandler([&] { ++quits; });
    panel.settingsMenu()->actions()[3]->trigger();
    EXPECT_EQ(quits, 1);
    setTerminationHandler({});

    // The default settings callback does nothing.
    Panel plain(f.monitor);
    plain.settingsMenu()->actions()[0]->trigger();
    EXPECT_FALSE(plain.expandedKey());
}
