/*
 * Registers the embedded font files and builds fonts sized in logical pixels. loadFonts should run
 * before text is measured or drawn, because systemFont only names the family and Qt substitutes
 * another sans serif if it cannot find it.
 */
#include "Calvane/Controls/Fonts.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
inline void initControlsResources() { Q_INIT_RESOURCE(Controls); }

namespace calvane {
namespace {

constexpr const char* family = "Noto Sans";

QFont::Weight qtWeight(FontWeight weight) {
    switch (weight) {
        case FontWeight::regular: return QFont::Normal;
        case FontWeight::medium: return QFont::Medium;
        case FontWeight::semibold: return QFont::DemiBold;
        case FontWeight::bold: return QFont::Bold;
    }
    return QFont::Normal;
}

}  // namespace

bool loadFonts() {
    // The static initialiser runs once, and later calls return its stored result, failure
    // included.
    static const bool loaded = [] {
        initControlsResources();
        bool all = true;
        for (const char* name : {"Regular", "Medium", "SemiBold", "Bold"}) {
            const QString path = QStringLiteral(":/calvane/fonts/NotoSans-%1.ttf").arg(QLatin1String(name));
            // The call comes before "&& all" so that one failed file does not keep the remaining
            // ones from being registered.
            all = QFontDatabase::addApplicationFont(path) >= 0 && all;
        }
        return all;
    }();
    return loaded;
}

// A point is 1/72 inch: 12 pixels at 96 dpi give 9 points. A resolution of zero or less counts as
// 96.
double qtPointSize(double pixels, double logicalDpi) { return pixels * 72.0 / (logicalDpi > 0 ? logicalDpi : 96.0); }

QFont systemFont(double points, FontWeight weight) {
    QFont font(QString::fromLatin1(family));
    font.setStyleHint(QFont::SansSerif);
    // Without an application object or a screen, the size is worked out for 96 dpi.
    const QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    font.setPointSizeF(qtPointSize(points, screen ? screen->logicalDotsPerInchY() : 96.0));
    font.setWeight(qtWeight(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace calvane
