// The panel's sections over a monitor whose properties the tests set: what each shows for
// the monitor's states, rows kept by identity, names from outside shown as written, a column
// that keeps its width whatever the names, and Tab in the order the panel shows its controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

#include "Calvane/HeatMonitor/testing/MonitorFixture.hpp"
#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/IconButton.hpp"
#include "Calvane/Controls/PaintedOnce.hpp"
#include "Calvane/Controls/QuietButton.hpp"
#include "Calvane/Controls/SectionHeader.hpp"
#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/Panel/Panel.hpp"
#include "Calvane/PanelSections/FansCard.hpp"
#include "Calvane/PanelSections/Headline.hpp"
#include "Calvane/PanelSections/HeatDetail.hpp"
#include "Calvane/PanelSections/HeatList.hpp"
#include "Calvane/PanelSections/HeatRow.hpp"
#include "Calvane/PanelSections/HistoryChart.hpp"
#include "Calvane/PanelSections/Labels.hpp"
#include "Calvane/PanelSections/Metric.hpp"
#include "Calvane/PanelSections/ElidedLabel.hpp"
#include "Calvane/PanelSections/PanelSections.hpp"
#include "Calvane/PanelSections/RowMotion.hpp"
#include "Calvane/PanelSections/SpinUpList.hpp"
#include "Calvane/PanelSections/SpinUpRow.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"
#include "Platform/Kernel/ThermalState.hpp"
#include "Platform/Testing/QtTesting.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"
#include "VirtualMac/ControlClient.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane;

namespace {

using Fixture = test::MonitorFixture;

AppHeat app(const std::string& key, const std::string& name, double heat, bool isSystem = false) {
    AppHeat a;
    a.source = HeatSource{key, name, std::nullopt, isSystem};
    a.heat = heat;
    a.share = 0.1;
    a.cpuCores = 0.5;
    return a;
}

FanReading fan(int index, double rpm, bool idlesAtMinimum = true) {
    FanReading f;
    f.index = index;
    f.rpm = rpm;
    f.minimumRPM = 1200;
    f.maximumRPM = 6000;
    f.idlesAtMinimum = idlesAtMinimum;
    return f;
}

// The bounding box of the pixels drawn in `image` (transparent elsewhere), or of those that
// differ from `other` when it is given.
QRect inkBox(const QImage& image, const QImage* other = nullptr) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (other ? pixel != other->pixel(x, y) : qAlpha(pixel) != 0) box |= QRect(x, y, 1, 1);
        }
    return box;
}

// Counts the paints and layout requests of `root` and the widgets in it while it lives.
class WorkCounter : public QObject {
public:
    explicit WorkCounter(QWidget& root) : root_(root) { QCoreApplication::instance()->installEventFilter(this); }
    ~WorkCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int paints = 0;
    int layouts = 0;
    // Turns the event loop until a turn does no more work; answers whether it came to rest.
    bool settle() {
        for (int turn = 0; turn < 50; ++turn) {
            const int before = paints + layouts;
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            if (paints + layouts == before) return true;
        }
        return false;
    }
    void reset() { paints = layouts = 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == &root_ || root_.isAncestorOf(widget))) {
            if (event->type() == QEvent::Paint) ++paints;
            if (event->type() == QEvent::LayoutRequest) ++layouts;
        }
        return false;
    }

private:
    QWidget& root_;
};

// Shows `widget` as a window; answers whether it came on screen.
bool shownOnScreen(QWidget& widget) {
    widget.show();
    return test::waitUntil([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); });
}

QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

History::Point point(double t) {
    History::Point p;
    p.time = Date{t};
    p.fanRPM = 2000;
    return p;
}

// An app with three busy processes, one of them estimated, all named after the app.
AppHeat busyApp(const std::string& name) {
    AppHeat a;
    a.source = HeatSource{"com.example.harbor", name, std::nullopt, false};
    a.heat = 14.2;
    a.share = 0.62;
    a.cpuCores = 2.4;
    a.gpuShare = 0.31;
    for (int i = 0; i < 3; ++i) {
        ProcessHeat p;
        p.pid = 300 + i;
        p.name = name + (i == 0 ? "" : " Helper (Renderer) " + std::to_string(i));
        p.cpuCores = 0.8;
        p.watts = 4.7;
        p.gpuShare = 0.1;
        p.isMeasured = i != 2;  // one estimate: the note shows
        a.processes.push_back(p);
    }
    return a;
}

// A widget as a failing check names it: its class, object name and accessible name.
QString describe(const QWidget* widget) {
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) text += QLatin1Char(' ') + widget->objectName();
    if (!widget->accessibleName().isEmpty()) text += QStringLiteral(" \"") + widget->accessibleName() + QLatin1Char('"');
    return text;
}

}  // namespace

TEST(Headline, SymbolIconAndHighlight) {
    Fixture f;
    Headline headline(f.monitor);
    EXPECT_FALSE(headline.showsSourceIcon());
    EXPECT_EQ(headline.symbolName(), "snowflake");
    EXPECT_FALSE(headline.isHighlighted());

    f.monitor.setFans({fan(0, 1200), fan(1, 4000)});
    EXPECT_EQ(headline.symbolName(), "fan.fill");
    EXPECT_TRUE(headline.isHighlighted());

    // A culprit at exactly 0.05 W is none; above it, its icon shows once measured.
    f.monitor.setApps({app("system:kernel_task", "kernel_task", 9, true), app("com.apple.mail", "Mail", 0.05)});
    f.monitor.setHasMeasured(true);
    EXPECT_FALSE(headline.showsSourceIcon());
    f.monitor.setApps({app("com.apple.mail", "Mail", 0.06)});
    EXPECT_TRUE(headline.showsSourceIcon());
    f.monitor.setHasMeasured(false);
    EXPECT_FALSE(headline.showsSourceIcon());
    EXPECT_FALSE(headline.title().isEmpty());
}

// A symbol set again with the same inputs keeps its picture (no layout, no repaint); a
// change of any one input draws it anew.
TEST(Labels, ASymbolIsDrawnAgainOnlyWhenAnInputChanges) {
    test::guiApplication();
    struct Inputs {
        QString name;
        QColor color;
        double points, frame;
    };
    const Inputs first{"fan.fill", QColor(255, 0, 0), 11, 14};
    const std::vector<Inputs> changes{
        {"snowflake", first.color, first.points, first.frame},
        {first.name, QColor(0, 0, 255), first.points, first.frame},
        {first.name, QColor(255, 0, 0, 128), first.points, first.frame},
        {first.name, first.color, 12, first.frame},
        {first.name, first.color, first.points, 16},
    };
    // What the label shows: its picture (the same drawing keeps its key) and its frame.
    const auto shown = [](const QLabel& label) { return std::pair(label.pixmap().cacheKey(), label.minimumSize()); };
    for (const Inputs& change : changes) {
        QLabel label;
        setSymbol(&label, first.name, first.color, first.points, first.frame);
        const auto before = shown(label);
        setSymbol(&label, first.name, first.color, first.points, first.frame);
        EXPECT_EQ(shown(label), before);
        setSymbol(&label, change.name, change.color, change.points, change.frame);
        const auto changed = shown(label);
        EXPECT_NE(changed, before) << change.name.toStdString() << " " << change.color.name(QColor::HexArgb).toStdString()
                                   << " " << change.points << " " << change.frame;
        setSymbol(&label, change.name, change.color, change.points, change.frame);
        EXPECT_EQ(shown(label), changed);
    }
}

