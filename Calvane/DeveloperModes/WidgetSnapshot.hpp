// A widget written as a PNG image at twice its size in points: drawn into an image in
// memory, encoded in memory and written to the path exactly as given (relative paths from
// the working folder) by the rule of `files::writeOutputFile`: an existing file is replaced,
// a symbolic link written through as the kernel follows it, and anything but a regular file
// refused.
#pragma once

#include <optional>
#include <string>

#include <QByteArray>
#include <QImage>
#include <QSize>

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
    // "Wrote <path> (<w>×<h> pt)", "Could not write snapshot: <path>: <reason>", or empty when no
    // image or PNG data could be made (nothing is printed then).
    std::string line;
    bool refused = false;  // something other than a regular file stands at the path
};

// Writes PNG data of a picture `points` in size and answers the line to print.
SnapshotResult saveSnapshot(const std::string& path, const QByteArray& png, QSize points);

SnapshotResult writeWidgetSnapshot(QWidget& widget, const std::string& path);

}  // namespace calvane
