// Where a font sets each character of a plain one-paragraph text on one line, to tell whether a
// new text lays out exactly as the last one did. Qt breaks a text into lines by the advances of
// its glyphs and by how far the last glyph before a break overhangs its advance (a negative
// right bearing); a line's width follows from the same advances, its height from the fonts of
// its glyphs. Two texts that differ in digits alone, whose characters all stand in the same
// places, and whose differing digits come from the font itself and overhang alike, therefore
// set into the same lines, of the same sizes, at every width.
// A label showing a figure that changes with every sample (in a font with digits of one width)
// keeps its size hints without laying the new text out at each width again.
#pragma once

#include <array>
#include <vector>

#include <QFont>
#include <QString>

namespace calvane {

class TextPlaces {
public:
    TextPlaces() = default;
    // Lays `text` out in `font` on one line (one shaping).
    TextPlaces(const QString& text, const QFont& font);

    // Whether `a` and `b` may set alike: the same length, differing in ASCII digits alone, and
    // holding nothing that starts a line or a tab stop of its own. Cheap; asks no font.
    static bool mayBeAlike(const QString& a, const QString& b);

    // Whether every layout sets this text as it sets `other`: the same font, texts that may be
    // alike, every character in the same place, lines of the same size, and each digit that
    // differs in the font itself and of the same overhang (where negative).
    bool setsAlike(const TextPlaces& other) const;

    // Whether these are the places of `text` in `font`.
    bool areOf(const QString& text, const QFont& font) const { return measured_ && text == text_ && font == font_; }

private:
    QString text_;
    QFont font_;
    bool measured_ = false;
    std::vector<qreal> places_;       // of the cursor before each character and after the last
    std::array<qreal, 4> metrics_{};  // the line's width, ascent, descent and leading
};

}  // namespace calvane
