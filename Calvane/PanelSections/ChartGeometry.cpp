#include "Calvane/PanelSections/ChartGeometry.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include "Calvane/Controls/Fonts.hpp"

namespace calvane::chart {

namespace {

// The width of `text` in the system font of `points`. The same labels come back with every
// sample, and measuring one shapes it anew, so widths are kept by text for the screen's
// resolution (which the measure depends on).
double textWidth(double points, const QString& text) {
    thread_local std::map<std::pair<double, QString>, double> widths;
    thread_local double resolution = 0;
    const QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    const double now = screen ? screen->logicalDotsPerInchY() : 0;
    if (now != resolution || widths.size() > 512) {
        widths.clear();
        resolution = now;
    }
    auto key = std::make_pair(points, text);
    if (const auto found = widths.find(key); found != widths.end()) return found->second;
    const double width = QFontMetricsF(systemFont(points)).horizontalAdvance(text);
    widths.emplace(std::move(key), width);
    return width;
}

// The axis's font shrinks for a label wider than its frame, to 0.7 of its size at most.
AxisLabel axisLabel(const std::string& text, double x, double y) {
    AxisLabel label{QString::fromStdString(text), {}, axisPoints};
    const double width = textWidth(axisPoints, label.text);
    if (width > axisWidth) label.points = axisPoints * std::max(0.7, axisWidth / width);
    y = std::max(y, 6.0);  // the top label stays inside the chart
    label.rect = QRectF(x, y - 6, axisWidth, 12);
    return label;
}

// The keys of the series: each label whole where the row has room, else shortened with an
// ellipsis to a fair share of it but never below three characters; keys that cannot have
// that much are left out, the last first.
std::vector<LegendKey> legendKeys(const std::vector<std::string>& labels, double room, double centre) {
    std::vector<QString> texts;
    std::vector<double> ideal, minimum;
    for (const auto& label : labels) {
        texts.push_back(QString::fromStdString(label));
        ideal.push_back(textWidth(legendPoints, texts.back()));
        minimum.push_back(textWidth(legendPoints, texts.back().left(3) + QStringLiteral("\u2026")));
    }
    const auto widths = legendLabelWidths(ideal, minimum, room, 20);
    std::vector<LegendKey> keys;
    double x = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        LegendKey key;
        key.dot = QRectF(x, centre - 3, 6, 6);
        key.colour = static_cast<int>(i % 4);
        x += 10;
        // A hair of slack: the share was measured in fractions that elision rounds.
        key.label = widths[i] >= ideal[i] ? texts[i]
                                          : QFontMetricsF(systemFont(legendPoints))
                                                .elidedText(texts[i], Qt::ElideRight, widths[i] + 0.5);
        const double drawn = textWidth(legendPoints, key.label);
        key.labelRect = QRectF(x, centre - 7, std::max(widths[i], drawn), 14);
        x += drawn + 10;
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace

ChartGeometry chartGeometry(const ChartData& data, double width, const DigitGrouping& grouping) {
    ChartGeometry g;
    g.plotRight = width - axisWidth - 4;
    const double t0 = data.domain.lower.timeIntervalSinceReferenceDate;
    const double t1 = data.domain.upper.timeIntervalSinceReferenceDate;
    auto xOf = [&](std::size_t i) { return valueToPixel(data.times[i], t0, t1, 0, g.plotRight); };
    const std::size_t points = data.times.size();

    // Heat: stacked areas, each from its series' top back along the top of the one below.
    const double heatTop = topPadding, heatBottom = topPadding + heatHeight;
    auto heatY = [&](double v) { return valueToPixel(v, 0, data.heatTicks.back(), heatBottom, heatTop); };
    for (double tick : data.heatTicks) {
        g.gridLines.push_back(heatY(tick));
        g.axisLabels.push_back(axisLabel(heatTickLabel(tick), g.plotRight + 4, heatY(tick)));
    }
    const std::size_t series = data.labels.size();
    g.plots.heatBaseY = heatY(0);
    for (std::size_t i = 0; i < points; ++i) g.plots.xs.push_back(xOf(i));
    for (std::size_t s = 0; s < series && points > 0; ++s) {
        std::vector<double> tops;
        tops.reserve(points);
        for (std::size_t i = 0; i < points; ++i) tops.push_back(heatY(data.stacks[i][s]));
        g.plots.heatTops.push_back(std::move(tops));
    }

    // Fans: a band from the resting speed up to the sample, and its line.
    g.fanTopY = heatBottom + gap;
    g.fanBottomY = g.fanTopY + fanHeight;
    auto fanY = [&](double v) { return valueToPixel(v, data.idleRPM, data.fanTop, g.fanBottomY, g.fanTopY); };
    for (std::size_t i = 0; i < points; ++i) g.plots.fanYs.push_back(fanY(data.fanSamples[i]));
    for (double tick : data.fanTicks)
        g.axisLabels.push_back(axisLabel(fanTickLabel(tick, grouping), g.plotRight + 4, fanY(tick)));

    // Legend: the series' keys, then, at the right end, the fan's.
    const double centre = g.fanBottomY + gap + legendHeight / 2;
    const double fanKeyWidth = 10 + 4 + textWidth(legendPoints, QStringLiteral("Fan"));
    g.legend = legendKeys(data.labels, width - fanKeyWidth, centre);
    const double fanX = width - fanKeyWidth;
    g.fanKey = QRectF(fanX, centre - 1, 10, 2);
    g.fanKeyLabelRect = QRectF(fanX + 14, centre - 7, fanKeyWidth, 14);
    return g;
}

void fanLine(const ChartGeometry& g, std::size_t first, std::size_t last, QPolygonF& outline) {
    outline.clear();
    for (std::size_t i = first; i <= last; ++i) outline.append(QPointF(g.plots.xs[i], g.plots.fanYs[i]));
}

void heatArea(const ChartGeometry& g, std::size_t series, std::size_t first, std::size_t last, QPolygonF& outline) {
    const PlotPoints& plots = g.plots;
    outline.clear();
    const std::vector<double>& tops = plots.heatTops[series];
    for (std::size_t i = first; i <= last; ++i) outline.append(QPointF(plots.xs[i], tops[i]));
    for (std::size_t i = last + 1; i-- > first;)
        outline.append(QPointF(plots.xs[i], series == 0 ? plots.heatBaseY : plots.heatTops[series - 1][i]));
}

void fanBand(const ChartGeometry& g, std::size_t first, std::size_t last, QPolygonF& outline) {
    fanLine(g, first, last, outline);
    outline.append(QPointF(g.plots.xs[last], g.fanBottomY));
    outline.append(QPointF(g.plots.xs[first], g.fanBottomY));
}

PointRange pointsAround(const std::vector<double>& xs, double left, double right, double reach) {
    // The last point before left - reach (else the first), and the first after right + reach
    // (else the last).
    const auto after = std::upper_bound(xs.begin(), xs.end(), right + reach);
    const auto before = std::lower_bound(xs.begin(), xs.end(), left - reach);
    PointRange range;
    range.first = before == xs.begin() ? 0 : static_cast<std::size_t>(before - xs.begin()) - 1;
    range.last = after == xs.end() ? xs.size() - 1 : static_cast<std::size_t>(after - xs.begin());
    return range;
}

}  // namespace calvane::chart
