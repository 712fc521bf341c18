// The one colour table of the user interface: the label colour, the accent colour and the
// standard named colours in a light and a dark variant, and the hierarchical foreground
// styles as opacities of the label colour. The variant follows the application palette:
// dark when its window colour is dark.
#pragma once

#include <QColor>
#include <QObject>

class QPalette;

namespace calvane {

enum class NamedColor { primary, accent, green, yellow, orange, red };
enum class Foreground { primary, secondary, tertiary };

struct Theme {
    bool dark = false;

    // `name` at `opacity` (0 to 1) in this variant.
    QColor color(NamedColor name, double opacity = 1.0) const;
    // The label colour at the style's opacity.
    QColor foreground(Foreground style) const;

    static double opacity(Foreground style);
    // Dark when the palette's window colour is dark.
    static bool isDark(const QPalette& palette);
    // The variant of the application's current palette (light without an application).
    static Theme current();

    friend bool operator==(const Theme&, const Theme&) = default;
};

// Whether views animate: never on the offscreen platform, so renders show the end state.
bool animationsEnabled();

// Tells when the application palette switches between light and dark (Qt has no
// colour-scheme signal of its own). One per application; lives on the main thread.
class ThemeWatcher : public QObject {
    Q_OBJECT

public:
    explicit ThemeWatcher(QObject* parent = nullptr);
    bool isDark() const { return dark_; }

signals:
    void themeChanged(bool dark);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool dark_ = false;
};

}  // namespace calvane
