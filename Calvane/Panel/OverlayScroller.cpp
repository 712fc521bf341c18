#include "Calvane/Panel/OverlayScroller.hpp"

namespace calvane {

QColor overlayScrollerKnobColor(const Theme& theme) { return theme.color(NamedColor::primary, 0.4); }

QString overlayScrollerStyleSheet(const Theme& theme) {
    const QColor knob = overlayScrollerKnobColor(theme);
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

}  // namespace calvane
