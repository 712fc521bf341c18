// Small painting helpers the controls share: rounded rectangles, capsules and the card.
#pragma once

#include <QColor>
#include <QRectF>
#include <QRegion>

class QPainter;
class QWidget;

namespace calvane {

struct Theme;

void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color);
// A capsule: a rounded rectangle whose radius is half its shorter side.
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color);
// CardBackground: the fill and the border drawn inside the edge.
void paintCardBackground(QPainter& painter, const QRectF& rect, const Theme& theme, bool highlighted);
// The keyboard focus ring of a painted control: the accent colour traced inside its edge.
// A control shows it while it has focus that the keyboard moved there (Qt marks the window
// on Tab and Shift-Tab): not for the focus a window hands its first control when it opens.
// The painted controls take focus from Tab only, not from a click.
void drawFocusRing(QPainter& painter, const QRectF& rect, double radius, const Theme& theme);
bool showsFocusRing(const QWidget& control);
// Where a card of `rect` shows its plain fill only: clear of the rounded corners and the border.
QRegion cardInterior(const QRect& rect);

}  // namespace calvane
