/*
 * Takes a widget to a PNG file in three steps that can also be used singly: renderAtScale draws
 * it, encodePNG packs the pixels, and saveSnapshot writes them and words the result.
 * writeWidgetSnapshot chains them and returns an empty result if drawing or encoding fails, before
 * the path is touched.
 */
#include "Calvane/DeveloperModes/WidgetSnapshot.hpp"

#include <QBuffer>
#include <QImageWriter>
#include <QWidget>

#include "Platform/Files/OutputFile.hpp"

namespace calvane {
namespace {

constexpr int scale = 2;

}  // namespace

std::optional<QImage> renderAtTwiceSize(QWidget& widget) { return renderAtScale(widget, scale); }

std::optional<QImage> renderAtScale(QWidget& widget, double pixelsPerPoint) {
    const QSize points = widget.size();
    // Written as a negated comparison so that NaN is refused along with zero and negative scales.
    if (points.isEmpty() || !(pixelsPerPoint > 0)) return std::nullopt;
    QImage image(points * pixelsPerPoint, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    // Set before drawing, so the widget paints in points and fills the image: 300 by 200 points at
    // scale 2 cover 600 by 400 pixels.
    image.setDevicePixelRatio(pixelsPerPoint);
    // A new QImage holds uninitialised pixels, which would show wherever the widget paints
    // nothing.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

std::optional<QByteArray> encodePNG(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || png.isEmpty()) return std::nullopt;
    return png;
}

SnapshotResult saveSnapshot(const std::string& path, const QByteArray& png, QSize points) {
    if (const auto error = files::writeOutputFile(path, std::string_view(png.constData(), static_cast<std::size_t>(png.size()))))
        return {false, "Could not write snapshot: " + path + ": " + error->reason, error->notRegularFile};
    return {true, "Wrote " + path + " (" + std::to_string(points.width()) + "\u00D7" + std::to_string(points.height()) +
                      " pt)"};
}

SnapshotResult writeWidgetSnapshot(QWidget& widget, const std::string& path) {
    const auto image = renderAtTwiceSize(widget);
    if (!image) return {};
    const auto png = encodePNG(*image);
    if (!png) return {};
    return saveSnapshot(path, *png, widget.size());
}

}  // namespace calvane
