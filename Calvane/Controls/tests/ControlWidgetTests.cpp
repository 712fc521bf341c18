// The controls as widgets: fonts and symbols load, the theme follows the palette, the icon
// cache keeps what it found, the wrapping layout places real widgets, and the system monitor
// is found from desktop entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <QFontInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include "Calvane/Controls/ActivityMonitor.hpp"
#include "Calvane/Controls/CardBackground.hpp"
#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/FlowLayout.hpp"
#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/IconButton.hpp"
#include "Calvane/Controls/Painting.hpp"
#include "Calvane/Controls/Pill.hpp"
#include "Calvane/Controls/PullDownButton.hpp"
#include "Calvane/Controls/QuietButton.hpp"
#include "Calvane/Controls/SectionHeader.hpp"
#include "Calvane/Controls/SourceIconView.hpp"
#include "Calvane/Controls/SourceIcons.hpp"
#include "Calvane/Controls/Symbols.hpp"
#include "Calvane/Controls/Theme.hpp"
#include "Calvane/Controls/WrappingLabel.hpp"
#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane;

TEST(Controls, ShippedFontsLoadWithTabularDigits) {
    test::guiApplication();
    ASSERT_TRUE(loadFonts());
    for (const auto weight : {FontWeight::regular, FontWeight::medium, FontWeight::semibold, FontWeight::bold}) {
        const QFont font = systemFont(12, weight);
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans"));
        const QFontMetricsF metrics(font);
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QStringLiteral("1111")), metrics.horizontalAdvance(QStringLiteral("8888")));
    }
    // Points are logical pixels: a 14-point font is 14 pixels at the screen's resolution.
    EXPECT_EQ(QFontInfo(systemFont(14)).pixelSize(), 14);
    EXPECT_DOUBLE_EQ(qtPointSize(12, 96), 9);
    EXPECT_DOUBLE_EQ(qtPointSize(12, 72), 12);
}

TEST(Controls, EverySymbolTheViewsNameExists) {
    test::guiApplication();
    const char* names[] = {"fan", "fan.fill", "gearshape", "gearshape.2", "desktopcomputer", "app"};
    for (const char* name : names) EXPECT_TRUE(symbolExists(QString::fromLatin1(name))) << name;
    for (const char* key : {"system:windowserver", "system:kernel_task", "system:spotlight", "system:photos",
                            "system:timemachine", "system:icloud", "system:updates", "system:security",
                            "system:audio", "system:siri", "system:virtualization", "tool:x", "system:y", "app"}) {
        const QString symbol = controls::symbolName(HeatSource{key, "", std::nullopt, true});
        EXPECT_TRUE(symbolExists(symbol)) << symbol.toStdString();
    }
    EXPECT_FALSE(symbolExists(QStringLiteral("no.such.symbol")));
    EXPECT_FALSE(symbolExists(QStringLiteral("../fonts/OFL")));
    const QImage image = symbolImage(QStringLiteral("fan"), QSizeF(20, 20), Qt::red, 2);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(40, 40));
    bool painted = false;
    for (int y = 0; y < image.height() && !painted; ++y)
        for (int x = 0; x < image.width() && !painted; ++x) painted = qAlpha(image.pixel(x, y)) > 0;
    EXPECT_TRUE(painted);
    EXPECT_TRUE(symbolImage(QStringLiteral("nothing"), QSizeF(20, 20), Qt::red).isNull());
}

TEST(Controls, ThemeFollowsThePaletteWindowColour) {
    QApplication& app = test::guiApplication();
    const QPalette original = QApplication::palette();
    ThemeWatcher watcher;
    std::vector<bool> spy;
    QObject::connect(&watcher, &ThemeWatcher::themeChanged, [&](bool dark) { spy.push_back(dark); });
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    app.processEvents();
    EXPECT_TRUE(Theme::current().dark);
    ASSERT_EQ(spy.size(), 1u);
    EXPECT_TRUE(spy[0]);
    EXPECT_EQ(Theme::current().color(NamedColor::primary), QColor(Qt::white));
    QApplication::setPalette(original);
    app.processEvents();
    EXPECT_FALSE(Theme::current().dark);
    EXPECT_EQ(spy.size(), 2u);
    const Theme light{false};
    EXPECT_NEAR(light.color(NamedColor::primary, 0.5).alphaF(), 0.5, 0.001);
    EXPECT_LT(Theme::opacity(Foreground::tertiary), Theme::opacity(Foreground::secondary));
    EXPECT_FALSE(animationsEnabled());  // offscreen
}

