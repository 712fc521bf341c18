// A piece of a widget's picture that stays the same from paint to paint (the panel's scroll
// bar, repainted with every part of the column beneath it): painted once into an image of its
// own and copied at each paint. Qt blends each pixel that one fill or one thin line covers as the
// colour scaled by the pixel's coverage, over what lies under it; the image holds exactly that
// scaled colour, and copying it blends it the same way. So the copy paints the same pixels as
// painting the piece directly, where the piece covers each pixel once, the painter maps the
// widget 1:1 onto whole pixels of a 32-bit image, and blends plainly (source over, opaque).
// Anywhere else the piece is painted directly, as it always was.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <QImage>
#include <QRect>

class QPainter;

namespace calvane {

class PaintedOnce {
public:
    // What the piece depends on besides its bounds: positions, sizes, colours as numbers.
    using Key = std::vector<double>;

    // Paints the piece that `paint` draws (in the widget's coordinates, with the painter it is
    // given, whose pen and brush it sets itself, within `bounds`); it is painted anew when
    // `bounds`, `key` or the painter's render hints change.
    void draw(QPainter& painter, const QRect& bounds, const Key& key, const std::function<void(QPainter&)>& paint);
    // How often the piece was painted into its image since this was made.
    std::size_t imagesMade() const { return imagesMade_; }

    // Whether `painter` paints so that a copy of the piece is the piece (see above).
    static bool copies(const QPainter& painter);
    // Turns copying off (every piece is painted directly) or on again. For tests.
    static void setCopying(bool enabled);

private:
    QRect bounds_;
    Key key_;
    QImage image_;
    int hints_ = 0;
    std::size_t imagesMade_ = 0;
};

}  // namespace calvane