TEST(FansCard, NotesRowsMetricsAndCharts) {
    Fixture f;
    FansCard card(f.monitor);
    EXPECT_FALSE(card.sensorNote()->isVisibleTo(&card));
    for (Metric* metric : card.metrics()) {
        EXPECT_EQ(metric->shownValue(), QStringLiteral("\u2013"));
        EXPECT_FALSE(metric->toolTip().isEmpty());
    }
    EXPECT_EQ(card.metrics()[2]->label(), "Mac Power");
    EXPECT_EQ(card.metrics()[3]->toolTip(), "This Mac's graphics driver doesn't report how busy the GPU is.");

    PowerReading power;
    power.cpuWatts = 4.2;
    f.monitor.setPower(power);
    f.monitor.setTemperatures({61.6, std::nullopt});
    f.monitor.setGpuUtilization(37.2);
    EXPECT_EQ(card.metrics()[0]->shownValue(), QStringLiteral("62\u00B0"));
    EXPECT_EQ(card.metrics()[0]->toolTip(), "");
    EXPECT_EQ(card.metrics()[2]->label(), "CPU Power");
    EXPECT_EQ(card.metrics()[3]->shownValue(), "37%");

    f.monitor.setFans({fan(0, 0.4, false), fan(1, 1)});
    EXPECT_EQ(card.fanRowCount(), 2);
    EXPECT_EQ(card.speedText(0), "Off");
    EXPECT_EQ(card.speedText(1), "1 RPM");

    f.monitor.setFans({});
    f.monitor.setSensors(SensorStatus::noFans);
    EXPECT_EQ(card.fanRowCount(), 0);
    EXPECT_TRUE(card.sensorNote()->isVisibleTo(&card));
    EXPECT_TRUE(card.sensorNote()->wordWrap());
    EXPECT_EQ(card.sensorNote()->text(), "This Mac has no fans. Calvane still shows what's heating it.");

    f.monitor.setHistory({point(0), point(2)});
    EXPECT_TRUE(card.chart()->isHidden());
    f.monitor.setHistory({point(0), point(2), point(4)});
    EXPECT_FALSE(card.chart()->isHidden());
}

// In the panel, at the chart's width there, every app of the legend keeps a label: its
// name, or at least three characters of it and an ellipsis.
TEST(HistoryChart, EveryLegendKeyHasItsLabelInThePanel) {
    Fixture f;
    Panel panel(f.monitor);
    installPanelSections(panel);
    const std::vector<std::vector<std::string>> cases{
        {"Google Chrome", "WindowServer", "Spotlight Indexing", "Music"},
        {"Google Chrome Helper (Renderer)", "A", "Spotlight Indexing Service Agent", "Music"},
        {"Mail", "Mail", "Safari", "Notes"},
    };
    for (const auto& names : cases) {
        std::vector<AppHeat> apps;
        for (const auto& name : names) apps.push_back(app("key." + std::to_string(apps.size()), name, 1));
        f.monitor.setApps(apps);
        f.monitor.setHistory({point(0), point(2), point(4)});
        panel.show();
        QCoreApplication::processEvents();
        auto* chart = static_cast<FansCard*>(panel.section(PanelSection::fansCard))->chart();
        ASSERT_GT(chart->width(), 200);
        const auto& legend = chart->geometry().legend;
        ASSERT_EQ(legend.size(), names.size()) << names[0];
        for (std::size_t i = 0; i < legend.size(); ++i) {
            const QString label = legend[i].label, name = QString::fromStdString(chart::seriesLabels(apps)[i]);
            SCOPED_TRACE(name.toStdString() + " shown as " + label.toStdString());
            if (label != name) {
                EXPECT_TRUE(label.endsWith(QStringLiteral("\u2026")));
                EXPECT_GE(label.size(), 4);
                EXPECT_TRUE(name.startsWith(label.chopped(1)));
            }
            EXPECT_LE(legend[i].labelRect.right(), chart->geometry().fanKey.left());
        }
    }
}

// A sample the monitor publishes (new history, fans and apps at once) is charted with all of
// its changes, as a chart handed the monitor's figures directly draws them.
TEST(FansCard, APublishedSampleIsChartedWithAllItsChanges) {
    Fixture f;
    FansCard card(f.monitor);
    card.resize(360, card.sizeHint().height());
    f.monitor.setPanelVisible(true);
    const auto sample = [&](int n, std::vector<AppHeat> apps) {
        Measurement m;
        m.date = Date::fromUnixSeconds(1.7e9 + 2.0 * n);
        m.interval = 2;
        m.fans = {fan(0, 2000 + 100 * n)};
        m.apps = std::move(apps);
        f.monitor.receive(m);
    };
    for (int n = 0; n < 4; ++n) sample(n, {app("a", "Mail", 1 + n)});
    sample(4, {app("a", "Mail", 2), app("b", "Notes", 3)});
    ASSERT_FALSE(card.chart()->isHidden());
    HistoryChart direct;
    direct.resize(card.chart()->size());
    double idle = 0;
    for (const FanReading& reading : f.monitor.fans()) idle = std::max(idle, reading.idleRPM());
    direct.setInputs(f.monitor.history(), f.monitor.apps(), idle);
    EXPECT_EQ(card.chart()->geometry().legend, direct.geometry().legend);
    EXPECT_EQ(card.chart()->geometry().plots.heatTops, direct.geometry().plots.heatTops);
    EXPECT_EQ(card.chart()->geometry().plots.fanYs, direct.geometry().plots.fanYs);
    EXPECT_EQ(card.chart()->geometry().axisLabels, direct.geometry().axisLabels);
}

TEST(FansCard, ThermalNoteFromTheInjectedState) {
    Fixture f;
    FansCard card(f.monitor);
    EXPECT_EQ(card.header()->trailing(), std::nullopt);
    for (const auto& [state, text] : {std::pair{ThermalState::fair, "Warm"},
                                      std::pair{ThermalState::serious, "Hot: macOS is slowing things down"},
                                      std::pair{ThermalState::critical, "Very hot"}}) {
        setThermalStateReader([s = state] { return s; });
        card.refresh();
        EXPECT_EQ(card.header()->trailing(), QString(text));
    }
    setThermalStateReader({});
}

// A sample's several changes read the thermal state once; the next sample reads it anew.
TEST(FansCard, ThermalStateIsReadOncePerSample) {
    Fixture f;
    int reads = 0;
    ThermalState state = ThermalState::fair;
    setThermalStateReader([&] {
        ++reads;
        return state;
    });
    FansCard card(f.monitor);
    QCoreApplication::sendPostedEvents();
    for (const auto& [next, text] : {std::pair{ThermalState::serious, "Hot: macOS is slowing things down"},
                                     std::pair{ThermalState::nominal, ""}, std::pair{ThermalState::critical, "Very hot"}}) {
        state = next;
        reads = 0;
        f.monitor.setFans({fan(0, 2000 + 100 * static_cast<double>(next))});
        f.monitor.setTemperatures({60 + static_cast<double>(next), 50});
        f.monitor.setApps({app("com.apple.mail", "Mail", 1 + static_cast<double>(next))});
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(card.header()->trailing().value_or(QString()), QString(text));
        QCoreApplication::sendPostedEvents();
    }
    setThermalStateReader({});
}

TEST(FansCard, ThermalNoteFollowsTheVirtualMacsControl) {
#ifndef CALVANE_VIRTUAL_MAC_PROGRAM
    GTEST_SKIP() << "built without the virtual Mac";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "the virtual Mac's control channel is root's";
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test", {"--load", "0"});
    ASSERT_GT(mac.pid, 0);
    const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", mac.socket);
    Fixture f;
    FansCard card(f.monitor);
    EXPECT_EQ(card.header()->trailing(), std::nullopt);  // a cool virtual Mac
    for (const auto& [word, text] : {std::pair{"critical", "Very hot"}, std::pair{"fair", "Warm"},
                                     std::pair{"serious", "Hot: macOS is slowing things down"}}) {
        ASSERT_EQ(virtualmac::sendControl(mac.socket, std::string("thermal-state ") + word), "ok");
        card.refresh();
        EXPECT_EQ(card.header()->trailing(), QString(text)) << word;
    }
    ASSERT_EQ(virtualmac::sendControl(mac.socket, "thermal-state nominal"), "ok");
    card.refresh();
    EXPECT_EQ(card.header()->trailing(), std::nullopt);
    // Gone with the virtual Mac: nominal again, though its last state was serious.
    ASSERT_EQ(virtualmac::sendControl(mac.socket, "thermal-state serious"), "ok");
    mac.stop();
    card.refresh();
    EXPECT_EQ(card.header()->trailing(), std::nullopt);
#endif
}

TEST(HeatList, EmptyTextsEightRowsAndIdentity) {
    Fixture f;
    Panel panel(f.monitor);
    HeatList list(f.monitor, panel);
    EXPECT_EQ(list.emptyText(), QStringLiteral("Measuring which apps are working\u2026"));
    f.monitor.setHasMeasured(true);
    EXPECT_EQ(list.emptyText(), "Nothing is working hard right now.");
    EXPECT_TRUE(list.showsEmptyCard());

    std::vector<AppHeat> apps;
    for (int i = 0; i < 12; ++i) apps.push_back(app("app." + std::to_string(i), "App " + std::to_string(i), 12 - i));
    f.monitor.setApps(apps);
    EXPECT_FALSE(list.showsEmptyCard());
    ASSERT_EQ(list.rowCount(), 8);
    HeatRow* second = list.row("app.1");
    EXPECT_EQ(list.rows()[1], second);

    // A new order moves the same row objects.
    std::swap(apps[0], apps[1]);
    apps[0].heat = 99;
    f.monitor.setApps(apps);
    EXPECT_EQ(list.rows()[0], second);
    EXPECT_EQ(list.row("app.9"), nullptr);
}

