/*
 * Starts the shared offscreen application for widget tests and renders widgets to images for
 * comparison.
 */
#include "Calvane/Controls/testing/GuiTesting.hpp"

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include <QColor>
#include <QWidget>

#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/PaintedOnce.hpp"

// fontconfig keeps its caches for the life of the process; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace calvane::test {

QApplication& guiApplication(int screenWidth, int screenHeight) {
    static QApplication* application = [&] {
        // The strings and argv are static because QApplication keeps referring to argc and argv
        // for its whole life. The process id keeps test programs running side by side from sharing
        // a file.
        static std::string config = "/tmp/calvane-screens-" + std::to_string(::getpid()) + ".json";
        std::ofstream(config) << R"({"screens":[{"name":"main","x":0,"y":0,"width":)" << screenWidth
                              << R"(,"height":)" << screenHeight
                              << R"(,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
        static std::string platform = "offscreen:configfile=" + config;
        static char name[] = "calvane-test";
        static char option[] = "-platform";
        static char* argv[] = {name, option, platform.data(), nullptr};
        static int argc = 3;
        auto* app = new QApplication(argc, argv);
        // The platform plugin reads the file while the application is constructed, so it can go
        // only after that.
        std::remove(config.c_str());
        loadFonts();
        return app;
    }();
    return *application;
}

QImage renderedCopying(QWidget& widget, QImage::Format format, bool copying) {
    PaintedOnce::setCopying(copying);
    QImage image(widget.size(), format);
    image.fill(QColor(236, 236, 236));
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    // Copying is switched back on whatever it was before, so a caller that had turned it off must
    // do so again.
    PaintedOnce::setCopying(true);
    return image;
}

}  // namespace calvane::test
