// Text recognition of an image in memory (Tesseract in this process, from the module opened
// on first use; it is never given a file name). English, the neural engine only, no
// dictionary correction, automatic page segmentation; the text lines in reading order joined
// with one space. One engine serves the whole process and is cleared after each image. Main
// thread only.
#pragma once

#include <optional>
#include <string>

#include <QImage>

#include "Calvane/DeveloperModes/TextRecognition/RecognizedText.hpp"

namespace calvane {

// Background added around the image: the engine misses text close to the image's edges.
inline constexpr int recognitionMargin = 32;

// The image as the engine reads best: grey, inverted when its dominant level is dark (so
// text is always darker than its background), and each pixel contrast-stretched against the
// level around it (the page, or the fill of the button or badge it sits on), so that faint
// text (secondary and tertiary labels) comes out nearly black and filled controls white;
// with a margin of background around it.
QImage prepareForRecognition(const QImage& image);

// The raw text of the image's lines in reading order, joined with one space; none when the
// engine could not be started (no English data, or no module: see textRecognitionModule()).
std::optional<std::string> recognizeImage(const QImage& image);

// Reads a rendered panel: normalised text and whether the read counts. `overflows` tells
// whether the panel was cut off by its height limit.
RecognizedText recognizeText(const QImage& image, bool overflows);

}  // namespace calvane