// The row of a source that left is kept and taken over by the next new source: it then looks
// and acts as a new row for that source does (collapsed or expanded as the panel says, with
// the new source's details, its chevron toggling the new source).
TEST(HeatList, ARowOfASourceThatLeftServesTheNextNewOne) {
    Fixture f;
    Panel panel(f.monitor);
    HeatList list(f.monitor, panel);
    AppHeat mail = app("com.apple.mail", "Mail", 3);
    mail.processes = {ProcessHeat{101, "Mail", 1, 0, 2, true}, ProcessHeat{102, "Mail Helper", 0.5, 0, 1, false}};
    f.monitor.setApps({app("a", "Alpha", 4), mail});
    list.row("com.apple.mail")->chevron()->click();
    HeatRow* mailRow = list.row("com.apple.mail");
    ASSERT_TRUE(mailRow->isExpanded());
    ASSERT_EQ(mailRow->detail()->processRowCount(), 2);

    f.monitor.setApps({app("a", "Alpha", 4)});
    EXPECT_EQ(list.row("com.apple.mail"), nullptr);
    EXPECT_EQ(list.rows().size(), 1u);
    const AppHeat tool = app("tool:make", "make", 2);
    f.monitor.setApps({app("a", "Alpha", 4), tool});
    HeatRow* reused = list.row("tool:make");
    ASSERT_EQ(reused, mailRow);
    EXPECT_EQ(list.rows(), (std::vector<HeatRow*>{list.row("a"), reused}));
    EXPECT_FALSE(reused->isHidden());

    HeatRow fresh(tool, false, [] {});
    for (int round = 0; round < 8; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    reused->resize(fresh.sizeHint());
    fresh.resize(fresh.sizeHint());
    EXPECT_EQ(reused->sizeHint(), fresh.sizeHint());
    EXPECT_TRUE(rendered(*reused) == rendered(fresh)) << "the reused row draws differently from a new one";
    EXPECT_FALSE(reused->isExpanded());
    EXPECT_FALSE(reused->showsDetails());
    EXPECT_EQ(reused->chevron()->toolTip(), fresh.chevron()->toolTip());
    EXPECT_EQ(reused->chevron()->rotation(), 0);
    EXPECT_EQ(reused->badgeText(), "Command line");
    EXPECT_EQ(reused->accessibleName(), "make");

    reused->chevron()->click();
    EXPECT_EQ(panel.expandedKey(), std::optional<std::string>("tool:make"));
    EXPECT_TRUE(reused->isExpanded());
    fresh.setExpanded(true);
    EXPECT_EQ(reused->detail()->processRowCount(), fresh.detail()->processRowCount());
    EXPECT_EQ(reused->detail()->explanation()->isHidden(), fresh.detail()->explanation()->isHidden());
    EXPECT_EQ(reused->detail()->quitButton()->isHidden(), fresh.detail()->quitButton()->isHidden());

    // A source that comes back with the panel's expanded key gets its row expanded.
    panel.setExpandedKey("b");
    f.monitor.setApps({app("a", "Alpha", 4)});
    f.monitor.setApps({app("a", "Alpha", 4), app("b", "Beta", 1)});
    EXPECT_EQ(list.row("b"), mailRow);
    EXPECT_TRUE(list.row("b")->isExpanded());
}

TEST(HeatList, OneRowExpandedAtATime) {
    Fixture f;
    Panel panel(f.monitor);
    HeatList list(f.monitor, panel);
    f.monitor.setApps({app("a", "A", 3), app("b", "B", 2)});
    list.row("a")->chevron()->click();
    EXPECT_TRUE(list.row("a")->isExpanded());
    EXPECT_EQ(list.row("a")->chevron()->toolTip(), "Hide details");
    EXPECT_EQ(list.row("a")->chevron()->rotation(), 180);
    list.row("b")->chevron()->click();
    EXPECT_FALSE(list.row("a")->isExpanded());
    EXPECT_TRUE(list.row("b")->isExpanded());
    list.row("b")->chevron()->click();
    EXPECT_FALSE(list.row("b")->isExpanded());
    EXPECT_EQ(panel.expandedKey(), std::nullopt);
    // The key survives the row leaving the list.
    panel.setExpandedKey("c");
    f.monitor.setApps({app("c", "C", 3)});
    EXPECT_TRUE(list.row("c")->isExpanded());
}

TEST(RowMotion, EasesToTheEndWithoutOvershoot) {
    EXPECT_EQ(rowMotionProgress(0), 0);
    EXPECT_EQ(rowMotionProgress(1), 1);
    double previous = 0;
    for (int i = 1; i <= 100; ++i) {
        const double value = rowMotionProgress(i / 100.0);
        EXPECT_GE(value, previous) << i;
        EXPECT_LE(value, 1.0) << i;
        previous = value;
    }
    EXPECT_GT(rowMotionProgress(0.5), 0.8);  // most of the way by half time, as a spring goes
    EXPECT_DOUBLE_EQ(rowMotionCurve().valueForProgress(0.3), rowMotionProgress(0.3));
}

TEST(HeatRow, FinalStatesAtOnceOffscreenAndAfterTheMotionOnScreen) {
    Fixture f;
    HeatRow row(app("a", "A", 3), false, [] {});
    row.show();
    const auto settled = [&](bool expanded) {
        return !row.isMoving() && row.isExpanded() == expanded && row.showsDetails() == expanded &&
               row.chevron()->rotation() == (expanded ? 180 : 0) && row.expansion()->graphicsEffect() == nullptr;
    };
    // The offscreen platform (snapshot renders, widget tests): no motion.
    EXPECT_FALSE(rowMotionEnabled());
    row.setExpanded(true);
    EXPECT_TRUE(settled(true));
    row.setExpanded(false);
    EXPECT_TRUE(settled(false));

    setRowMotionEnabled(true);
    row.setExpanded(true);
    EXPECT_TRUE(row.isMoving());
    EXPECT_TRUE(row.showsDetails());  // fading in from the start
    EXPECT_LT(row.chevron()->rotation(), 180);
    EXPECT_TRUE(test::waitUntil([&] { return settled(true); }, 2000));
    row.setExpanded(false);
    EXPECT_TRUE(row.showsDetails());  // still there while it fades out
    EXPECT_TRUE(test::waitUntil([&] { return settled(false); }, 2000));
    // Reversed halfway, it goes back from where it was and ends expanded.
    row.setExpanded(true);
    EXPECT_TRUE(test::waitUntil([&] { return row.chevron()->rotation() > 60; }, 2000));
    row.setExpanded(false);
    row.setExpanded(true);
    EXPECT_TRUE(test::waitUntil([&] { return settled(true); }, 2000));
    // A row that is not on screen jumps to its final state.
    row.hide();
    row.setExpanded(false);
    EXPECT_TRUE(settled(false));
    setRowMotionEnabled(std::nullopt);
}

// A row changed while it is not on screen (kept for the next source, or in a closed panel)
// answers the size a new row showing the same does, though it was measured before.
TEST(HeatRow, ChangedOffScreenItMeasuresAsANewRow) {
    Fixture f;
    const AppHeat mail = app("com.apple.mail", "Mail", 3);
    AppHeat tool = app("tool:make", "make", 12345);
    tool.gpuShare = 0.4;
    const AppHeat system = app("kernel", "kernel_task", 3, true);
    const struct {
        const char* change;
        AppHeat from, to;
        bool expanded;
    } cases[] = {
        {"a badge, a GPU line and wider figures", mail, tool, false},
        {"another badge", tool, system, false},
        {"no badge", system, mail, false},
        {"details", mail, mail, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        HeatRow row(c.from, false, [] {});
        (void)row.sizeHint();  // as a list measures its rows
        row.setApp(c.to);
        row.setExpanded(c.expanded);
        const HeatRow fresh(c.to, c.expanded, [] {});
        EXPECT_EQ(row.sizeHint(), fresh.sizeHint());
        EXPECT_EQ(row.minimumSizeHint(), fresh.minimumSizeHint());
    }
}

TEST(HeatRow, DetailsProcessesBadgesAndActions) {
    Fixture f;
    AppHeat mail = app("com.apple.mail", "Mail", 3);
    mail.gpuShare = 0.005;
    for (int i = 0; i < 9; ++i) {
        ProcessHeat p;
        p.pid = 100 + i;
        p.name = "proc" + std::to_string(i);
        p.watts = 1;
        p.isMeasured = i < 8;
        p.gpuShare = i == 0 ? 0.0049 : 0.005;
        mail.processes.push_back(p);
    }
    HeatRow row(mail, true, [] {});
    EXPECT_EQ(row.badgeText(), "");
    EXPECT_TRUE(row.figuresText().endsWith("GPU 1%"));
    HeatDetail* detail = row.detail();
    EXPECT_EQ(detail->processRowCount(), 6);
    EXPECT_TRUE(detail->showsEstimateNote());  // the estimated one is the ninth
    EXPECT_FALSE(detail->quitButton()->isHidden());
    EXPECT_TRUE(detail->activityMonitorButton()->isHidden());
    EXPECT_EQ(detail->quitButton()->text(), "Quit Mail");
    const auto actions = detail->moreButton()->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Force Quit Mail\u2026"));
    EXPECT_EQ(actions[1]->text(), "Show in Activity Monitor");

    mail.gpuShare = 0.0049;
    for (auto& p : mail.processes) p.isMeasured = true;
    row.setApp(mail);
    EXPECT_FALSE(row.figuresText().contains("GPU"));
    EXPECT_FALSE(detail->showsEstimateNote());

    HeatRow system(app("system:kernel", "Kernel", 1, true), true, [] {});
    EXPECT_EQ(system.badgeText(), "macOS");
    EXPECT_TRUE(system.detail()->quitButton()->isHidden());
    EXPECT_TRUE(system.detail()->moreButton()->isHidden());
    EXPECT_FALSE(system.detail()->activityMonitorButton()->isHidden());
    HeatRow tool(app("tool:burner", "burner", 1), true, [] {});
    EXPECT_EQ(tool.badgeText(), "Command line");
    EXPECT_TRUE(tool.detail()->explanation()->isHidden());
    EXPECT_FALSE(tool.detail()->activityMonitorButton()->isHidden());
}

// A process name is shortened in the middle to the width its label has on screen, and
// again when that width changes; a name that fits is shown whole.
TEST(HeatRow, ProcessNamesElideInTheMiddleAtTheirWidthOnScreen) {
    Fixture f;
    AppHeat chrome = app("com.google.Chrome", "Google Chrome", 2);
    const QString name = QStringLiteral("Google Chrome Helper (Renderer)");
    chrome.processes.push_back(ProcessHeat{201, name.toStdString(), 1.3, 0, 4.2, true});
    HeatRow row(chrome, true, [] {});
    row.show();
    for (const int width : {520, 300, 260, 520}) {
        SCOPED_TRACE(width);
        row.resize(width, row.sizeHint().height());
        QCoreApplication::processEvents();
        QWidget* label = row.detail()->processNameLabel(0);
        ASSERT_NE(label, nullptr);
        const QString shown = row.detail()->processName(0);
        const double room = label->contentsRect().width();
        EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(shown), room);
        if (QFontMetricsF(label->font()).horizontalAdvance(name) <= room) {
            EXPECT_EQ(shown, name);
        } else {
            const auto ellipsis = shown.indexOf(QStringLiteral("\u2026"));
            EXPECT_GT(ellipsis, 2);
            EXPECT_TRUE(name.startsWith(shown.left(ellipsis)));
            EXPECT_TRUE(name.endsWith(shown.mid(ellipsis + 1)));
            EXPECT_FALSE(shown.mid(ellipsis + 1).isEmpty());
        }
        EXPECT_EQ(label->accessibleName().isEmpty() ? static_cast<QLabel*>(label)->text() : label->accessibleName(), name);
    }
}

// New figures update the row in place: the "More" menu keeps its items (a menu open across
// a refresh keeps working); a new name renames them.
TEST(HeatRow, NewFiguresKeepTheMenuItems) {
    Fixture f;
    AppHeat mail = app("com.apple.mail", "Mail", 3);
    HeatRow row(mail, true, [] {});
    QMenu* menu = row.detail()->moreButton()->menu();
    const QPointer<QAction> forceQuit = menu->actions().value(0);
    mail.heat = 4.5;
    mail.share = 0.4;
    row.setApp(mail);
    EXPECT_FALSE(forceQuit.isNull());
    EXPECT_EQ(menu->actions().value(0), forceQuit.data());
    mail.source.name = "Mail Beta";
    row.setApp(mail);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Force Quit Mail Beta\u2026"));
}

// "More" drawn with and without its menu: what the menu adds (its indicator) lies after the
// title, clear of it, and no lower than the title's baseline ("More" has no descenders).
TEST(HeatRow, MoreMenuIndicatorStandsBesideItsTitle) {
    Fixture f;
    HeatRow row(app("com.apple.mail", "Mail", 3), true, [] {});
    QToolButton* more = row.detail()->moreButton();
    const QSize size = more->sizeHint();
    more->resize(size);
    const QImage withMenu = rendered(*more);
    QMenu* menu = more->menu();
    more->setMenu(nullptr);
    more->resize(size);  // drawn at the same size, though it would take less room now
    const QImage titleOnly = rendered(*more);
    more->setMenu(menu);
    const QRect title = inkBox(titleOnly);
    const QRect indicator = inkBox(withMenu, &titleOnly);
    ASSERT_FALSE(title.isEmpty());
    ASSERT_FALSE(indicator.isEmpty());
    EXPECT_GT(indicator.left(), title.right()) << "indicator " << indicator.x() << "," << indicator.y() << " "
                                               << indicator.width() << "x" << indicator.height() << ", title "
                                               << title.x() << "," << title.y() << " " << title.width() << "x"
                                               << title.height();
    EXPECT_LE(indicator.bottom(), title.bottom());
}

TEST(HeatRow, NamesFromOutsideAreShownAsWritten) {
    Fixture f;
    HeatRow row(app("x.y", "<img src=/tmp/x.png> A&B", 1), true, [] {});
    bool found = false;
    for (QLabel* label : row.findChildren<QLabel*>()) {
        if (label->text() == "<img src=/tmp/x.png> A&B") {
            found = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(row.detail()->quitButton()->text(), "Quit <img src=/tmp/x.png> A&&B");
    EXPECT_EQ(row.detail()->moreButton()->menu()->actions()[0]->text(),
              QStringLiteral("Force Quit <img src=/tmp/x.png> A&&B\u2026"));
}

TEST(SpinUpList, CountRowsNowAndCauses) {
    Fixture f;
    SpinUpList list(f.monitor);
    EXPECT_EQ(list.header()->trailing(), std::nullopt);
    EXPECT_TRUE(list.showsEmptyCard());

    const Date now = Date::fromUnixSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0);
    std::vector<FanEvent> events;
    for (int i = 0; i < 7; ++i) {
        FanEvent e;
        e.id = UUID::random();
        e.start = now.addingTimeInterval(-600.0 * (i + 1));
        e.end = e.start.addingTimeInterval(60);
        e.peakRPM = 3000;
        e.peakLevel = 0.3;
        e.culprits = {Culprit{HeatSource{"a", "Mail"}, 0.6, 2}};
        events.push_back(e);
    }
    events[0].end.reset();
    events[0].culprits.clear();
    f.monitor.setEvents(events);
    EXPECT_EQ(list.header()->trailing(), QString("7 recorded"));
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(rows[0]->isHighlighted());
    EXPECT_TRUE(rows[0]->showsNow());
    EXPECT_EQ(rows[0]->causeText(), QStringLiteral("Working out the cause\u2026"));
    EXPECT_EQ(rows[0]->durationText(), QStringLiteral("\u00B7 10 min"));
    EXPECT_FALSE(rows[1]->isHighlighted());
    EXPECT_EQ(rows[1]->whenText(), "20 minutes ago");
    EXPECT_EQ(rows[1]->chipCount(), 1);
    EXPECT_EQ(rows[1]->peakText(), "3,000 RPM Peak");

    // Updated in place: the rows stay the same objects.
    events[1].peakRPM = 3500;
    f.monitor.setEvents(events);
    EXPECT_EQ(list.rows()[1], rows[1]);
    EXPECT_EQ(rows[1]->peakText(), "3,500 RPM Peak");
}

// A sample that changes nothing the panel shows (a temperature within the same degree, a
// culprit's average heat, which no chip shows) neither lays the panel out nor repaints it,
// and the chips of a spin-up stay the same widgets, also when a culprit's share changes.
TEST(Panel, AnUnchangedPictureIsNeitherLaidOutNorRepainted) {
    Fixture f;
    setThermalStateReader([] { return ThermalState::fair; });  // the fans card's header has a note
    Panel panel(f.monitor);
    installPanelSections(panel);
    f.monitor.setFans({fan(0, 3000), fan(1, 3100)});
    f.monitor.setTemperatures({61.6, 50.2});
    f.monitor.setApps({app("com.apple.mail", "Mail", 3), app("system:spotlight", "Spotlight", 1, true)});
    f.monitor.setHasMeasured(true);
    FanEvent event;
    event.id = UUID::random();
    event.start = Date::fromUnixSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0 - 3600);
    event.end = event.start.addingTimeInterval(60);
    event.peakRPM = 3000;
    event.peakLevel = 0.3;
    event.culprits = {Culprit{HeatSource{"com.apple.mail", "Mail"}, 0.6, 2}};
    f.monitor.setEvents({event});
    ASSERT_TRUE(shownOnScreen(panel));
    WorkCounter counter(panel);
    ASSERT_TRUE(counter.settle());
    auto* spinUps = qobject_cast<SpinUpList*>(panel.section(PanelSection::spinUpList));
    ASSERT_NE(spinUps, nullptr);
    ASSERT_EQ(spinUps->rows().size(), 1u);
    const QList<QWidget*> parts = spinUps->rows()[0]->findChildren<QWidget*>();
    std::vector<QPointer<QWidget>> kept(parts.begin(), parts.end());

    counter.reset();
    f.monitor.setTemperatures({61.9, 50.4});
    event.culprits[0].averageWatts = 2.5;
    f.monitor.setEvents({event});
    ASSERT_TRUE(counter.settle());
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(counter.layouts, 0);
    for (const auto& part : kept) EXPECT_FALSE(part.isNull());
    EXPECT_EQ(spinUps->rows()[0]->chipCount(), 1);

    // A culprit's new share (an ongoing spin-up's change at most samples) of the same width
    // repaints the share: the chips stay and nothing is laid out.
    const auto chipNames = [&] {
        QStringList names;
        for (QWidget* part : spinUps->rows()[0]->findChildren<QWidget*>())
            if (part->accessibleName().contains(QLatin1Char('%'))) names << part->accessibleName();
        return names;
    };
    EXPECT_EQ(chipNames(), QStringList{"Mail, 60%"});
    event.culprits[0].share = 0.7;
    f.monitor.setEvents({event});
    ASSERT_TRUE(counter.settle());
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(counter.layouts, 0);
    for (const auto& part : kept) EXPECT_FALSE(part.isNull());
    EXPECT_EQ(chipNames(), QStringList{"Mail, 70%"});

    // A new culprit is a new chip, and so is another in a culprit's place.
    event.culprits.push_back(Culprit{HeatSource{"system:spotlight", "Spotlight", std::nullopt, true}, 0.3, 1});
    f.monitor.setEvents({event});
    EXPECT_EQ(spinUps->rows()[0]->chipCount(), 2);
    event.culprits[1].source = HeatSource{"com.apple.Safari", "Safari"};
    f.monitor.setEvents({event});
    EXPECT_EQ(chipNames(), (QStringList{"Mail, 70%", "Safari, 30%"}));
    setThermalStateReader({});
}

// A new fan speed in the headline's subtitle repaints it, and a subtitle of another height
// lays the panel out again: after each change the headline looks as that of a new panel
// showing the same does.
TEST(Panel, NewFanSpeedsInTheHeadlineShowAsInANewPanel) {
    Fixture f;
    f.monitor.setHasMeasured(true);
    f.monitor.setFans({fan(0, 3000)});
    const auto shown = [&](Panel& panel) {
        installPanelSections(panel);
        return shownOnScreen(panel);
    };
    const auto headline = [](Panel& panel) { return qobject_cast<Headline*>(panel.section(PanelSection::headline)); };
    Panel panel(f.monitor);
    ASSERT_TRUE(shown(panel));
    ASSERT_NE(headline(panel), nullptr);
    WorkCounter counter(panel);
    const auto expectLikeNew = [&](const char* step) {
        ASSERT_TRUE(counter.settle());
        Panel fresh(f.monitor);
        ASSERT_TRUE(shown(fresh));
        ASSERT_EQ(fresh.size(), panel.size()) << step;
        EXPECT_EQ(headline(panel)->geometry(), headline(fresh)->geometry()) << step;
        EXPECT_EQ(rendered(*headline(panel)), rendered(*headline(fresh))) << step;
    };
    ASSERT_TRUE(counter.settle());
    counter.reset();
    f.monitor.setFans({fan(0, 3100)});
    ASSERT_TRUE(counter.settle());
    EXPECT_GT(counter.paints, 0);
    EXPECT_TRUE(headline(panel)->subtitle().contains(QStringLiteral("3,100")));
    expectLikeNew("a new speed");

    f.monitor.setApps({app("com.apple.mail", "Mail", 9)});
    expectLikeNew("a longer subtitle");
    f.monitor.setApps({});
    expectLikeNew("short again");
    f.monitor.setFans({fan(0, 3200)});
    expectLikeNew("a new speed again");
}

// Apps that change places in the ranking (at many samples) move their rows within the list,
// and rows that come or go change the list's size and the panel's: after each change the panel
// looks as a new one showing the same does.
TEST(Panel, RowsThatChangePlacesComeAndGoAsInANewPanel) {
    Fixture f;
    f.monitor.setHasMeasured(true);
    std::vector<AppHeat> apps{app("a", "Alpha", 4), app("b", "Beta", 3), app("c", "Gamma", 2), app("d", "Delta", 1)};
    f.monitor.setApps(apps);
    const auto list = [](Panel& panel) { return qobject_cast<HeatList*>(panel.section(PanelSection::heatList)); };
    const auto shown = [&](Panel& panel) {
        installPanelSections(panel);
        return shownOnScreen(panel);
    };
    Panel panel(f.monitor);
    ASSERT_TRUE(shown(panel));
    WorkCounter counter(panel);
    ASSERT_TRUE(counter.settle());
    const auto expectLikeNew = [&](const char* step) {
        ASSERT_TRUE(counter.settle()) << step;
        Panel fresh(f.monitor);
        ASSERT_TRUE(shown(fresh)) << step;
        ASSERT_EQ(fresh.size(), panel.size()) << step;
        const auto rows = list(panel)->rows(), freshRows = list(fresh)->rows();
        ASSERT_EQ(rows.size(), freshRows.size()) << step;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->app().source.key, freshRows[i]->app().source.key) << step << ", row " << i;
            EXPECT_EQ(rows[i]->mapTo(&panel, QPoint()), freshRows[i]->mapTo(&fresh, QPoint())) << step << ", row " << i;
        }
        EXPECT_EQ(rendered(panel), rendered(fresh)) << step;
    };

    std::swap(apps[1], apps[3]);  // the first stays, and so does the headline
    apps[1].heat = 3.5;
    f.monitor.setApps(apps);
    expectLikeNew("a new order");

    apps.push_back(app("e", "Epsilon", 0.5));
    f.monitor.setApps(apps);
    expectLikeNew("a new row");
    f.monitor.setApps({});
    expectLikeNew("no rows");
    f.monitor.setApps({apps[1]});
    expectLikeNew("one row again");
}

