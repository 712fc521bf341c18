// Small painting helpers the controls share: rounded rectangles, capsules and the card.
#pragma once

#include <QColor>
#include <QRectF>
#include <QRegion>

class QPainter;

namespace calvane {

struct Theme;

void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color);
// A capsule: a rounded rectangle whose radius is half its shorter side.
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color);
// CardBackground: the fill and the border drawn inside the edge.
void paintCardBackground(QPainter& painter, const QRectF& rect, const Theme& theme, bool highlighted);
// Where a card of `rect` shows its plain fill only: clear of the rounded corners and the border.
QRegion cardInterior(const QRect& rect);

}  // namespace calvane
