#include "Calvane/Controls/PaintedOnce.hpp"

#include <algorithm>
#include <cmath>

#include <QPaintDevice>
#include <QPainter>
#include <QPaintEngine>

namespace calvane {

namespace {
bool& copying() {
    static bool enabled = true;
    return enabled;
}
}  // namespace

void PaintedOnce::setCopying(bool enabled) { copying() = enabled; }

bool PaintedOnce::copies(const QPainter& painter) {
    if (!copying()) return false;
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy())) return false;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1) return false;
    if (!painter.device() || painter.device()->devicePixelRatio() != 1) return false;
    // What Qt's raster engine paints into: a widget's backing store, or the image or pixmap a
    // widget is rendered into, is an image.
    const QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return false;
    const QPaintDevice* target = engine->paintDevice();
    if (!target || target->devType() != QInternal::Image) return false;
    const QImage::Format format = static_cast<const QImage*>(target)->format();
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

void PaintedOnce::draw(QPainter& painter, const QRect& bounds, const Key& key, const std::function<void(QPainter&)>& paint) {
    if (bounds.isEmpty()) return;
    if (!copies(painter)) {
        paint(painter);
        return;
    }
    const int hints = static_cast<int>(painter.renderHints());
    if (bounds != bounds_ || key != key_ || hints != hints_ || image_.isNull()) {
        bounds_ = bounds;
        key_ = key;
        hints_ = hints;
        image_ = QImage(bounds.size(), QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
        QPainter p(&image_);
        p.setRenderHints(painter.renderHints());
        p.translate(-bounds.topLeft());
        paint(p);
        ++imagesMade_;
    }
    // Qt's raster engine hands a blend of 96 rows or more to its thread pool and waits for it:
    // a tall piece (the panel's scroll bar) is copied in bands of fewer rows, for the same pixels.
    constexpr int band = 64;
    for (int y = 0; y < image_.height(); y += band)
        painter.drawImage(bounds.topLeft() + QPoint(0, y), image_,
                          QRect(0, y, image_.width(), std::min(band, image_.height() - y)));
}

}  // namespace calvane