namespace {
// Shows `panel` with `apps` measured; answers whether it came on screen.
bool shownWithApps(Panel& panel, Fixture& f, const std::vector<AppHeat>& apps) {
    f.monitor.setApps(apps);
    f.monitor.setHasMeasured(true);
    return shownOnScreen(panel);
}

// The panel's heat list (the panel has its sections).
HeatList* heatListOf(Panel& panel) {
    auto* list = qobject_cast<HeatList*>(panel.section(PanelSection::heatList));
    EXPECT_NE(list, nullptr);
    return list;
}

// Whether the first two of `rows` are on screen, so that their paints can be watched.
bool firstTwoOnScreen(const std::vector<HeatRow*>& rows) {
    return rows.size() >= 2 && !rows[0]->visibleRegion().isEmpty() && !rows[1]->visibleRegion().isEmpty();
}

// The heights at which each of some widgets was painted.
class PaintedHeights : public QObject {
public:
    explicit PaintedHeights(std::vector<QWidget*> widgets) : heights(widgets.size()), widgets_(std::move(widgets)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintedHeights() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::vector<std::vector<int>> heights;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            for (std::size_t i = 0; i < widgets_.size(); ++i)
                if (watched == widgets_[i]) heights[i].push_back(widgets_[i]->height());
        return false;
    }

private:
    std::vector<QWidget*> widgets_;
};
}  // namespace

