// Figure labels against plain QLabels: the same size and the same pixels for each text,
// alignment, margin, width, row height, state and resolution; a new text laid out once, for
// its size and its paint together, and never drawn from an older layout.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QPalette>

#include "Calvane/Controls/FigureLabel.hpp"
#include "Calvane/HeatMonitor/testing/MonitorFixture.hpp"
#include "Calvane/PanelSections/FansCard.hpp"
#include "Calvane/PanelSections/HeatDetail.hpp"
#include "Calvane/PanelSections/HeatRow.hpp"
#include "Calvane/PanelSections/Labels.hpp"

using namespace calvane;

namespace {

QImage labelPicture(QLabel& label, double ratio) {
    QImage image(label.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    label.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

struct FigureCase {
    const char* name;
    QString text;
    double points = 10.5;
    FontWeight weight = FontWeight::regular;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int width = -1;      // a fixed width of its own, as the details' columns have
    int rowHeight = -1;  // as setFigureText is given for a taller row
    std::function<void(QLabel&)> setUp = nullptr;
};

// Both labels of a case, set up and given their text as the panel does.
void prepare(QLabel& label, const FigureCase& c) {
    label.setFont(systemFont(c.points, c.weight));
    setLabelColor(&label, Theme::current().foreground(Foreground::secondary));
    label.setAlignment(c.alignment);
    if (c.width >= 0) label.setFixedWidth(c.width);
    if (c.setUp) c.setUp(label);
    setFigureText(&label, c.text, c.rowHeight);
}

void expectSameAsQLabel(FigureLabel& figure, const FigureCase& c) {
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    prepare(plain, c);
    EXPECT_EQ(figure.size(), plain.size());
    EXPECT_EQ(figure.sizeHint(), plain.sizeHint());
    EXPECT_EQ(figure.minimumSizeHint(), plain.minimumSizeHint());
    for (const double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        EXPECT_TRUE(labelPicture(figure, ratio) == labelPicture(plain, ratio));
    }
}

}  // namespace

TEST(FigureLabel, MeasuresAndPaintsAsAQLabelDoes) {
    test::MonitorFixture f;
    const auto right = Qt::AlignRight | Qt::AlignVCenter;
    const std::vector<FigureCase> cases{
        {"watts", QStringLiteral("12.3 W"), 12, FontWeight::semibold},
        {"estimated", QStringLiteral("\u22480.42 W"), 10.5, FontWeight::regular, right, 48},
        {"CPU column", QStringLiteral("CPU 103%"), 10.5, FontWeight::regular, right, 64},
        {"fan speed", QStringLiteral("2,314 RPM"), 11.5, FontWeight::medium, right, 72},
        {"temperature", QStringLiteral("61\u00B0"), 13, FontWeight::semibold},
        {"empty", QString()},
        {"ampersand", QStringLiteral("R&D 5 W")},
        {"centred", QStringLiteral("7.25 W"), 10.5, FontWeight::regular, Qt::AlignCenter, 61},
        {"top right", QStringLiteral("7.25 W"), 10.5, FontWeight::regular, Qt::AlignRight | Qt::AlignTop, 61, 25},
        {"bottom left", QStringLiteral("7.25 W"), 10.5, FontWeight::regular, Qt::AlignLeft | Qt::AlignBottom, -1, 25},
        {"wider than its width", QStringLiteral("123,456 RPM"), 11.5, FontWeight::medium, right, 30},
        {"in a taller row", QStringLiteral("4.2 W"), 12, FontWeight::semibold, Qt::AlignLeft | Qt::AlignVCenter, -1, 23},
        {"spaces", QStringLiteral(" 5 W  "), 10.5, FontWeight::regular, right, 50},
        {"margins and indent", QStringLiteral("5.5 W"), 10.5, FontWeight::regular, right, -1, -1,
         [](QLabel& l) {
             l.setContentsMargins(2, 1, 3, 2);
             l.setMargin(1);
             l.setIndent(4);
         }},
        {"disabled", QStringLiteral("3.1 W"), 10.5, FontWeight::regular, Qt::AlignLeft | Qt::AlignVCenter, -1, -1,
         [](QLabel& l) { l.setEnabled(false); }},
        {"another foreground role", QStringLiteral("88%"), 10.5, FontWeight::regular, Qt::AlignLeft | Qt::AlignVCenter, -1, -1,
         [](QLabel& l) {
             QPalette palette = l.palette();
             palette.setColor(QPalette::Text, QColor(200, 30, 30));
             l.setPalette(palette);
             l.setForegroundRole(QPalette::Text);
         }},
        {"two lines (drawn as QLabel)", QStringLiteral("5 W\n6 W")},
        {"right to left (drawn as QLabel)", QStringLiteral("\u05D0 5 W")},
    };
    for (const FigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        FigureLabel figure;
        prepare(figure, c);
        expectSameAsQLabel(figure, c);
    }
}

// One layout per new text serves its size and its paints; a new text, font or palette is
// shown at once, never from the layout before.
TEST(FigureLabel, ANewTextIsLaidOutOnceAndShownAtOnce) {
    test::MonitorFixture f;
    FigureCase c{"figure", QStringLiteral("12.3 W"), 12, FontWeight::semibold, Qt::AlignRight | Qt::AlignVCenter, 48};
    FigureLabel figure;
    prepare(figure, c);
    labelPicture(figure, 1);
    const int made = figure.layoutsMade();
    EXPECT_EQ(made, 1);
    for (int i = 0; i < 3; ++i) {
        (void)figure.sizeHint();
        (void)figure.minimumSizeHint();
        labelPicture(figure, 1 + i % 2);
    }
    EXPECT_EQ(figure.layoutsMade(), made);

    c.text = QStringLiteral("45.6 W");  // the same width: the label keeps its size
    const QSize size = figure.size();
    setFigureText(&figure, c.text);
    labelPicture(figure, 1);
    EXPECT_EQ(figure.layoutsMade(), made + 1);
    EXPECT_EQ(figure.size(), size);
    expectSameAsQLabel(figure, c);

    c.points = 14;
    prepare(figure, c);
    expectSameAsQLabel(figure, c);

    setLabelColor(&figure, QColor(10, 120, 200));
    c.setUp = [](QLabel& l) { setLabelColor(&l, QColor(10, 120, 200)); };
    expectSameAsQLabel(figure, c);
}

// Held at its size, a label grows with a wider text and keeps its size for a narrower one,
// as a QLabel does: both answer the same size after each new figure.
TEST(FigureLabel, NewFiguresHoldItAtAQLabelsSize) {
    test::MonitorFixture f;
    FigureLabel figure;
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    for (QLabel* label : {static_cast<QLabel*>(&figure), &plain}) label->setFont(systemFont(12, FontWeight::semibold));
    for (const char* text : {"5 W", "123.4 W", "7 W", "", "12 W", "12 W", "1,234.5 W"}) {
        SCOPED_TRACE(text);
        for (QLabel* label : {static_cast<QLabel*>(&figure), &plain}) setFigureText(label, QString::fromUtf8(text), 19);
        EXPECT_EQ(figure.size(), plain.size());
        EXPECT_EQ(figure.sizeHint(), plain.sizeHint());
        EXPECT_EQ(figure.minimumSizeHint(), plain.minimumSizeHint());
    }
}

// The panel's figures are figure labels: every label a sample changes is one, and lays its
// new text out once.
TEST(FigureLabel, ThePanelsFiguresAreLaidOutOncePerNewText) {
    test::MonitorFixture f;
    AppHeat mail;
    mail.source = HeatSource{"com.apple.mail", "Mail", std::nullopt, false};
    mail.heat = 3;
    mail.share = 0.1;
    mail.cpuCores = 0.5;
    mail.processes = {ProcessHeat{101, "Mail", 0.5, 0, 3, false}};
    HeatRow row(mail, true, [] {});
    row.resize(360, row.sizeHint().height());
    FansCard card(f.monitor);
    FanReading fan;
    fan.index = 0;
    fan.rpm = 3000;
    fan.minimumRPM = 1200;
    fan.maximumRPM = 6000;
    f.monitor.setFans({fan});
    f.monitor.setTemperatures({61.6, 50.2});
    card.resize(360, card.sizeHint().height());
    const std::vector<QWidget*> views{&row, &card};
    auto labels = [&] {
        std::map<QLabel*, std::pair<QString, int>> all;  // text and layouts made
        for (QWidget* view : views)
            for (QLabel* label : view->findChildren<QLabel*>()) {
                auto* figure = qobject_cast<FigureLabel*>(label);
                all[label] = {label->text(), figure ? figure->layoutsMade() : -1};
            }
        return all;
    };
    for (QWidget* view : views) view->grab();
    const auto before = labels();

    mail.heat = 4;
    mail.share = 0.2;
    mail.cpuCores = 0.75;
    mail.processes[0].cpuCores = 0.75;
    mail.processes[0].watts = 4;
    row.setApp(mail);
    fan.rpm = 3100;
    f.monitor.setFans({fan});
    f.monitor.setTemperatures({71.6, 40.2});
    for (QWidget* view : views) view->grab();
    int changed = 0;
    for (const auto& [label, now] : labels()) {
        const auto& [text, made] = before.at(label);
        if (now.first == text) continue;
        ++changed;
        SCOPED_TRACE(text.toStdString() + " -> " + now.first.toStdString());
        EXPECT_NE(qobject_cast<FigureLabel*>(label), nullptr);
        EXPECT_EQ(now.second, made + 1);
    }
    EXPECT_GE(changed, 8);  // heat, share, CPU, a process's CPU and heat, a fan, two temperatures
}
