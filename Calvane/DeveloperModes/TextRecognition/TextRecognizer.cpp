#include "Calvane/DeveloperModes/TextRecognition/TextRecognizer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include <QPainter>

#include <omp.h>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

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


// The process's one engine, started on first use; none when it cannot start.
tesseract::TessBaseAPI* engine() {
    static tesseract::TessBaseAPI* const started = [] () -> tesseract::TessBaseAPI* {
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // Dictionary correction off: the panel's words are names and figures, not prose.
        // The engine's diagnostics would otherwise go to standard error.
        const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg", "debug_file"};
        const std::vector<std::string> values{"0", "0", "/dev/null"};
        // The engine's parallel loops run on the calling thread alone: on a machine with few
        // cores, or beside other work, its spinning worker threads cost far more than they save.
        omp_set_max_active_levels(0);
        if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
            return nullptr;
        api->SetPageSegMode(tesseract::PSM_AUTO);
        return api.release();  // lives until the process ends
    }();
    return started;
}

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
    tesseract::TessBaseAPI* const api = engine();
    if (!api) return std::nullopt;
    if (image.isNull() || image.width() < 3 || image.height() < 3) return std::string();
    const QImage prepared = prepareForRecognition(image);
    api->SetImage(prepared.constBits(), prepared.width(), prepared.height(), 1,
                  static_cast<int>(prepared.bytesPerLine()));
    api->SetSourceResolution(imageResolution);

    std::string joined;
    if (api->Recognize(nullptr) == 0) {
        const std::unique_ptr<tesseract::ResultIterator> lines(api->GetIterator());
        if (lines && !lines->Empty(tesseract::RIL_TEXTLINE)) {
            do {
                const std::unique_ptr<char[]> text(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!text) continue;
                std::string line(text.get());
                while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
                if (line.empty()) continue;
                if (!joined.empty()) joined += ' ';
                joined += line;
            } while (lines->Next(tesseract::RIL_TEXTLINE));
        }
    }
    api->Clear();
    return joined;
}

RecognizedText recognizeText(const QImage& image, bool overflows) {
    const auto text = recognizeImage(image);
    return assessRead(text ? std::optional<std::string_view>(*text) : std::nullopt, overflows);
}

}  // namespace calvane