// A heat row coming or going lays the list out again, one level per round of events. The rows
// that stay are painted only at their final size (a paint between two rounds showed them
// stretched or squeezed for a frame, then painted them again).
TEST(Panel, RowsThatStayArePaintedOnlyAtTheirFinalSize) {
    Fixture f;
    Panel panel(f.monitor);
    installPanelSections(panel);
    f.monitor.setFans({fan(0, 3000)});
    const AppHeat alpha = app("a.alpha", "Alpha", 3), beta = app("b.beta", "Beta", 2);
    ASSERT_TRUE(shownWithApps(panel, f, {alpha, beta, app("c.gamma", "Gamma", 1)}));
    WorkCounter counter(panel);
    ASSERT_TRUE(counter.settle());
    HeatList* list = heatListOf(panel);
    const std::vector<HeatRow*> rows = list->rows();
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_TRUE(firstTwoOnScreen(rows));
    const int height = rows[0]->height();

    PaintedHeights leaving({rows[0], rows[1]});
    f.monitor.setApps({alpha, beta});
    ASSERT_TRUE(counter.settle());
    EXPECT_EQ(list->rows().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        for (int painted : leaving.heights[i]) EXPECT_EQ(painted, height) << "row " << i << " painted at another height";

    PaintedHeights coming({rows[0], rows[1]});
    f.monitor.setApps({alpha, beta, app("d.delta", "Delta", 1)});
    ASSERT_TRUE(counter.settle());
    ASSERT_EQ(list->rows().size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i]->height(), height);
        for (int painted : coming.heights[i]) EXPECT_EQ(painted, height) << "row " << i << " painted at another height";
    }
}

