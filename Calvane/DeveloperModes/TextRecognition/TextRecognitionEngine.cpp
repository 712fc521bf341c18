// The text-recognition module: one Tesseract engine for the process, started on first use
// and cleared after each image.
#include "Calvane/DeveloperModes/TextRecognition/TextRecognitionEngine.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <omp.h>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace {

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

int recognizeLines(const unsigned char* pixels, int width, int height, int bytesPerLine, int resolution,
                   CalvaneRecognizedLine line, void* context) {
    tesseract::TessBaseAPI* const api = engine();
    if (!api) return 1;
    api->SetImage(pixels, width, height, 1, bytesPerLine);
    api->SetSourceResolution(resolution);
    if (api->Recognize(nullptr) == 0) {
        const std::unique_ptr<tesseract::ResultIterator> lines(api->GetIterator());
        if (lines && !lines->Empty(tesseract::RIL_TEXTLINE)) {
            do {
                const std::unique_ptr<char[]> text(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (text) line(context, text.get());
            } while (lines->Next(tesseract::RIL_TEXTLINE));
        }
    }
    api->Clear();
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int CalvaneRecognizeGreyImage(
    const unsigned char* pixels, int width, int height, int bytesPerLine, int resolution, CalvaneRecognizedLine line,
    void* context) {
    // Nothing thrown in here leaves the module.
    try {
        return recognizeLines(pixels, width, height, bytesPerLine, resolution, line, context);
    } catch (...) {
        return 1;
    }
}

// Checks at compile time that the export matches the type the program looks it up as.
static_assert(std::is_same_v<decltype(&CalvaneRecognizeGreyImage), CalvaneRecognizeGreyImageFunction>);
