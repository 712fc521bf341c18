/*
 * Builds the fans panel in its constructor and keeps it up to date from the monitor's signals.
 * Each change signal runs the refresh methods of the parts that show the changed values. Two flags
 * hold back repeated work: chartPending_ puts off the chart until the monitor has published the
 * whole sample, and thermalNoteIsCurrent_ limits the signals to one thermal reading per turn of
 * the event loop.
 */
#include "Calvane/PanelSections/FansCard.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Calvane/Controls/CardBackground.hpp"
#include "Calvane/Controls/FanGauge.hpp"
#include "Calvane/Controls/SectionHeader.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/PanelSections/HistoryChart.hpp"
#include "Calvane/PanelSections/KeyedRows.hpp"
#include "Calvane/PanelSections/Labels.hpp"
#include "Calvane/PanelSections/Metric.hpp"
#include "Calvane/PanelSections/SectionTexts.hpp"
#include "CalvaneCore/Formatters.hpp"
#include "CalvaneCore/StatusTexts.hpp"

namespace calvane {

namespace {
// Keeps a missing reading missing, so that Metric can tell it from a text.
std::optional<QString> qText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}
}  // namespace

FansCard::FansCard(HeatMonitor& monitor, QWidget* parent) : QWidget(parent), monitor_(monitor) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    header_ = new SectionHeader(QStringLiteral("Fans"));
    layout->addWidget(header_);
    auto* card = new CardBackground(false);
    layout->addWidget(card);
    auto* content = card->contentLayout();
    content->setSpacing(10);

    noteRow_ = new QWidget;
    auto* noteLayout = new QHBoxLayout(noteRow_);
    noteLayout->setContentsMargins(0, 0, 0, 0);
    noteLayout->setSpacing(6);
    noteSymbol_ = new QLabel;
    note_ = wrappingLabel({}, 11, FontWeight::regular, Foreground::secondary);
    noteLayout->addWidget(noteSymbol_, 0, Qt::AlignTop);
    noteLayout->addWidget(note_, 1);
    content->addWidget(noteRow_);

    // Starts empty; refreshFans adds and removes the rows, which keep this place between the note
    // and the metrics.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(10);
    content->addLayout(rowsLayout_);

    auto* metricsRow = new QHBoxLayout;
    metricsRow->setSpacing(0);
    // The metrics start blank and share the width equally. refreshMetrics fills them by position,
    // so their order there is the order on screen.
    for (auto& metric : metrics_) {
        metric = new Metric({}, std::nullopt, {});
        metricsRow->addWidget(metric, 1);
    }
    content->addLayout(metricsRow);
    chart_ = new HistoryChart;
    content->addWidget(chart_);

    // Each part follows only the properties it shows; the thermal note is read with the
    // first of a sample's changes and stands for the rest of them.
    auto follow = [this](auto signal, auto... parts) {
        // The card is the connection's context, so the connection ends with it. The parts run in
        // the order they were passed, after the thermal note.
        connect(&monitor_, signal, this, [this, parts...] {
            refreshThermalNoteOncePerTurn();
            (..., (this->*parts)());
        });
    };
    follow(&HeatMonitor::sensorsChanged, &FansCard::refreshSensorNote);
    follow(&HeatMonitor::fansChanged, &FansCard::refreshFans, &FansCard::refreshChart);  // the chart's floor
    for (auto signal : {&HeatMonitor::temperaturesChanged, &HeatMonitor::powerChanged, &HeatMonitor::gpuUtilizationChanged})
        follow(signal, &FansCard::refreshMetrics);
    for (auto signal : {&HeatMonitor::historyChanged, &HeatMonitor::appsChanged}) follow(signal, &FansCard::refreshChart);
    // Draws only if a change during publishing asked for it; a sample that touches neither
    // history, apps nor fans leaves the chart alone.
    connect(&monitor_, &HeatMonitor::published, this, [this] {
        if (chartPending_) drawChart();
    });
    // Comes last because it writes to the header, note, metrics and chart, which must all exist by
    // now.
    refresh();
}

// Makes an empty row; refreshFans fills it. The fixed widths of name and speed keep the gauges of
// all rows aligned, whatever the texts say.
FansCard::FanRow FansCard::makeRow() {
    FanRow row;
    row.widget = new QWidget;
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    row.name = plainLabel({}, 11.5, FontWeight::medium);
    row.name->setFixedWidth(38);
    row.gauge = new FanGauge;
    row.speed = figureLabel(11.5, FontWeight::medium);
    row.speed->setFixedWidth(72);
    row.speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(row.name);
    layout->addWidget(row.gauge, 1);
    layout->addWidget(row.speed);
    return row;
}

// Fills every part directly, without waiting for a signal. It reads the thermal state itself and
// leaves thermalNoteIsCurrent_ as it is.
void FansCard::refresh() {
    refreshThermalNote();
    refreshSensorNote();
    refreshFans();
    refreshMetrics();
    refreshChart();
}

void FansCard::refreshThermalNote() {
    const auto note = thermalNote(currentThermalState());
    // Passing nullopt clears an earlier note once the thermal state no longer calls for one.
    header_->setTrailing(note ? std::optional<QString>(QString::fromStdString(*note)) : std::nullopt);
}