namespace {
// What the window shows: its backing store, as painted so far.
QImage onScreen(QWidget& window) {
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_ARGB32);
}
}  // namespace

// The whole panel painted at a pixel ratio of 1, into the image formats of a window's backing
// store, is the same with the pieces that stay (the scroll bar) copied from their images as
// with every piece painted directly: the first paint and the next one, which copies the
// images already made.
TEST(Panel, PiecesCopiedFromTheirImagesPaintTheSamePanel) {
    Fixture f;
    Panel panel(f.monitor);
    installPanelSections(panel);
    f.monitor.setFans({fan(0, 3100), fan(1, 2400)});
    std::vector<History::Point> history;
    for (int i = 0; i < 40; ++i) {
        History::Point p = point(2.0 * i);
        p.fanRPM = 1800 + 37.5 * i;
        p.fanLevel = 0.3 + 0.01 * i;
        p.appHeat = {{"a.alpha", 2 + 0.05 * i}, {"b.beta", 1.5 - 0.02 * i}, {"c.gamma", 0.5 + 0.1 * (i % 3)}};
        history.push_back(p);
    }
    f.monitor.setHistory(history);
    ASSERT_TRUE(shownWithApps(panel, f, {app("a.alpha", "Alpha", 3.3), app("b.beta", "Beta", 1.7), app("c.gamma", "Gamma", 0.6)}));
    WorkCounter counter(panel);
    ASSERT_TRUE(counter.settle());
    for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        const auto paint = [&](bool copying) { return test::renderedCopying(panel, format, copying); };
        const QImage direct = paint(false);
        EXPECT_TRUE(paint(true) == direct) << "first paint, format " << format;
        EXPECT_TRUE(paint(true) == direct) << "next paint, format " << format;
    }
}

// A row that comes or goes at the end of the heat list (at many samples, as apps cross into
// the list and out of it) is painted where it is: the rows that stay, with the same figures,
// are not painted again, and the window shows what a new panel shows.
TEST(Panel, ARowComingOrGoingAtTheEndRepaintsNoRowThatStays) {
    Fixture f;
    Panel panel(f.monitor);
    installPanelSections(panel);
    f.monitor.setFans({fan(0, 3000), fan(1, 3000), fan(2, 3000)});
    // Enough rows for the panel to stand at its full height, as a busy Mac's does: the window
    // keeps its size, and the list scrolls.
    std::vector<AppHeat> fewer;
    for (int i = 0; i < 7; ++i) fewer.push_back(app("app." + std::to_string(i), "App " + std::to_string(i), 7.0 - i));
    std::vector<AppHeat> more = fewer;
    more.push_back(app("app.last", "Last", 0.5));
    ASSERT_TRUE(shownWithApps(panel, f, fewer));
    WorkCounter counter(panel);
    ASSERT_TRUE(counter.settle());
    HeatList* list = heatListOf(panel);
    const std::vector<HeatRow*> rows = list->rows();
    ASSERT_EQ(rows.size(), fewer.size());
    ASSERT_TRUE(firstTwoOnScreen(rows));
    const QSize size = panel.size();

    const std::vector<std::pair<const std::vector<AppHeat>*, const char*>> steps{
        {&more, "a row came"}, {&fewer, "a row went"}, {&more, "a row came again"}};
    for (const auto& [apps, step] : steps) {
        PaintedHeights painted({rows[0], rows[1]});
        f.monitor.setApps(*apps);
        ASSERT_TRUE(counter.settle()) << step;
        ASSERT_EQ(list->rows().size(), apps->size()) << step;
        ASSERT_EQ(panel.size(), size) << step;
        for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(painted.heights[i].empty()) << step << ": row " << i << " painted";
        Panel fresh(f.monitor);
        installPanelSections(fresh);
        ASSERT_TRUE(shownOnScreen(fresh)) << step;
        WorkCounter freshCounter(fresh);
        ASSERT_TRUE(freshCounter.settle()) << step;
        ASSERT_EQ(fresh.size(), size) << step;
        EXPECT_EQ(onScreen(panel), onScreen(fresh)) << step;
    }
}

namespace {
QLabel* labelShowing(QWidget& root, const QString& text) {
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(&root)) return label;
    return nullptr;
}

// The label holds its whole text at the size it asks for.
void expectFits(QLabel* label) {
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text())) << label->text().toStdString();
    EXPECT_GE(label->height(), label->sizeHint().height()) << label->text().toStdString();
}
}  // namespace

// New figures of the same width (the digits are tabular) repaint their labels without laying
// anything out; a wider figure widens its label, and a label with a width of its own keeps it.
TEST(FansCard, FiguresOfTheSameWidthAreNotLaidOutAgain) {
    Fixture f;
    FansCard card(f.monitor);
    f.monitor.setFans({fan(0, 3000)});
    f.monitor.setTemperatures({61.6, 50.2});
    card.resize(360, card.sizeHint().height());
    card.show();
    WorkCounter counter(card);
    ASSERT_TRUE(counter.settle());
    const int speedWidth = labelShowing(card, "3000 RPM")->width();

    counter.reset();
    f.monitor.setFans({fan(0, 3100)});
    f.monitor.setTemperatures({71.6, 50.2});
    ASSERT_TRUE(counter.settle());
    EXPECT_EQ(counter.layouts, 0);
    EXPECT_GT(counter.paints, 0);
    expectFits(labelShowing(card, "72\u00B0"));

    f.monitor.setFans({fan(0, 6000)});
    f.monitor.setTemperatures({101, 50.2});
    card.resize(360, card.sizeHint().height());
    ASSERT_TRUE(counter.settle());
    expectFits(labelShowing(card, "101\u00B0"));
    QLabel* speed = labelShowing(card, "6000 RPM");
    expectFits(speed);
    EXPECT_EQ(speed->width(), speedWidth);
}

