#include "Calvane/DeveloperModes/TextRecognition/TextRecognizer.hpp"

#include <algorithm>
#include <array>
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

    std::array<long, 256> histogram{};
    for (int y = 0; y < original.height(); ++y) {
        const uchar* line = original.constScanLine(y);
        for (int x = 0; x < original.width(); ++x) ++histogram[line[x]];
    }
    int background = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    const bool invert = background < 128;
    if (invert) background = 255 - background;

    std::array<uchar, 256> levels{};
    for (int v = 0; v < 256; ++v) {
        const int level = invert ? 255 - v : v;
        levels[v] = static_cast<uchar>(std::clamp(255 - (background - level) * contrastGain, 0, 255));
    }
    QImage grey(original.width() + 2 * recognitionMargin, original.height() + 2 * recognitionMargin, QImage::Format_Grayscale8);
    grey.fill(255);
    for (int y = 0; y < original.height(); ++y) {
        const uchar* from = original.constScanLine(y);
        uchar* to = grey.scanLine(y + recognitionMargin) + recognitionMargin;
        for (int x = 0; x < original.width(); ++x) to[x] = levels[from[x]];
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
