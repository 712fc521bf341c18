// The one entry point of the text-recognition module (Tesseract and everything it pulls in),
// which the program opens only when a developer check reads a panel back. Plain C types
// only: the program looks the function up by name after opening the module.
#pragma once

extern "C" {

// Receives each recognised line's UTF-8 text, in reading order.
typedef void (*CalvaneRecognizedLine)(void* context, const char* line) noexcept;

// Reads a grey image of one byte a pixel, rows `bytesPerLine` apart, drawn at `resolution`
// pixels per inch: English, the neural engine only, no dictionary correction, automatic page
// segmentation. Answers 0 when the engine ran (it may have read nothing), else nonzero: the
// engine could not start (no English data, say). Main thread only.
typedef int (*CalvaneRecognizeGreyImageFunction)(const unsigned char* pixels, int width, int height,
                                                 int bytesPerLine, int resolution, CalvaneRecognizedLine line, void* context);
}

namespace calvane {

// The name the module exports its CalvaneRecognizeGreyImageFunction under.
inline constexpr const char* recognizeGreyImageSymbol = "CalvaneRecognizeGreyImage";

}  // namespace calvane
