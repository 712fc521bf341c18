#include "Calvane/DeveloperModes/WidgetSnapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QBuffer>
#include <QImageWriter>
#include <QWidget>

namespace calvane {
namespace {

constexpr int scale = 2;

// Writes all of `data` to `path`; the system's reason on failure.
std::optional<std::string> writeFile(const std::string& path, const QByteArray& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return std::strerror(errno);
    const char* bytes = data.constData();
    std::size_t left = static_cast<std::size_t>(data.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return std::strerror(error);
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::strerror(errno);
    return std::nullopt;
}

}  // namespace

std::optional<QImage> renderAtTwiceSize(QWidget& widget) { return renderAtScale(widget, scale); }

std::optional<QImage> renderAtScale(QWidget& widget, double pixelsPerPoint) {
    const QSize points = widget.size();
    if (points.isEmpty() || !(pixelsPerPoint > 0)) return std::nullopt;
    QImage image(points * pixelsPerPoint, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.setDevicePixelRatio(pixelsPerPoint);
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

SnapshotResult writeWidgetSnapshot(QWidget& widget, const std::string& path) {
    const auto image = renderAtTwiceSize(widget);
    if (!image) return {};
    const auto png = encodePNG(*image);
    if (!png) return {};
    if (const auto reason = writeFile(path, *png)) return {false, "Could not write snapshot: " + *reason};
    return {true, "Wrote " + path + " (" + std::to_string(widget.width()) + "\u00D7" + std::to_string(widget.height()) +
                      " pt)"};
}

}  // namespace calvane
