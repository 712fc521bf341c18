// A widget written as a PNG image at twice its size in points: drawn into an image in
// memory, encoded in memory and written to the path exactly as given (relative paths from
// the working folder; an existing file is replaced).
#pragma once

#include <optional>
#include <string>

#include <QByteArray>
#include <QImage>

class QWidget;

namespace calvane {

// The widget drawn at `scale` pixels per point (the image's device pixel ratio); none when
// no image can be made.
std::optional<QImage> renderAtScale(QWidget& widget, double scale);
// The widget drawn at twice its size (device pixel ratio 2).
std::optional<QImage> renderAtTwiceSize(QWidget& widget);

// The image as PNG data; none when it cannot be encoded.
std::optional<QByteArray> encodePNG(const QImage& image);

struct SnapshotResult {
    bool written = false;
    // "Wrote <path> (<w>×<h> pt)", "Could not write snapshot: <reason>", or empty when no
    // image or PNG data could be made (nothing is printed then).
    std::string line;
};

SnapshotResult writeWidgetSnapshot(QWidget& widget, const std::string& path);

}  // namespace calvane
