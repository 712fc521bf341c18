#include "Calvane/Controls/TextPlaces.hpp"

#include <algorithm>

#include <QFontMetricsF>
#include <QRawFont>
#include <QTextLayout>

namespace calvane {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// A character that a layout gives a line, a paragraph or a tab stop of its own.
bool breaksLayout(QChar c) {
    return c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
           c.unicode() == 0x85;
}

// How far two digits overhang their advance where a layout takes notice of it: on the right at
// the end of a word (before anything but another digit: no line breaks between digits), and on
// the left at the start of one. Only an overhang past the advance counts.
bool overhangAlike(const QFontMetricsF& metrics, QChar a, QChar b, bool endsWord, bool startsWord) {
    const auto over = [](qreal bearing) { return std::min(bearing, 0.0); };
    return (!endsWord || over(metrics.rightBearing(a)) == over(metrics.rightBearing(b))) &&
           (!startsWord || over(metrics.leftBearing(a)) == over(metrics.leftBearing(b)));
}

}  // namespace

TextPlaces::TextPlaces(const QString& text, const QFont& font) : text_(text), font_(font), measured_(true) {
    QTextLayout layout(text, font);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
        // Where the cursor stands before each character and after the last: the advance of
        // every character, as the layout adds them up.
        places_.reserve(static_cast<std::size_t>(text.size()) + 1);
        for (int i = 0; i <= text.size(); ++i) places_.push_back(line.cursorToX(i));
        metrics_ = {line.naturalTextWidth(), line.ascent(), line.descent(), line.leading()};
    }
    layout.endLayout();
}

bool TextPlaces::mayBeAlike(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (breaksLayout(a[i])) return false;
        if (a[i] != b[i] && !(isDigit(a[i]) && isDigit(b[i]))) return false;
    }
    return true;
}

bool TextPlaces::setsAlike(const TextPlaces& other) const {
    if (!measured_ || !other.measured_ || !(font_ == other.font_) || !mayBeAlike(text_, other.text_)) return false;
    if (places_ != other.places_ || metrics_ != other.metrics_) return false;
    const QFontMetricsF metrics(font_);
    const QRawFont primary = QRawFont::fromFont(font_);
    for (qsizetype i = 0; i < text_.size(); ++i) {
        const QChar a = text_[i], b = other.text_[i];
        if (a == b) continue;
        const bool endsWord = i + 1 == text_.size() || !isDigit(text_[i + 1]);
        const bool startsWord = i == 0 || !isDigit(text_[i - 1]);
        // Each from the font itself, not from one standing in for a digit it lacks.
        if (!primary.supportsCharacter(a) || !primary.supportsCharacter(b) ||
            !overhangAlike(metrics, a, b, endsWord, startsWord))
            return false;
    }
    return true;
}

}  // namespace calvane
