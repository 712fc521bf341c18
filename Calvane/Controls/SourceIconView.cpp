/*
 * Paints a heat source as a square picture, asking appIcon at each paint and falling back to a
 * tile with a symbol. The view keeps no image itself: appIcon remembers its answer by source key,
 * so repeated questions from paintEvent and showsIcon are cheap and agree with each other.
 */
#include "Calvane/Controls/SourceIconView.hpp"

#include <cmath>

#include <QPainter>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Painting.hpp"
#include "Calvane/Controls/SourceIcons.hpp"
#include "Calvane/Controls/Symbols.hpp"

namespace calvane {

using namespace controls;

SourceIconView::SourceIconView(HeatSource source, double size, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), size_(size) {
    // Needs size_ to be set already, which the initializer list sees to.
    setFixedSize(sizeHint());
}

QSize SourceIconView::sizeHint() const {
    // A size of 18.5 makes a widget of 19 pixels, while the picture is still painted 18.5 wide
    // from the top left corner.
    const int side = static_cast<int>(std::ceil(size_));
    return QSize(side, side);
}

void SourceIconView::setSource(HeatSource source) {
    if (source == source_) return;
    source_ = std::move(source);
    update();
}

bool SourceIconView::showsIcon() const { return appIcon(source_).has_value(); }

void SourceIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The icon comes in its own resolution and is scaled to the frame, which would look jagged
    // without smoothing.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, size_, size_);
    if (const auto icon = appIcon(source_)) {
        painter.drawImage(frame, *icon);
        return;
    }
    const Theme theme = Theme::current();
    fillRoundedRect(painter, frame, sourceTileCornerRadius(size_), theme.color(NamedColor::primary, sourceTileOpacity));
    const double side = sourceSymbolSize(size_);
    drawSymbol(painter, symbolName(source_), QRectF((size_ - side) / 2, (size_ - side) / 2, side, side),
               theme.foreground(Foreground::secondary));
}

}  // namespace calvane
