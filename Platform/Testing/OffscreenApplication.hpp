// The one QApplication a test program that draws widgets needs, on Qt's offscreen platform
// (no display); it lives until the process ends. The test program links Qt6::Widgets.
#pragma once

#include <QApplication>

namespace calvane::test {

inline void ensureOffscreenApplication() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "calvane-test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

}  // namespace calvane::test