void FansCard::refreshThermalNoteOncePerTurn() {
    // A sample's changes arrive together in one turn of the main loop; the state is read at
    // the first (a file and a socket of the virtual Mac) and anew in the next turn.
    if (thermalNoteIsCurrent_) return;
    thermalNoteIsCurrent_ = true;
    refreshThermalNote();
    // The queued call runs only after control is back in the event loop, so further signals of
    // this turn find the flag still set. Without it the note would never be read again from a
    // signal. Qt drops the call if the card is destroyed first.
    QMetaObject::invokeMethod(this, [this] { thermalNoteIsCurrent_ = false; }, Qt::QueuedConnection);
}

void FansCard::refreshSensorNote() {
    const QColor secondary = Theme::current().foreground(Foreground::secondary);
    const SensorStatus sensors = monitor_.sensors();
    // With the sensors available the row is hidden, so its old text and symbol can stay as they
    // are.
    noteRow_->setVisible(sensors != SensorStatus::available);
    if (sensors == SensorStatus::noFans) {
        note_->setText(QStringLiteral("This Mac has no fans. Calvane still shows what's heating it."));
        setSymbol(noteSymbol_, QStringLiteral("info.circle"), secondary, 11, 14);
    } else if (sensors == SensorStatus::unavailable) {
        note_->setText(QStringLiteral(
            "Calvane can't read this Mac's fan and temperature sensors. It still shows what's heating it."));
        setSymbol(noteSymbol_, QStringLiteral("exclamationmark.triangle"), secondary, 11, 14);
    }
}

void FansCard::refreshFans() {
    const Theme theme = Theme::current();
    // Fan rows by index, in list order; rows of fans that left are removed.
    const auto& fans = monitor_.fans();
    // Built in the order of fans, so position i below names the same fan in both lists. The key is
    // the fan's own index, which lets a row stay with its fan when others come or go.
    std::vector<int> indices;
    for (const FanReading& fan : fans) indices.push_back(fan.index);
    updateKeyedRows(
        rows_, rowsLayout_, indices, [this](std::size_t) { return makeRow(); },
        [&](FanRow& row, std::size_t i) {
            const FanReading& fan = fans[i];
            // The fan count goes into the name, so a fan added or removed can rename the others;
            // each row is therefore rewritten at every refresh.
            row.name->setText(QString::fromStdString(fan.name(static_cast<int>(fans.size()))));
            row.gauge->setValues(fan.level(), gaugeTarget(fan));
            setFigureText(row.speed, QString::fromStdString(fanSpeedText(fan.rpm)));
            setLabelColor(row.speed, theme.foreground(fan.isAboveIdle() ? Foreground::primary : Foreground::secondary));
            // Read back from the two labels, so it has to follow the lines that set their texts.
            row.widget->setAccessibleName(row.name->text() + QStringLiteral(", ") + row.speed->text());
        },
        [](const FanRow& row) { return row.widget; });
}

// One method serves the temperature, power and GPU signals and rewrites the whole row for any of
// them. A reading that is absent arrives as nullopt, along with the sentence that explains why.
void FansCard::refreshMetrics() {
    const auto& temperatures = monitor_.temperatures();
    metrics_[0]->setValues(QStringLiteral("CPU"), qText(temperatureText(temperatures.cpu)),
                           QStringLiteral("This Mac doesn't report its CPU temperature."));
    metrics_[1]->setValues(QStringLiteral("GPU"), qText(temperatureText(temperatures.gpu)),
                           QStringLiteral("This Mac doesn't report its GPU temperature."));
    const PowerMetric power(monitor_.power());
    metrics_[2]->setValues(QString::fromStdString(power.label), qText(power.value),
                           QStringLiteral("This Mac doesn't report its power draw."));
    metrics_[3]->setValues(QStringLiteral("GPU Busy"), qText(busyText(monitor_.gpuUtilization())),
                           QStringLiteral("This Mac's graphics driver doesn't report how busy the GPU is."));
}

// During publishing several signals can ask for the chart, such as fans, history and apps. They
// only set the flag, so the chart is drawn once, from the complete sample; outside publishing it
// is drawn at once.
void FansCard::refreshChart() {
    if (monitor_.isPublishing()) {
        chartPending_ = true;
        return;
    }
    drawChart();
}

void FansCard::drawChart() {
    // Cleared before drawing, so a direct draw also settles a request still waiting.
    chartPending_ = false;
    // With fewer than three points the chart is hidden and its inputs are left untouched.
    const bool charts = monitor_.history().size() >= 3;
    if (charts) {
        double idle = 0;
        // The chart has one floor for all fans, the highest idle speed: 1200 and 1350 give 1350.
        // Without fans it stays 0, for which chart::fanTicks leaves out the idle tick.
        for (const FanReading& fan : monitor_.fans()) idle = std::max(idle, fan.idleRPM());
        chart_->setInputs(monitor_.history(), monitor_.apps(), idle, monitor_.historyRevision());
    }
    chart_->setVisible(charts);
}

// Looks up the row by the fan's index, not its place in the list, and gives an empty string when
// no row has that index.
QString FansCard::speedText(int index) const {
    const auto found = rows_.find(index);
    return found == rows_.end() ? QString() : found->second.speed->text();
}

}  // namespace calvane
