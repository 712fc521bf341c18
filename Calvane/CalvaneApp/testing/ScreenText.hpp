// For end-to-end tests: text read back from the screen with Tesseract, as a whole and as
// words with their places, from a picture upscaled 3x, grey and contrast-stretched.
#pragma once

#include <string>
#include <vector>

#include <QImage>
#include <tesseract/baseapi.h>

namespace calvane::test {

// Tesseract's OpenMP threads only slow small images down on a busy machine. The limit must
// be in the environment before the OpenMP runtime starts, so a test program that reads the
// screen calls this first thing (from a static initialiser): it restarts the program once
// with the limit set.
bool limitTesseractThreads();

// A Tesseract for English without its dictionaries (they "correct" names), reading a block;
// whether it loaded.
bool initialiseReader(tesseract::TessBaseAPI& api);

// The text in `picture`, without spaces.
std::string readText(tesseract::TessBaseAPI& api, const QImage& picture);

// One word read and where it lies in `picture`'s own pixels.
struct ScreenWord {
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
};
std::vector<ScreenWord> readWords(tesseract::TessBaseAPI& api, const QImage& picture);

// The place of the words of `phrase` (split at spaces) read in a row, as one box; width 0
// when they are not there.
ScreenWord findPhrase(const std::vector<ScreenWord>& words, const std::string& phrase);

}  // namespace calvane::test
