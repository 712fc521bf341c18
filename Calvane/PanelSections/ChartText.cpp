#include "Calvane/PanelSections/ChartText.hpp"

#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include "Calvane/Controls/Fonts.hpp"

namespace calvane {

namespace {
// The texts a chart shows at once are a dozen; the bound only keeps a long run from
// collecting every figure it ever showed.
constexpr std::size_t maximumLayouts = 64;
}  // namespace

ChartText::ChartText() = default;
ChartText::~ChartText() = default;

void ChartText::draw(QPainter& painter, const QRectF& rect, double points, const QString& text) {
    QPaintDevice* device = painter.device();
    const Key key{text, points, device ? device->logicalDpiY() : 0};
    auto found = layouts_.find(key);
    if (found == layouts_.end()) {
        if (layouts_.size() >= maximumLayouts) layouts_.clear();
        auto layout = std::make_unique<QTextLayout>(text, systemFont(points), device);
        QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
        option.setWrapMode(QTextOption::ManualWrap);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        line.setLineWidth(0x01000000);  // one line, as long as the text
        line.setPosition(QPointF(0, 0));
        layout->endLayout();
        found = layouts_.emplace(key, std::move(layout)).first;
    }
    const QTextLine line = found->second->lineAt(0);
    const double height = line.ascent() + line.descent();
    const QPointF origin(rect.x(), rect.y() + (rect.height() - height) / 2);
    // Cut to its rectangle only when it does not fit, as drawText does.
    const bool clips = !rect.contains(QRectF(origin, QSizeF(line.naturalTextWidth(), height)));
    if (clips) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    line.draw(&painter, origin);
    if (clips) painter.restore();
}

}  // namespace calvane
