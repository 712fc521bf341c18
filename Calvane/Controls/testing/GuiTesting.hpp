// For widget tests: one QApplication on Qt's offscreen platform with a screen of a given
// size (from a screen configuration file), so that layouts and fonts measure the same on
// every machine. The first call fixes the screen for the whole test program.
// Programs linking this also ignore fontconfig's caches, which it keeps until exit.
#pragma once

#include <QApplication>

namespace calvane::test {

QApplication& guiApplication(int screenWidth = 1440, int screenHeight = 900);

}  // namespace calvane::test
