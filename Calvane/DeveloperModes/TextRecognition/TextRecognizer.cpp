#include "Calvane/DeveloperModes/TextRecognition/TextRecognizer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QPainter>

#include "Calvane/DeveloperModes/TextRecognition/TextRecognitionModule.hpp"

namespace calvane {
namespace {

// How strongly a difference from the background level is amplified: text drawn at a
// quarter of full contrast comes out black.
constexpr int contrastGain = 4;
// Marks up to twice this wide (in pixels of the image, drawn at twice the point size) count
// as text on whatever level surrounds them: the strokes of the largest figures fit.
constexpr int backgroundRadius = 8;
// The panel is drawn at twice its size in points of 96 per inch.
constexpr int imageResolution = 192;


// Running maximum or minimum over 2·radius + 1 samples of a line of `count` samples spaced
// `stride` apart, in place (van Herk / Gil-Werman: a fixed cost per sample whatever the
// window). Samples beyond the line are `outside`.
template <typename Pick>
void slideLine(uchar* line, int count, std::ptrdiff_t stride, int radius, uchar outside, Pick pick,
               std::vector<uchar>& padded, std::vector<uchar>& forward, std::vector<uchar>& backward) {
    const int window = 2 * radius + 1;
    const int length = (count + 2 * radius + window - 1) / window * window;
    padded.assign(std::size_t(length), outside);
    for (int i = 0; i < count; ++i) padded[std::size_t(i + radius)] = line[i * stride];
    forward.resize(std::size_t(length));
    backward.resize(std::size_t(length));
    for (int i = 0; i < length; ++i)
        forward[std::size_t(i)] = i % window == 0 ? padded[std::size_t(i)] : pick(forward[std::size_t(i - 1)], padded[std::size_t(i)]);
    for (int i = length - 1; i >= 0; --i)
        backward[std::size_t(i)] = i % window == window - 1 ? padded[std::size_t(i)]
                                                            : pick(backward[std::size_t(i + 1)], padded[std::size_t(i)]);
    for (int i = 0; i < count; ++i) line[i * stride] = pick(backward[std::size_t(i)], forward[std::size_t(i + 2 * radius)]);
}

// The level around each pixel once every mark thinner than the window is closed over
// (largest level nearby, then the smallest of those): the page under plain text, the fill
// of a button or badge under its title.
std::vector<uchar> localBackground(std::vector<uchar> levels, int width, int height) {
    std::vector<uchar> padded, forward, backward;
    const auto brighter = [](uchar a, uchar b) { return std::max(a, b); };
    const auto darker = [](uchar a, uchar b) { return std::min(a, b); };
    const auto pass = [&](bool maximum) {
        for (int y = 0; y < height; ++y) {
            uchar* row = levels.data() + std::size_t(y) * width;
            if (maximum) slideLine(row, width, 1, backgroundRadius, 0, brighter, padded, forward, backward);
            else slideLine(row, width, 1, backgroundRadius, 255, darker, padded, forward, backward);
        }
        for (int x = 0; x < width; ++x) {
            if (maximum) slideLine(levels.data() + x, height, width, backgroundRadius, 0, brighter, padded, forward, backward);
            else slideLine(levels.data() + x, height, width, backgroundRadius, 255, darker, padded, forward, backward);
        }
    };
    pass(true);
    pass(false);
    return levels;
}

}  // namespace

QImage prepareForRecognition(const QImage& image) {
    // Any transparency is laid over white first, pixel for pixel whatever the image's scale.
    QImage source = image;
    source.setDevicePixelRatio(1);
    QImage opaque(source.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, source);
    }
    const QImage original = opaque.convertToFormat(QImage::Format_Grayscale8);
    const int width = original.width(), height = original.height();

    std::array<long, 256> histogram{};
    for (int y = 0; y < height; ++y) {
        const uchar* line = original.constScanLine(y);
        for (int x = 0; x < width; ++x) ++histogram[line[x]];
    }
    const int dominant = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    const bool invert = dominant < 128;

    std::vector<uchar> levels(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar* line = original.constScanLine(y);
        for (int x = 0; x < width; ++x) levels[std::size_t(y) * width + x] = invert ? 255 - line[x] : line[x];
    }
    const std::vector<uchar> background = localBackground(levels, width, height);

    QImage grey(width + 2 * recognitionMargin, height + 2 * recognitionMargin, QImage::Format_Grayscale8);
    grey.fill(255);
    for (int y = 0; y < height; ++y) {
        uchar* to = grey.scanLine(y + recognitionMargin) + recognitionMargin;
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            to[x] = static_cast<uchar>(std::clamp(255 - (background[i] - levels[i]) * contrastGain, 0, 255));
        }
    }
    return grey;
}

std::optional<std::string> recognizeImage(const QImage& image) {
    const TextRecognitionModule& module = textRecognitionModule();
    if (!module.recognize) return std::nullopt;
    if (image.isNull() || image.width() < 3 || image.height() < 3) return std::string();
    const QImage prepared = prepareForRecognition(image);
    std::string joined;
    const CalvaneRecognizedLine append = [](void* context, const char* text) noexcept {
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty()) return;
        std::string& into = *static_cast<std::string*>(context);
        if (!into.empty()) into += ' ';
        into += line;
    };
    if (module.recognize(prepared.constBits(), prepared.width(), prepared.height(),
                         static_cast<int>(prepared.bytesPerLine()), imageResolution, append, &joined) != 0)
        return std::nullopt;
    return joined;
}

RecognizedText recognizeText(const QImage& image, bool overflows) {
    const auto text = recognizeImage(image);
    return assessRead(text ? std::optional<std::string_view>(*text) : std::nullopt, overflows);
}

}  // namespace calvane
