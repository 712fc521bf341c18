#include "Calvane/PanelSections/HistoryChart.hpp"

#include <algorithm>

#include <QDateTime>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Theme.hpp"
#include "Calvane/HeatMonitor/LocaleGrouping.hpp"

namespace calvane {

namespace {
Date currentDate() { return Date::fromUnixSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0); }

// A label or legend text in the system font at `points`, on one line in the painter's pen.
void drawChartText(QPainter& painter, const QRectF& rect, double points, const QString& text) {
    painter.setFont(systemFont(points));
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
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
    data_ = chart::chartData({}, {}, 0, currentDate());
    layOut();
}

void HistoryChart::setInputs(const std::vector<History::Point>& history, const std::vector<AppHeat>& apps,
                             double idleRPM, std::optional<uint64_t> historyRevision) {
    // With history the picture depends on the inputs alone (the date only places an empty
    // chart), so the inputs of the last picture need no working out again: the fans card hands
    // them over when its fans change too, which mostly leaves the chart's resting speed as it was.
    const bool sameHistory = historyRevision ? historyRevision == historyRevision_ : history == history_;
    if (!history.empty() && sameHistory && apps == apps_ && idleRPM == idleRPM_) return;
    if (historyRevision) {
        history_.clear();
    } else if (!sameHistory) {
        history_ = history;
    }
    historyRevision_ = historyRevision;
    apps_ = apps;
    idleRPM_ = idleRPM;
    auto data = chart::chartData(history, apps, idleRPM, currentDate());
    if (data == data_) return;
    data_ = std::move(data);
    const QRect before = plotRect();
    if (layOut())
        update(before | plotRect());  // the labels and the legend are drawn as they were
    else
        update();
}

void HistoryChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

bool HistoryChart::layOut() {
    chart::ChartGeometry next = chart::chartGeometry(data_, width(), localeDigitGrouping());
    const bool onlyPlots = next.plotRight == geometry_.plotRight && next.fanBottomY == geometry_.fanBottomY &&
                           next.axisLabels == geometry_.axisLabels && next.legend == geometry_.legend &&
                           next.fanKey == geometry_.fanKey && next.fanKeyLabelRect == geometry_.fanKeyLabelRect;
    geometry_ = std::move(next);
    return onlyPlots;
}

QRect HistoryChart::plotRect() const {
    return QRectF(-lineReach, -lineReach, geometry_.plotRight + 2 * lineReach, geometry_.fanBottomY + 2 * lineReach)
               .toAlignedRect() &
           rect();
}

QSize HistoryChart::sizeHint() const {
    using namespace chart;
    return QSize(300, static_cast<int>(topPadding + heatHeight + gap + fanHeight + gap + legendHeight));
}

// Qt's rasterizer starts every fill with a small fixed pool of cells and, when a band of the
// outline needs more, renders that band again in halves, and then everything again with a
// pool twice as large: a plot line across the whole width was worked through more than twenty
// times. The plots are therefore painted in narrow stretches, each clipped to its stretch and
// drawn from the pieces of the outlines around it, which fit the pool at once. A clipped piece
// paints the same pixels as the whole outline (see pointsAround), so the picture is unchanged.
void HistoryChart::paintPlots(QPainter& p, const chart::ChartGeometry& g, const QRect& dirty, const Theme& theme,
                              int stretch) {
    const chart::PlotPoints& plots = g.plots;
    if (plots.xs.empty() || dirty.isEmpty()) return;
    const QPen linePen(theme.color(NamedColor::orange), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    QLinearGradient gradient(0, g.fanTopY, 0, g.fanBottomY);
    gradient.setColorAt(0, theme.color(NamedColor::orange, 0.35));
    gradient.setColorAt(1, theme.color(NamedColor::orange, 0.05));
    QPolygonF outline;
    // The top series first, so that the lower ones lie over it.
    const auto paintPieces = [&](chart::PointRange fills, chart::PointRange line) {
        p.setPen(Qt::NoPen);
        for (std::size_t s = plots.heatTops.size(); s-- > 0;) {
            chart::heatArea(g, s, fills.first, fills.last, outline);
            p.setBrush(chartPalette()[s % 4]);
            p.drawPolygon(outline);
        }
        chart::fanBand(g, fills.first, fills.last, outline);
        p.setBrush(gradient);
        p.drawPolygon(outline);
        chart::fanLine(g, line.first, line.last, outline);
        p.setPen(linePen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(outline);
    };
    // Drawn whole when asked, and after a clock was set back (the points are then not in order).
    if (stretch <= 0 || !std::is_sorted(plots.xs.begin(), plots.xs.end())) {
        const chart::PointRange all{0, plots.xs.size() - 1};
        paintPieces(all, all);
        return;
    }
    // Stretches start at whole multiples of their width, so that neighbours share their edge
    // exactly and every pixel is painted in one of them.
    const int start = dirty.left() - ((dirty.left() % stretch) + stretch) % stretch;
    for (int left = start; left <= dirty.right(); left += stretch) {
        p.save();
        p.setClipRect(QRectF(left, dirty.top(), stretch, dirty.height()), Qt::IntersectClip);
        paintPieces(chart::pointsAround(plots.xs, left, left + stretch, fillReach),
                    chart::pointsAround(plots.xs, left, left + stretch, lineReach));
        p.restore();
    }
}

void HistoryChart::paintEvent(QPaintEvent* event) {
    const chart::ChartGeometry& g = geometry_;
    // Texts outside the repainted part (the plots alone, most samples) are not drawn.
    const auto outside = [&](const QRectF& frame) { return !event->rect().intersects(frame.toAlignedRect().adjusted(-2, -2, 2, 2)); };
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme theme = Theme::current();
    const QColor secondary = theme.foreground(Foreground::secondary);

    p.save();
    p.setPen(QPen(theme.color(NamedColor::primary, 0.08), 1));
    for (double y : g.gridLines) p.drawLine(QPointF(0, y), QPointF(g.plotRight, y));
    p.restore();
    paintPlots(p, g, event->rect() & plotRect(), theme);
    p.setPen(secondary);
    for (const auto& label : g.axisLabels)
        if (!outside(label.rect)) drawChartText(p, label.rect, label.points, label.text);

    for (const auto& key : g.legend) {
        if (outside(key.dot) && outside(key.labelRect)) continue;
        p.setPen(Qt::NoPen);
        p.setBrush(chartPalette()[key.colour]);
        p.drawEllipse(key.dot);
        p.setPen(secondary);
        drawChartText(p, key.labelRect, chart::legendPoints, key.label);
    }
    if (outside(g.fanKey) && outside(g.fanKeyLabelRect)) return;
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(NamedColor::orange));
    p.drawRoundedRect(g.fanKey, 1, 1);
    p.setPen(secondary);
    drawChartText(p, g.fanKeyLabelRect, chart::legendPoints, QStringLiteral("Fan"));
}

}  // namespace calvane
