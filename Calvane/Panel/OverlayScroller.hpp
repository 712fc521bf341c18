// The look of the panel's scroll bar: a slim rounded knob in the label colour, laid over
// the column, with no track and no arrows, in the light or dark variant of the theme.
#pragma once

#include <QColor>
#include <QScrollBar>
#include <QString>

#include "Calvane/Controls/PaintedOnce.hpp"
#include "Calvane/Controls/Theme.hpp"

namespace calvane {

inline constexpr int overlayScrollerWidth = 8;        // the bar's strip along the panel's edge
inline constexpr int overlayScrollerKnobWidth = 5;    // the knob inside it, off the very edge
inline constexpr int overlayScrollerKnobMinimum = 24;  // the knob's shortest length

QColor overlayScrollerKnobColor(const Theme& theme);
// A style sheet for a vertical QScrollBar that draws only the knob.
QString overlayScrollerStyleSheet(const Theme& theme);

// The scroll bar laid over the column. Every part of the column that is repainted beneath its
// strip repaints it too, and a style sheet's scroll bar is dear to draw; its picture, the knob
// alone, changes only with its position, length and look, so it is drawn once into an image
// and copied (PaintedOnce) while the pointer is away from it. Under the pointer, or dragged,
// it is drawn as a plain QScrollBar, whose look there may follow the pointer.
class OverlayScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit OverlayScrollBar(QWidget* parent = nullptr);
    // How often its picture was drawn into its image. For tests.
    std::size_t imagesMade() const { return picture_.imagesMade(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintedOnce picture_;
};

}  // namespace calvane
