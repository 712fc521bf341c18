// Symbols drawn by us, named like the system symbols the views ask for ("fan.fill",
// "gearshape"), shipped as SVG resources and tinted to any colour.
#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

class QPainter;
class QRectF;

namespace calvane {

// Whether a symbol of this name exists.
bool symbolExists(const QString& name);

// Draws the symbol `name` in `color`, fitted into `rect` keeping its square shape; nothing
// when no such symbol exists.
void drawSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);

// The symbol as an image of `size` logical pixels at `devicePixelRatio`; a null image
// when no such symbol exists.
QImage symbolImage(const QString& name, QSizeF size, const QColor& color, double devicePixelRatio = 1.0);

}  // namespace calvane
