// For tests of written pictures: how light a picture is on the whole.
#pragma once

#include <QImage>

namespace calvane::test {

// The mean grey level (0 black to 255 white) of every pixel.
inline double meanLightness(const QImage& image) {
    if (image.isNull()) return 0;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return sum / (double(image.width()) * image.height());
}

}  // namespace calvane::test