TEST(Controls, SectionHeaderShowsTitleInCapitals) {
    test::guiApplication();
    SectionHeader withTrailing(QStringLiteral("Apps"), QStringLiteral("last minute"));
    EXPECT_EQ(withTrailing.shownTitle(), QStringLiteral("APPS"));
    EXPECT_EQ(withTrailing.trailing(), QStringLiteral("last minute"));
    SectionHeader plain(QStringLiteral("Apps"));
    EXPECT_FALSE(plain.trailing());
    EXPECT_LT(plain.sizeHint().width(), withTrailing.sizeHint().width());
}

TEST(Controls, IconCacheKeepsFirstAnswerPerKey) {
    test::guiApplication();
    test::TemporaryFolder folder;
    const auto bundle = folder.path() / "Present.app";
    std::filesystem::create_directories(bundle / "Contents");
    const HeatSource present{"test.present", "Present", bundle.string()};
    const HeatSource missing{"test.missing", "Missing", (folder.path() / "Missing.app").string()};

    const int before = iconLookupCount();
    SourceIconView presentView(present, 20);
    SourceIconView missingView(missing, 20);
    EXPECT_TRUE(presentView.showsIcon());
    EXPECT_FALSE(missingView.showsIcon());
    EXPECT_EQ(iconLookupCount(), before + 2);

    // The bundle goes away, the missing one appears: both keep their first answer.
    std::filesystem::remove_all(bundle);
    std::filesystem::create_directories(folder.path() / "Missing.app");
    EXPECT_TRUE(presentView.showsIcon());
    EXPECT_FALSE(missingView.showsIcon());
    EXPECT_EQ(iconLookupCount(), before + 2);

    EXPECT_TRUE(appIcon(HeatSource{"system:kernel_task", "kernel_task", std::nullopt, true}));
    EXPECT_FALSE(appIcon(HeatSource{"system:icloud", "iCloud", std::nullopt, true}));
    EXPECT_FALSE(fileIcon((folder.path() / "nothing").string()));
}

TEST(Controls, FlowLayoutPlacesWidgets) {
    test::guiApplication();
    QWidget host;
    auto* layout = new FlowLayout(4, &host);
    std::vector<QWidget*> children;
    for (int i = 0; i < 3; ++i) {
        auto* child = new QWidget;
        child->setFixedSize(40, 10);
        layout->addWidget(child);
        children.push_back(child);
    }
    EXPECT_EQ(layout->heightForWidth(100), 24);
    layout->setGeometry(QRect(0, 0, 100, 24));
    EXPECT_EQ(children[1]->geometry(), QRect(44, 0, 40, 10));
    EXPECT_EQ(children[2]->geometry(), QRect(0, 14, 40, 10));
    FlowLayout empty(4);
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
}

TEST(ActivityMonitor, ExecIsSplitWithoutAShell) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(parseDesktopExec("gnome-system-monitor"), Args{"gnome-system-monitor"});
    EXPECT_EQ(parseDesktopExec("ksysguard %U --tab \"Process Table\""),
              (Args{"ksysguard", "--tab", "Process Table"}));
    EXPECT_EQ(parseDesktopExec("\"/opt/my app/bin\" --x=\"a\\\\b\" 100%%"), (Args{"/opt/my app/bin", "--x=a\\b", "100%"}));
    EXPECT_EQ(parseDesktopExec("sh -c 'rm -rf ~' ; echo"), (Args{"sh", "-c", "'rm", "-rf", "~'", ";", "echo"}));
    EXPECT_EQ(parseDesktopExec("top\\sx"), (Args{"top", "x"}));
    EXPECT_EQ(parseDesktopExec("\"unclosed"), std::nullopt);
    EXPECT_EQ(parseDesktopExec("%F"), std::nullopt);
    EXPECT_EQ(parseDesktopExec(""), std::nullopt);
}

