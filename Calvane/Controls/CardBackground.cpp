#include "Calvane/Controls/CardBackground.hpp"

#include <algorithm>

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Painting.hpp"

namespace calvane {

CardBackground::CardBackground(bool isHighlighted, QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), highlighted_(isHighlighted) {
    const int padding = static_cast<int>(controls::cardPadding);
    layout_->setContentsMargins(padding, padding, padding, padding);
}

void CardBackground::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    update();
}

void CardBackground::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const Theme theme = Theme::current();
    // Behind a figure that changed, away from the rounded corners and the border, the card is
    // its plain fill: a rectangle paints the same pixels as the rounded path, for less. Only
    // the part that reaches a corner or the border draws the rounded card, clipped to it.
    if (interiorSize_ != size()) {
        interior_ = cardInterior(rect());
        interiorSize_ = size();
    }
    const QRegion& interior = interior_;
    const QColor fill = theme.color(NamedColor::primary, controls::cardFillOpacity(highlighted_));
    // In bands of fewer rows than make the raster engine hand a fill to a worker thread: a tall
    // part costs a wake-up of that thread and a wait for it, for a plain rectangle.
    const int band = std::max(1, static_cast<int>(64 / devicePixelRatioF()));
    for (const QRect& part : event->region() & interior)
        for (int y = part.top(); y <= part.bottom(); y += band)
            painter.fillRect(QRect(part.left(), y, part.width(), std::min(band, part.bottom() + 1 - y)), fill);
    const QRegion edges = event->region() - interior;
    if (edges.isEmpty()) return;
    painter.setClipRegion(edges);
    paintCardBackground(painter, rect(), theme, highlighted_);
}

}  // namespace calvane