// The same for a heat row's figures; the heat stays centred on the name's line, which the
// name and its badge make taller than the heat's own text.
TEST(HeatRow, FiguresOfTheSameWidthAreNotLaidOutAgain) {
    Fixture f;
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system);
        AppHeat heat = app("x", "Mail", 3, system);
        HeatRow row(heat, false, [] {});
        row.resize(360, row.sizeHint().height());
        row.show();
        WorkCounter counter(row);
        ASSERT_TRUE(counter.settle());
        QLabel* name = labelShowing(row, "Mail");
        ASSERT_NE(name, nullptr);

        counter.reset();
        heat.heat = 4;
        heat.share = 0.2;
        row.setApp(heat);
        ASSERT_TRUE(counter.settle());
        EXPECT_EQ(counter.layouts, 0);
        EXPECT_GT(counter.paints, 0);

        heat.heat = 15;
        heat.share = 0.55;
        heat.cpuCores = 3.5;
        row.setApp(heat);
        ASSERT_TRUE(counter.settle());
        QLabel* watts = labelShowing(row, "15 W");
        expectFits(watts);
        expectFits(labelShowing(row, "55% of Heat"));
        ASSERT_NE(watts, nullptr);
        EXPECT_EQ(watts->geometry().center().y(), name->geometry().center().y());
    }
}

// A collapsed row builds no details (most rows are never expanded, and rows come and go with
// the samples) and builds them up to date as it expands.
TEST(HeatRow, HiddenDetailsCatchUpWhenShown) {
    Fixture f;
    AppHeat mail = app("com.apple.mail", "Mail", 3);
    HeatRow row(mail, false, [] {});
    mail.processes = {ProcessHeat{101, "Mail", 1, 0, 2, true}, ProcessHeat{102, "Mail Helper", 0.5, 0, 1, false}};
    row.setApp(mail);
    EXPECT_TRUE(row.findChildren<HeatDetail*>().isEmpty());  // no work for what is not shown
    row.setExpanded(true);
    EXPECT_EQ(row.detail()->processRowCount(), 2);
    EXPECT_TRUE(row.detail()->showsEstimateNote());
    mail.processes.pop_back();
    row.setApp(mail);
    EXPECT_EQ(row.detail()->processRowCount(), 1);
    EXPECT_FALSE(row.detail()->showsEstimateNote());
}

// The chart works its picture out again whenever one of its inputs changes: the apps, the
// resting speed, the history.
// A sample that moves only the plots repaints only them: the axis labels and the legend are
// not drawn again. Every pixel the sample changed lies in what is repainted.
TEST(HistoryChart, ASampleRepaintsThePlotsAndEveryPixelThatChanged) {
    Fixture f;
    HistoryChart chart;
    chart.resize(340, chart.sizeHint().height());
    const std::vector<AppHeat> apps{app("a", "Mail", 2), app("b", "Notes", 1)};
    std::vector<History::Point> history{point(0), point(2), point(4)};
    chart.setInputs(history, apps, 1200);
    ASSERT_TRUE(shownOnScreen(chart));
    WorkCounter counter(chart);
    ASSERT_TRUE(counter.settle());
    const QImage before = rendered(chart);
    const auto legend = chart.geometry().legend;
    const auto labels = chart.geometry().axisLabels;
    ASSERT_FALSE(legend.empty());

    struct Repainted : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } repainted;
    chart.installEventFilter(&repainted);
    history.push_back(point(6));
    chart.setInputs(history, apps, 1200);
    ASSERT_TRUE(counter.settle());
    chart.removeEventFilter(&repainted);
    ASSERT_EQ(chart.geometry().legend, legend);
    ASSERT_EQ(chart.geometry().axisLabels, labels);
    const QRect changed = inkBox(rendered(chart), &before);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_TRUE((QRegion(changed) - repainted.region).isEmpty());
    for (const auto& key : legend) EXPECT_FALSE(repainted.region.intersects(key.labelRect.toAlignedRect()));
    for (const auto& label : labels) EXPECT_FALSE(repainted.region.intersects(label.rect.toAlignedRect()));
}