TEST(ActivityMonitor, FirstEntryOfBothCategoriesWins) {
    test::TemporaryFolder folder;
    const auto user = folder.path() / "user", system = folder.path() / "system";
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(system);
    auto write = [](const std::filesystem::path& file, const std::string& body) {
        std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=X\n" << body;
    };
    write(system / "a-files.desktop", "Categories=System;FileManager;\nExec=files\n");
    write(system / "b-monitor.desktop", "Categories=GTK;System;Monitor;\nExec=monitor %U\n");
    write(system / "c-other.desktop", "Categories=System;Monitor;\nExec=other\n");
    EXPECT_EQ(systemMonitorCommand({user.string(), system.string()}), (std::vector<std::string>{"monitor"}));
    // A user's entry of the same name hides the system's.
    write(user / "b-monitor.desktop", "Hidden=true\n");
    EXPECT_EQ(systemMonitorCommand({user.string(), system.string()}), (std::vector<std::string>{"other"}));
    EXPECT_EQ(systemMonitorCommand({(folder.path() / "none").string()}), std::nullopt);
}

// A wrapping label's kept height follows everything it depends on: it answers as a plain
// wrapping label does after each change of text, font, margins and width.
TEST(Controls, WrappingLabelHeightFollowsItsInputs) {
    test::guiApplication();
    WrappingLabel kept;
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    const auto expectSame = [&](const char* step) {
        for (const int width : {80, 200, 80, 600}) EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << step << " at " << width;
    };
    const QString text = QStringLiteral("Calvane can't read this Mac's fan and temperature sensors.");
    for (QLabel* label : {static_cast<QLabel*>(&kept), &plain}) label->setText(text);
    expectSame("text");
    for (QLabel* label : {static_cast<QLabel*>(&kept), &plain}) label->setText(text + text);
    expectSame("longer text");
    for (QLabel* label : {static_cast<QLabel*>(&kept), &plain}) label->setFont(systemFont(20));
    expectSame("font");
    for (QLabel* label : {static_cast<QLabel*>(&kept), &plain}) label->setContentsMargins(10, 6, 10, 6);
    expectSame("margins");
    for (QLabel* label : {static_cast<QLabel*>(&kept), &plain}) label->setIndent(30);
    expectSame("indent");
    for (QLabel* label : {static_cast<QLabel*>(&kept), &plain}) label->setMinimumWidth(150);
    expectSame("minimum width");
    EXPECT_TRUE(kept.wordWrap());
    EXPECT_EQ(kept.textFormat(), Qt::PlainText);
}

// A wrapping label whose figures change answers as a plain label does for each text: its size
// hints and its heights at widths that break the text at the figures, before them and not at all.
TEST(Controls, WrappingLabelHintsFollowFiguresThatChange) {
    test::guiApplication();
    WrappingLabel kept;
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    for (QLabel* label : {static_cast<QLabel*>(&kept), &plain}) label->setFont(systemFont(11));
    const char* texts[] = {
        "42% of recent heat, about 3.1 W. Fans at 3,100 rpm.",
        "42% of recent heat, about 3.1 W. Fans at 3,117 rpm.",  // digits alone
        "47% of recent heat, about 8.9 W. Fans at 1,111 rpm.",
        "47% of recent heat, about 8.9 W. Fans at 11,111 rpm.",  // longer
        "9% of recent heat, about 12 W. Fans off.",
        "9% of recent heat, about 12 W. Fans off!",  // not a digit
        "Fans at 2,000 rpm.\nNothing is working hard.",
        "Fans at 2,900 rpm.\nNothing is working hard.",  // a line break of its own
    };
    for (const char* text : texts) {
        for (QLabel* label : {static_cast<QLabel*>(&kept), &plain}) label->setText(QString::fromUtf8(text));
        EXPECT_EQ(kept.sizeHint(), plain.sizeHint()) << text;
        EXPECT_EQ(kept.minimumSizeHint(), plain.minimumSizeHint()) << text;
        for (const int width : {40, 90, 160, 230, 260, 290, 400, 90})
            EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << text << " at " << width;
    }
    // A new font between two figures is laid out anew.
    for (QLabel* label : {static_cast<QLabel*>(&kept), &plain}) {
        label->setText(QStringLiteral("Fans at 3,100 rpm."));
        (void)label->sizeHint();
        label->setFont(systemFont(20));
        label->setText(QStringLiteral("Fans at 3,200 rpm."));
    }
    EXPECT_EQ(kept.sizeHint(), plain.sizeHint());
    EXPECT_EQ(kept.heightForWidth(60), plain.heightForWidth(60));
}

