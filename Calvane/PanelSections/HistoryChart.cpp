#include "Calvane/PanelSections/HistoryChart.hpp"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Theme.hpp"
#include "Calvane/HeatMonitor/LocaleGrouping.hpp"
#include "Calvane/PanelSections/ChartMath.hpp"

namespace calvane {

namespace {
constexpr double topPadding = 2, heatHeight = 64, fanHeight = 34, gap = 6, legendHeight = 14, axisWidth = 46;

Date currentDate() { return Date::fromUnixSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0); }

void drawAxisText(QPainter& p, const QString& text, double x, double y, const QColor& color) {
    QFont font = systemFont(8.5);
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    if (width > axisWidth) font.setPointSizeF(font.pointSizeF() * std::max(0.7, axisWidth / width));
    p.setFont(font);
    p.setPen(color);
    y = std::max(y, 6.0);  // the top label stays inside the chart
    p.drawText(QRectF(x, y - 6, axisWidth, 12), Qt::AlignLeft | Qt::AlignVCenter, text);
}
}  // namespace

const std::vector<QColor>& HistoryChart::chartPalette() {
    static const std::vector<QColor> palette{QColor(0, 122, 255), QColor(175, 82, 222), QColor(48, 176, 199),
                                             QColor(255, 45, 85)};
    return palette;
}

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Heat by app over the last minutes"));
    setAccessibleDescription(QStringLiteral("Fan speed over the last minutes"));
}

void HistoryChart::setInputs(std::vector<History::Point> history, std::vector<AppHeat> apps, double idleRPM) {
    history_ = std::move(history);
    apps_ = std::move(apps);
    idleRPM_ = idleRPM;
    update();
}

QSize HistoryChart::sizeHint() const {
    return QSize(300, static_cast<int>(topPadding + heatHeight + gap + fanHeight + gap + legendHeight));
}

void HistoryChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme theme = Theme::current();
    const QColor secondary = theme.foreground(Foreground::secondary);
    const double plotRight = width() - axisWidth - 4;
    const auto domain = chart::timeDomain(history_, currentDate());
    const double t0 = domain.lower.timeIntervalSinceReferenceDate, t1 = domain.upper.timeIntervalSinceReferenceDate;
    auto xOf = [&](const History::Point& point) {
        return chart::valueToPixel(point.time.timeIntervalSinceReferenceDate, t0, t1, 0, plotRight);
    };

    // Heat: stacked areas, drawn top series first so lower ones lie over them.
    const auto top = chart::topApps(apps_);
    const auto stacks = chart::stackedHeat(history_, top);
    const auto ticks = chart::heatTicks(chart::stackedMaximum(stacks));
    const double heatTop = topPadding, heatBottom = topPadding + heatHeight;
    auto heatY = [&](double v) { return chart::valueToPixel(v, 0, ticks.back(), heatBottom, heatTop); };
    for (double tick : ticks) {
        p.setPen(QPen(theme.color(NamedColor::primary, 0.08), 1));
        p.drawLine(QPointF(0, heatY(tick)), QPointF(plotRight, heatY(tick)));
        drawAxisText(p, QString::fromStdString(chart::heatTickLabel(tick)), plotRight + 4, heatY(tick), secondary);
    }
    for (int s = static_cast<int>(top.size()) - 1; s >= 0 && !history_.empty(); --s) {
        QPainterPath area;
        for (std::size_t i = 0; i < history_.size(); ++i) {
            const QPointF point(xOf(history_[i]), heatY(stacks[i][s]));
            i == 0 ? area.moveTo(point) : area.lineTo(point);
        }
        for (std::size_t i = history_.size(); i-- > 0;)
            area.lineTo(xOf(history_[i]), heatY(s == 0 ? 0 : stacks[i][s - 1]));
        area.closeSubpath();
        p.fillPath(area, chartPalette()[s % 4]);
    }

    // Fans: a band from the resting speed up to the sample, and its line.
    const double fanTop = chart::fanTop(history_, idleRPM_);
    const double fanY0 = heatBottom + gap, fanY1 = fanY0 + fanHeight;
    auto fanY = [&](double v) { return chart::valueToPixel(v, idleRPM_, fanTop, fanY1, fanY0); };
    if (!history_.empty()) {
        QPainterPath line, band;
        for (std::size_t i = 0; i < history_.size(); ++i) {
            const QPointF point(xOf(history_[i]), fanY(chart::fanSample(history_[i].fanRPM, idleRPM_)));
            if (i == 0) {
                line.moveTo(point);
                band.moveTo(point);
            } else {
                line.lineTo(point);
                band.lineTo(point);
            }
        }
        band.lineTo(xOf(history_.back()), fanY1);
        band.lineTo(xOf(history_.front()), fanY1);
        band.closeSubpath();
        QLinearGradient gradient(0, fanY0, 0, fanY1);
        gradient.setColorAt(0, theme.color(NamedColor::orange, 0.35));
        gradient.setColorAt(1, theme.color(NamedColor::orange, 0.05));
        p.fillPath(band, gradient);
        QPen pen(theme.color(NamedColor::orange), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        p.strokePath(line, pen);
    }
    const DigitGrouping grouping = localeDigitGrouping();
    for (double tick : chart::fanTicks(idleRPM_, fanTop))
        drawAxisText(p, QString::fromStdString(chart::fanTickLabel(tick, grouping)), plotRight + 4, fanY(tick), secondary);

    // Legend.
    const double legendY = fanY1 + gap + legendHeight / 2;
    const QFont legendFont = systemFont(9.5);
    const QFontMetricsF metrics(legendFont);
    p.setFont(legendFont);
    const auto labels = chart::seriesLabels(top);
    double x = 0;
    const QString fanText = QStringLiteral("Fan");
    const double fanKeyWidth = 10 + 4 + metrics.horizontalAdvance(fanText);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(chartPalette()[i % 4]);
        p.drawEllipse(QRectF(x, legendY - 3, 6, 6));
        x += 10;
        const double room = std::max(0.0, width() - fanKeyWidth - 10 - x);
        const QString text = metrics.elidedText(QString::fromStdString(labels[i]), Qt::ElideRight, room);
        p.setPen(secondary);
        p.drawText(QRectF(x, legendY - 7, room, 14), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += metrics.horizontalAdvance(text) + 10;
    }
    const double fanX = width() - fanKeyWidth;
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(NamedColor::orange));
    p.drawRoundedRect(QRectF(fanX, legendY - 1, 10, 2), 1, 1);
    p.setPen(secondary);
    p.drawText(QRectF(fanX + 14, legendY - 7, fanKeyWidth, 14), Qt::AlignLeft | Qt::AlignVCenter, fanText);
}

}  // namespace calvane