// Histories of a busy machine, full and short: jittered times, heat that jumps, an app that
// comes and goes, and a fan that steps up and down. The plots drawn in stretches, over the
// whole chart or a part of it, at whole and fractional pixel ratios, are the plots drawn whole.
TEST(HistoryChart, PlotsPaintedInStretchesMatchThePlotsPaintedWhole) {
    Fixture f;
    for (const int points : {300, 23}) {
        std::vector<History::Point> history;
        for (int i = 0; i < points; ++i) {
            History::Point p = point(2.0 * i + 0.013 * (i % 7));
            p.fanRPM = 1800 + 900 * ((i * 300 / points / 40) % 3) + 37 * (i % 5);
            p.appHeat["a"] = 3 + 2.5 * std::sin(i * 0.3) + (i % 11 == 0 ? 4 : 0);
            if ((i / 5) % 2 == 0) p.appHeat["b"] = 1.5 + (i % 3);
            p.appHeat["c"] = 0.4 * (i % 4);
            p.appHeat["d"] = i > points / 2 ? 2.0 : 0.0;
            history.push_back(std::move(p));
        }
        HistoryChart chart;
        chart.resize(340, chart.sizeHint().height());
        chart.setInputs(history, {app("a", "Mail", 4), app("b", "Notes", 3), app("c", "Music", 2), app("d", "Xcode", 1)},
                        1200);
        const chart::ChartGeometry& g = chart.geometry();
        ASSERT_EQ(g.plots.xs.size(), static_cast<std::size_t>(points));
        ASSERT_EQ(g.plots.heatTops.size(), 4u);
        const auto paint = [&](double ratio, const QRect& dirty, int stretch) {
            QImage image((QSizeF(chart.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(236, 236, 236));
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setClipRect(dirty);
            HistoryChart::paintPlots(p, g, dirty, Theme::current(), stretch);
            return image;
        };
        for (const double ratio : {1.0, 1.25, 2.0}) {
            for (const QRect& dirty : {chart.rect(), QRect(37, 3, 201, 90)}) {
                const QImage whole = paint(ratio, dirty, 0);
                EXPECT_TRUE(paint(ratio, dirty, HistoryChart::plotStretch) == whole)
                    << points << " points, ratio " << ratio << ", from x " << dirty.left();
                EXPECT_FALSE(whole == paint(ratio, {}, 0)) << "nothing was drawn";
            }
        }
    }
}

TEST(HistoryChart, NewInputsRedrawTheChart) {
    Fixture f;
    HistoryChart chart;
    chart.resize(340, chart.sizeHint().height());
    const std::vector<History::Point> history{point(0), point(2), point(4)};
    const auto labels = [&] {
        std::vector<QString> shown;
        for (const auto& key : chart.geometry().legend) shown.push_back(key.label);
        return shown;
    };
    chart.setInputs(history, {app("a", "Mail", 2)}, 1200);
    EXPECT_EQ(labels(), std::vector<QString>{"Mail"});
    chart.setInputs(history, {app("a", "Mail", 2), app("b", "Notes", 1)}, 1200);
    EXPECT_EQ(labels(), (std::vector<QString>{"Mail", "Notes"}));
    const auto ticks = chart.geometry().axisLabels.size();
    const auto fanLine = chart.geometry().plots.fanYs;
    chart.setInputs(history, {app("a", "Mail", 2), app("b", "Notes", 1)}, 5200);
    EXPECT_NE(chart.geometry().plots.fanYs, fanLine);
    auto longer = history;
    longer.push_back(point(6));
    const auto heat = chart.geometry().plots.heatTops;
    chart.setInputs(longer, {app("a", "Mail", 2), app("b", "Notes", 1)}, 5200);
    EXPECT_NE(chart.geometry().plots.heatTops, heat);
    EXPECT_GT(ticks, 0u);

    // Known by the monitor's revision: a new revision is drawn, the same one is the same list,
    // and new apps or a new resting speed are still drawn with it.
    chart.setInputs(history, {app("a", "Mail", 2), app("b", "Notes", 1)}, 5200, 7);
    EXPECT_EQ(chart.geometry().plots.heatTops, heat);
    chart.setInputs(longer, {app("a", "Mail", 2), app("b", "Notes", 1)}, 5200, 8);
    const auto longerHeat = chart.geometry().plots.heatTops;
    EXPECT_NE(longerHeat, heat);
    chart.setInputs(longer, {app("a", "Mail", 2)}, 5200, 8);
    EXPECT_EQ(labels(), std::vector<QString>{"Mail"});
    const auto fastLine = chart.geometry().plots.fanYs;
    chart.setInputs(longer, {app("a", "Mail", 2)}, 1200, 8);
    EXPECT_NE(chart.geometry().plots.fanYs, fastLine);
    // Back to lists compared by content: the last list is not taken as known.
    chart.setInputs(history, {app("a", "Mail", 2)}, 1200);
    EXPECT_NE(chart.geometry().plots.heatTops, longerHeat);
}

// Relative start times are worked out against the monitor's clock when the list is built and
// again each time the panel opens, also when no spin-up changed meanwhile.
TEST(SpinUpList, OpeningThePanelReadsTheTimesAgainstTheClockAgain) {
    test::guiApplication();
    const auto dispatch = dispatch::makeQtDispatch();
    CalvaneSettings settings{nullptr};
    Date clock = Date::fromUnixSeconds(1'700'000'000);
    HeatMonitorServices services{dispatch.get()};
    services.now = [&] { return clock; };
    HeatMonitor monitor(settings, std::nullopt, services);
    for (const double minutes : {14, 8, 7}) {
        FanEvent e;
        e.id = UUID::random();
        e.start = clock.addingTimeInterval(-60 * minutes);
        e.end = e.start.addingTimeInterval(60);
        e.peakRPM = 3000;
        e.peakLevel = 0.3;
        monitor.eventEnded(e, false);
    }
    SpinUpList list(monitor);
    const auto whens = [&] {
        std::vector<QString> texts;
        for (const SpinUpRow* row : list.rows()) texts.push_back(row->whenText());
        return texts;
    };
    monitor.setPanelVisible(true);
    EXPECT_EQ(whens(), (std::vector<QString>{"7 minutes ago", "8 minutes ago", "14 minutes ago"}));
    // Closed and opened again later, with no new spin-up meanwhile.
    monitor.setPanelVisible(false);
    clock = clock.addingTimeInterval(180);
    monitor.setPanelVisible(true);
    EXPECT_EQ(whens(), (std::vector<QString>{"10 minutes ago", "11 minutes ago", "17 minutes ago"}));
    monitor.setPanelVisible(false);
    clock = clock.addingTimeInterval(3600);
    monitor.setPanelVisible(true);
    EXPECT_EQ(whens(), (std::vector<QString>{"1 hour ago", "1 hour ago", "1 hour ago"}));
}

// The headline writes the fans' speed with the locale's digit grouping, as the spin-up rows
// write their peaks. Qt reads the system locale from the environment once, so the check runs
// in a fresh copy of this test program started under a German locale.
TEST(Headline, FanSpeedIsGroupedAsTheLocaleGroupsDigits) {
    const test::ScopedEnvironment locale("LC_ALL", "de_DE.UTF-8");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Fixture f;
            Headline headline(f.monitor);
            SpinUpList list(f.monitor);
            f.monitor.setFans({fan(0, 2902)});
            f.monitor.setApps({app("com.apple.mail", "Mail", 3)});
            FanEvent e;
            e.id = UUID::random();
            e.start = Date::fromUnixSeconds(1'700'000'000);
            e.end = e.start.addingTimeInterval(60);
            e.peakRPM = 2939;
            f.monitor.setEvents({e});
            f.monitor.setHasMeasured(true);
            const QString texts = headline.subtitle() + QLatin1Char('|') + list.rows().at(0)->peakText();
            std::fprintf(stderr, "%s\n", texts.toUtf8().constData());
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "Fans at 2[.]902 RPM[.][|]2[.]939 RPM Peak");
}

// The panel keeps its 384-point column whatever names it shows: long names give way (a heat
// row's name and "Quit <name>" end in an ellipsis, process names shorten in the middle, the
// note shortens, the headline breaks a long word), and every figure and control stays inside
// the column, collapsed and expanded.
TEST(PanelWidth, LongNamesGiveWayAndEveryFigureStaysInTheColumn) {
    test::MonitorFixture f;
    const std::string names[] = {
        "Mail",
        "Harbor Lights Studio Pro X",
        "Harbor Lights Studio Pro X with the Extended Plug-In Suite for Teams 2",  // 70 characters
        std::string(70, 'h'),                                                 // one 70-character word
    };
    for (const std::string& name : names) {
        for (const bool expanded : {false, true}) {
            SCOPED_TRACE(name + (expanded ? ", expanded" : ", collapsed"));
            const AppHeat app = busyApp(name);
            f.monitor.setApps({app});
            f.monitor.setFans({fan(0, 2902), fan(1, 2950)});
            f.monitor.setHasMeasured(true);
            Panel panel(f.monitor, expanded ? std::optional<std::string>(app.source.key) : std::nullopt);
            installPanelSections(panel);
            panel.show();
            ASSERT_TRUE(test::waitUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();

            EXPECT_EQ(panel.width(), 384);
            EXPECT_EQ(panel.column()->width(), 384);
            const auto* scroller = panel.findChild<QScrollArea*>();
            ASSERT_NE(scroller, nullptr);
            EXPECT_EQ(scroller->horizontalScrollBar()->maximum(), 0) << "the content scrolls sideways";
            for (const QWidget* widget : panel.column()->findChildren<QWidget*>()) {
                if (!widget->isVisibleTo(&panel) || widget->size().isEmpty()) continue;
                const QRect box(widget->mapTo(panel.column(), QPoint(0, 0)), widget->size());
                EXPECT_TRUE(box.left() >= 0 && box.right() < 384)
                    << describe(widget).toStdString() << " spans " << box.left() << "..." << box.right();
            }

            auto* list = qobject_cast<HeatList*>(panel.section(PanelSection::heatList));
            ASSERT_NE(list, nullptr);
            HeatRow* row = list->row(app.source.key);
            ASSERT_NE(row, nullptr);
            const bool isLong = name.size() > 26;
            EXPECT_EQ(row->shownName().endsWith(QStringLiteral("\u2026")), isLong) << row->shownName().toStdString();
            if (!expanded) continue;
            ASSERT_TRUE(row->showsDetails());
            const auto* quit = qobject_cast<QuietButton*>(row->detail()->quitButton());
            ASSERT_NE(quit, nullptr);
            // The name gives way to the figures; a short one is shown whole.
            if (isLong) {
                EXPECT_TRUE(quit->shownText().endsWith(QStringLiteral("\u2026"))) << quit->shownText().toStdString();
            } else if (name.size() < 26) {
                EXPECT_EQ(quit->shownText(), quit->text());
            }
            EXPECT_EQ(quit->text(), QString::fromStdString("Quit " + name));
            if (isLong) {
                EXPECT_TRUE(row->detail()->processName(1).contains(QStringLiteral("\u2026")));
            }
        }
    }
}

// Tab walks the panel's controls in the order the panel shows them, also when a row's
// details were made after the rows below it; Shift-Tab walks back.
TEST(PanelKeyboard, TabFollowsThePanelsOrder) {
    test::MonitorFixture f;
    AppHeat first = busyApp("Harbor Lights");
    AppHeat second = busyApp("Mail");
    second.source.key = "com.apple.mail";
    second.heat = 3;
    f.monitor.setApps({first, second});
    f.monitor.setHasMeasured(true);
    Panel panel(f.monitor);
    installPanelSections(panel);
    panel.show();
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(panel.isActiveWindow());
    auto* list = qobject_cast<HeatList*>(panel.section(PanelSection::heatList));
    ASSERT_NE(list, nullptr);
    HeatRow* top = list->row(first.source.key);
    HeatRow* below = list->row(second.source.key);
    ASSERT_TRUE(top && below);
    top->chevron()->click();
    ASSERT_TRUE(top->showsDetails());

    auto* gear = panel.findChild<QWidget*>(QStringLiteral("panelMenuButton"));
    ASSERT_NE(gear, nullptr);
    const std::vector<QWidget*> order{gear, top->chevron(), static_cast<QWidget*>(top->detail()->quitButton()), top->detail()->moreButton(),
                                      below->chevron(), gear};
    const auto press = [](int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
        return QApplication::focusWidget();
    };
    gear->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), gear);
    std::vector<QWidget*> seen{gear};
    for (std::size_t i = 1; i < order.size(); ++i) seen.push_back(press(Qt::Key_Tab));
    EXPECT_EQ(seen, order);
    EXPECT_EQ(press(Qt::Key_Backtab), static_cast<QWidget*>(below->chevron()));
    EXPECT_EQ(press(Qt::Key_Backtab), static_cast<QWidget*>(top->detail()->moreButton()));
}