// Rendered symbols are kept by every input: another colour, size or resolution is drawn anew.
TEST(Controls, SymbolRendersFollowColourSizeAndResolution) {
    test::guiApplication();
    const QString fan = QStringLiteral("fan.fill");
    const auto inkColour = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255) return QColor(image.pixel(x, y));
        return QColor();
    };
    EXPECT_EQ(inkColour(symbolImage(fan, QSizeF(20, 20), Qt::red, 2)), QColor(Qt::red));
    EXPECT_EQ(inkColour(symbolImage(fan, QSizeF(20, 20), Qt::blue, 2)), QColor(Qt::blue));
    EXPECT_EQ(inkColour(symbolImage(fan, QSizeF(20, 20), Qt::red, 2)), QColor(Qt::red));
    EXPECT_EQ(symbolImage(fan, QSizeF(20, 20), Qt::red, 1).size(), QSize(20, 20));
    EXPECT_EQ(symbolImage(fan, QSizeF(12, 12), Qt::red, 2).size(), QSize(24, 24));
    EXPECT_EQ(symbolImage(fan, QSizeF(20, 20), Qt::red, 2).devicePixelRatio(), 2);
    // A caller that changes its copy changes nothing that is kept.
    QImage copy = symbolImage(fan, QSizeF(20, 20), Qt::red, 2);
    copy.fill(Qt::green);
    EXPECT_EQ(inkColour(symbolImage(fan, QSizeF(20, 20), Qt::red, 2)), QColor(Qt::red));
}

// A card repainted behind part of its content (its plain middle, a stretch of its edge, a
// corner) shows the same pixels there as the whole card painted at once; a pill's size
// follows its font.
TEST(Controls, CardRepaintedInPartsMatchesTheWholeCard) {
    test::guiApplication();
    std::vector<QRect> parts{QRect(40, 30, 60, 20), QRect(30, 0, 100, 6),   QRect(0, 0, 30, 30),
                             QRect(12, 3, 176, 114), QRect(10, 50, 180, 70), QRect(0, 60, 200, 10),
                             QRect(150, 80, 50, 40), QRect(10, 10, 180, 100)};  // the last: a padding in
    // Each pixel of the corners' squares that the card paints as plain fill, alone. A figure a
    // padding in from a corner is among them, so its repaint is a plain fill too.
    const QRegion interior = cardInterior(QRect(0, 0, 200, 120));
    EXPECT_TRUE(interior.contains(QPoint(10, 10)) && interior.contains(QPoint(189, 109)));
    for (int y : {0, 108})
        for (int x : {0, 188})
            for (int dy = 0; dy < 12; ++dy)
                for (int dx = 0; dx < 12; ++dx)
                    if (interior.contains(QPoint(x + dx, y + dy))) parts.emplace_back(x + dx, y + dy, 1, 1);
    for (const int ratio : {1, 2})
        for (const bool highlighted : {false, true}) {
            CardBackground card(highlighted);
            card.resize(200, 120);
            // The card as one rounded path, on white as each part is.
            QImage whole(card.size() * ratio, QImage::Format_ARGB32_Premultiplied);
            whole.setDevicePixelRatio(ratio);
            whole.fill(Qt::white);
            {
                QPainter painter(&whole);
                paintCardBackground(painter, card.rect(), Theme::current(), highlighted);
            }
            for (const QRect& part : parts) {
                QImage image(whole.size(), whole.format());
                image.setDevicePixelRatio(ratio);
                image.fill(Qt::white);
                card.render(&image, part.topLeft(), QRegion(part), QWidget::RenderFlags());
                for (int y = part.top() * ratio; y < (part.bottom() + 1) * ratio; ++y)
                    for (int x = part.left() * ratio; x < (part.right() + 1) * ratio; ++x)
                        ASSERT_EQ(image.pixel(x, y), whole.pixel(x, y))
                            << "at " << x << "," << y << " of part " << part.x() << "," << part.y() << " "
                            << part.width() << "x" << part.height() << ", ratio " << ratio << ", highlighted "
                            << highlighted;
            }
        }
    Pill pill(QStringLiteral("macOS"), std::nullopt, NamedColor::primary);
    const QSize small = pill.sizeHint();
    pill.setFont(systemFont(20, FontWeight::semibold));
    EXPECT_GT(pill.sizeHint().width(), small.width());
    EXPECT_GT(pill.sizeHint().height(), small.height());
}

