// The system font of the user interface: Noto Sans in four weights, shipped inside the
// program so that every machine draws and measures text alike. Its digits are all equally
// wide, so it also serves wherever monospaced digits are asked for.
#pragma once

#include <QFont>

namespace calvane {

enum class FontWeight { regular, medium, semibold, bold };

// Registers the shipped font files with Qt; true when all four are available. Call once,
// after the application object exists; later calls only answer.
bool loadFonts();

// Sizes are in points, which are logical pixels here.
QFont systemFont(double points, FontWeight weight = FontWeight::regular);

// The point size Qt needs for `pixels` logical pixels at `logicalDpi` dots per inch.
double qtPointSize(double pixels, double logicalDpi);

}  // namespace calvane
