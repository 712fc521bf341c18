// calvane-screen-grab X Y WIDTH HEIGHT FILE.png: saves an area of the X display named by
// DISPLAY as a PNG file (the run script's picture of the panel). Exit 1 on failure.
#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: calvane-screen-grab X Y WIDTH HEIGHT FILE.png\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 1;
    const QPixmap picture = screen->grabWindow(0, std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]),
                                               std::atoi(argv[4]));
    return !picture.isNull() && picture.save(QString::fromLocal8Bit(argv[5]), "PNG") ? 0 : 1;
}