// The painted controls show keyboard focus: the control that Tab moved to paints
// differently from the same control without focus, and the focus a window gives its first
// control when it opens shows nothing. A click does not take focus.
TEST(Controls, KeyboardFocusIsDrawnOnThePaintedControls) {
    test::guiApplication();
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* chevron = new IconButton(QStringLiteral("chevron.down"), NamedColor::primary, false, QStringLiteral("Show details"));
    auto* quit = new QuietButton(QStringLiteral("Quit Mail"));
    auto* more = new PullDownButton(QStringLiteral("More"), 11);
    more->setMenu(new QMenu(more));
    const std::vector<QWidget*> controls{chevron, quit, more};
    for (QWidget* control : controls) layout->addWidget(control);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(window.isActiveWindow());
    const auto picture = [](QWidget* control) {
        QImage image(control->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        control->render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    };
    std::vector<QImage> unfocused;
    for (QWidget* control : controls) {
        EXPECT_EQ(control->focusPolicy(), Qt::TabFocus);
        unfocused.push_back(picture(control));
    }
    EXPECT_EQ(QApplication::focusWidget(), chevron);  // given by the window, not by the keyboard
    for (std::size_t focused = 0; focused < controls.size(); ++focused) {
        if (focused > 0) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &tab);
        } else {
            QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &backtab);
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), controls[focused]);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            SCOPED_TRACE(std::string(controls[i]->metaObject()->className()) + (i == focused ? " focused" : ""));
            if (i == focused) EXPECT_NE(picture(controls[i]), unfocused[i]);
            else EXPECT_EQ(picture(controls[i]), unfocused[i]);
        }
    }
}

// A bundle without an icon of its own shows the generic application symbol: a tile with a
// mark inside it, not an empty outlined square that reads as a checkbox.
TEST(Controls, ABundleWithoutItsOwnIconShowsTheGenericApplicationSymbol) {
    test::guiApplication();
    test::TemporaryFolder folder;
    const auto bundle = folder.path() / "Plain.app";
    std::filesystem::create_directories(bundle / "Contents");
    const auto icon = fileIcon(bundle.string());
    ASSERT_TRUE(icon.has_value());
    // The middle ninth of the icon holds ink of the symbol's colour, well above the tile's tint.
    const QRect middle(icon->width() / 3, icon->height() / 3, icon->width() / 3, icon->height() / 3);
    int marked = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x) marked += qAlpha(icon->pixel(x, y)) > 128 ? 1 : 0;
    EXPECT_GT(marked, middle.width() * middle.height() / 20);
}
