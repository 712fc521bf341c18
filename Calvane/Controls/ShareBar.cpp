/*
 * Paints a full-width capsule as the track and over it a second one, whose width and colour both
 * follow from the share.
 */
#include "Calvane/Controls/ShareBar.hpp"

#include <QPainter>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Painting.hpp"

namespace calvane {

using namespace controls;

ShareBar::ShareBar(double share, QWidget* parent) : QWidget(parent), share_(share) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(shareBarHeight));
}

// The 100 is just a preferred width, as the Expanding policy lets the bar take more; the height is
// the one fixed in the constructor.
QSize ShareBar::sizeHint() const { return QSize(100, int(shareBarHeight)); }

void ShareBar::setShare(double share) {
    // An unchanged share costs no repaint, so callers may set it on every refresh.
    if (share == share_) return;
    share_ = share;
    update();
}

void ShareBar::paintEvent(QPaintEvent*) {
    const Theme theme = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillCapsule(painter, rect(), theme.color(NamedColor::primary, shareTrackOpacity));
    const double fill = shareFillWidth(share_, width());
    // With no width to fill, the bare track remains.
    if (fill > 0) fillCapsule(painter, QRectF(0, 0, fill, height()), theme.color(shareColor(share_)));
}

}  // namespace calvane
