/*
 * Styles and paints the panel's scroll bar. The theme's colour and the width constants become a
 * style sheet, and the style draws the knob from it. While the pointer is away, paintEvent copies
 * a stored picture, which is drawn anew when its key changes; otherwise QScrollBar paints
 * directly.
 */
#include "Calvane/Panel/OverlayScroller.hpp"

#include <QHash>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace calvane {

QColor overlayScrollerKnobColor(const Theme& theme) { return theme.color(NamedColor::primary, 0.4); }

QString overlayScrollerStyleSheet(const Theme& theme) {
    const QColor knob = overlayScrollerKnobColor(theme);
    // With a strip of 8 and a knob of 5 this is 8 - 5 - 1 = 2; the 1 is the right margin in the
    // sheet below, so changing that margin means changing this too.
    const int edge = overlayScrollerWidth - overlayScrollerKnobWidth - 1;  // the gap on the knob's left
    return QStringLiteral("QScrollBar:vertical { background: transparent; border: none; margin: 0; width: %1px; }"
                          "QScrollBar::handle:vertical { background: rgba(%2, %3, %4, %5); border: none;"
                          " border-radius: %6px; min-height: %7px; margin: 2px 1px 2px %8px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                          " { height: 0; border: none; background: none; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
                          "QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical { width: 0; height: 0; }")
        .arg(overlayScrollerWidth)
        .arg(knob.red())
        .arg(knob.green())
        .arg(knob.blue())
        .arg(knob.alpha())
        .arg(overlayScrollerKnobWidth / 2)
        .arg(overlayScrollerKnobMinimum)
        .arg(edge);
}

OverlayScrollBar::OverlayScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

void OverlayScrollBar::paintEvent(QPaintEvent* event) {
    if (underMouse() || isSliderDown()) {
        QScrollBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // As QScrollBar paints itself, with no part of it hovered or pressed.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    // Whatever alters the picture has to be in this key, or an old image stays on screen. The
    // style sheet's hash stands for the knob's colour, which the option does not carry, so a
    // change between light and dark draws it again.
    const PaintedOnce::Key key{static_cast<double>(option.sliderPosition),
                               static_cast<double>(option.minimum),
                               static_cast<double>(option.maximum),
                               static_cast<double>(option.pageStep),
                               static_cast<double>(option.state),
                               static_cast<double>(qHash(styleSheet()))};
    picture_.draw(painter, rect(), key,
                  [&](QPainter& p) { style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, this); });
}

}  // namespace calvane
