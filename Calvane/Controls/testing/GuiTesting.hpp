// For widget tests: one QApplication on Qt's offscreen platform with a screen of a given
// size (from a screen configuration file), so that layouts and fonts measure the same on
// every machine. The first call fixes the screen for the whole test program.
// Programs linking this also ignore fontconfig's caches, which it keeps until exit.
#pragma once

#include <QApplication>
#include <QImage>

class QWidget;

namespace calvane::test {

QApplication& guiApplication(int screenWidth = 1440, int screenHeight = 900);

// `widget` and its children rendered at ratio 1 into a new image of `format` on a light grey
// ground, with the pieces painted once (PaintedOnce) copied from their images or, without
// `copying`, painted directly.
QImage renderedCopying(QWidget& widget, QImage::Format format, bool copying);

}  // namespace calvane::test
