// Text labels of the panel's sections: plain text only (names come from outside and must
// never be read as markup), in the system font and a foreground style of the theme.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

#include <string>

#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Theme.hpp"

namespace calvane {

QLabel* plainLabel(const QString& text, double points, FontWeight weight = FontWeight::regular,
                   Foreground style = Foreground::primary, QWidget* parent = nullptr);
// The same, wrapping onto as many lines as its width needs.
QLabel* wrappingLabel(const QString& text, double points, FontWeight weight = FontWeight::regular,
                      Foreground style = Foreground::primary, QWidget* parent = nullptr);
// A figure that changes with the samples, styled as a plain label.
QLabel* figureLabel(double points, FontWeight weight = FontWeight::regular, Foreground style = Foreground::primary,
                         QWidget* parent = nullptr);
void setLabelColor(QLabel* label, const QColor& color);
// A figure's new text. The label is held at its size (a width of its own is kept), so that a
// text of the same size, as most new figures are with tabular digits, repaints the label alone
// instead of laying out the whole panel again; a text of another size resizes it. A label in a
// row taller than its text is held at least `rowHeight` tall, so that its text stays centred in
// the row as it was when the row made it that tall.
void setFigureText(QLabel* label, const QString& text, int rowHeight = -1);
// A symbol drawn into a label of `frame` points square at `points` size.
void setSymbol(QLabel* label, const QString& name, const QColor& color, double points, double frame);
// A UTF-8 text of the core as a Qt string.
inline QString q(const std::string& text) { return QString::fromStdString(text); }
// `&` doubled, for texts that become button, menu or tab titles.
QString escapeMnemonic(QString text);

}  // namespace calvane
