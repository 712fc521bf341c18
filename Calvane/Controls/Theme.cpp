/*
 * Turns a named colour or foreground style into a QColor for the light or dark variant, and
 * reports when the application palette crosses from one to the other. A Theme holds only the
 * variant flag, so a kept copy goes stale when the palette changes; themeChanged is the cue to
 * take Theme::current() again.
 */
#include "Calvane/Controls/Theme.hpp"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace calvane {
namespace {

struct Variants {
    QRgb light, dark;
};

// The label colour, the accent colour and the standard named colours of each variant.
Variants variants(NamedColor name) {
    switch (name) {
        case NamedColor::primary: return {qRgb(0, 0, 0), qRgb(255, 255, 255)};
        case NamedColor::accent: return {qRgb(0, 122, 255), qRgb(10, 132, 255)};
        case NamedColor::green: return {qRgb(52, 199, 89), qRgb(48, 209, 88)};
        case NamedColor::yellow: return {qRgb(255, 204, 0), qRgb(255, 214, 10)};
        case NamedColor::orange: return {qRgb(255, 149, 0), qRgb(255, 159, 10)};
        case NamedColor::red: return {qRgb(255, 59, 48), qRgb(255, 69, 58)};
    }
    // Reached only by a value outside the enumerators, which then gets the primary pair.
    return {qRgb(0, 0, 0), qRgb(255, 255, 255)};
}

}  // namespace

QColor Theme::color(NamedColor name, double opacity) const {
    const Variants v = variants(name);
    QColor c(dark ? v.dark : v.light);
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

QColor Theme::foreground(Foreground style) const { return color(NamedColor::primary, opacity(style)); }

double Theme::opacity(Foreground style) {
    switch (style) {
        case Foreground::primary: return 0.88;
        case Foreground::secondary: return 0.55;
        case Foreground::tertiary: return 0.3;
    }
    return 1.0;
}

// lightness() runs from 0 to 255, so 127 counts as dark and 128 as light.
bool Theme::isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

Theme Theme::current() {
    if (!qGuiApp) return Theme{};
    return Theme{isDark(QGuiApplication::palette())};
}

bool animationsEnabled() {
    return qGuiApp && QGuiApplication::platformName() != QLatin1String("offscreen");
}

ThemeWatcher::ThemeWatcher(QObject* parent) : QObject(parent), dark_(Theme::current().dark) {
    if (qGuiApp) qGuiApp->installEventFilter(this);
}

bool ThemeWatcher::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object also sees events sent to other objects, so the receiver
    // is checked as well as the type.
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) {
        const bool dark = Theme::current().dark;
        // A new palette of the same variant emits nothing. dark_ is stored before the signal so
        // that a slot calling isDark() gets the new value.
        if (dark != dark_) {
            dark_ = dark;
            emit themeChanged(dark);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace calvane
