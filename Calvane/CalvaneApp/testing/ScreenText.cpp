/*
 * Turns pictures into text through a Tesseract API object that the caller owns and sets up once
 * with initialiseReader. Both readers, readText and readWords, first pass the picture through
 * prepared, so recognition works on an enlarged copy; readWords then divides its boxes back to the
 * caller's pixels. findPhrase needs no Tesseract: it searches the words that readWords returned.
 * limitTesseractThreads stands apart, as it may replace the running process and so belongs before
 * any other work.
 */
#include "Calvane/CalvaneApp/testing/ScreenText.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

#include <tesseract/resultiterator.h>

namespace calvane::test {

namespace {

// Enlargement used before recognition. readWords divides by the same number, so boxes stay in the
// caller's pixels whatever the value.
constexpr int scale = 3;

// Stretches the grey levels so the darkest pixel becomes 0 and the brightest 255: with levels from
// 100 to 150, a pixel of 125 becomes 25 * 255 / 50 = 127.
QImage prepared(const QImage& picture) {
    QImage image = picture.scaled(picture.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_Grayscale8);
    int low = 255, high = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int v = image.constScanLine(y)[x];
            low = std::min(low, v);
            high = std::max(high, v);
        }
    // A picture of one flat grey has high equal to low; skipping it avoids a division by zero.
    if (high > low)
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                uchar& v = image.scanLine(y)[x];
                v = static_cast<uchar>((v - low) * 255 / (high - low));
            }
    return image;
}

void setImage(tesseract::TessBaseAPI& api, const QImage& image) {
    api.SetImage(image.constBits(), image.width(), image.height(), 1, static_cast<int>(image.bytesPerLine()));
}

std::string withoutSpaces(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }), text.end());
    return text;
}

}  // namespace

// True comes only from a process that already has the variable, which includes the restarted one.
// A successful execv never returns, so false means the restart failed.
bool limitTesseractThreads() {
    if (std::getenv("OMP_THREAD_LIMIT")) return true;
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    // The kernel separates the arguments here with NUL bytes, hence the delimiter below; spaces
    // and empty arguments survive.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    return false;
}

bool initialiseReader(tesseract::TessBaseAPI& api) {
    if (api.Init(nullptr, "eng") != 0) return false;
    api.SetVariable("load_system_dawg", "0");
    api.SetVariable("load_freq_dawg", "0");
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    return true;
}

std::string readText(tesseract::TessBaseAPI& api, const QImage& picture) {
    const QImage image = prepared(picture);
    setImage(api, image);
    // Tesseract hands over an array made with new[], so the caller must free it with delete[].
    const std::unique_ptr<char[]> text(api.GetUTF8Text());
    return withoutSpaces(text ? text.get() : "");
}

std::vector<ScreenWord> readWords(tesseract::TessBaseAPI& api, const QImage& picture) {
    const QImage image = prepared(picture);
    setImage(api, image);
    std::vector<ScreenWord> words;
    if (api.Recognize(nullptr) != 0) return words;
    const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return words;
    do {
        const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        int left = 0, top = 0, right = 0, bottom = 0;
        // In a do-while, continue jumps to the condition, so a skipped word still advances the
        // iterator.
        if (!text || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
        words.push_back({withoutSpaces(text.get()), left / scale, top / scale, (right - left) / scale,
                         (bottom - top) / scale});
    } while (it->Next(tesseract::RIL_WORD));
    return words;
}

ScreenWord findPhrase(const std::vector<ScreenWord>& words, const std::string& phrase) {
    std::vector<std::string> wanted;
    std::istringstream split(phrase);
    for (std::string word; split >> word;) wanted.push_back(word);
    if (wanted.empty()) return {};
    // Adding on the left avoids subtracting unsigned sizes, which would wrap when the phrase has
    // more words than were read.
    for (std::size_t i = 0; i + wanted.size() <= words.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < wanted.size() && match; ++j) match = words[i + j].text == wanted[j];
        if (!match) continue;
        ScreenWord box = words[i];
        box.text = phrase;
        for (std::size_t j = 1; j < wanted.size(); ++j) {
            const ScreenWord& w = words[i + j];
            // Both far edges are computed before x and y move, since width and height are relative
            // to the old corner. Boxes at x 10 width 20 and x 35 width 15 join to x 10, width 40.
            const int right = std::max(box.x + box.width, w.x + w.width);
            const int bottom = std::max(box.y + box.height, w.y + w.height);
            box.x = std::min(box.x, w.x);
            box.y = std::min(box.y, w.y);
            box.width = right - box.x;
            box.height = bottom - box.y;
        }
        return box;
    }
    return {};
}

}  // namespace calvane::test
