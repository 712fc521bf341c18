/*
 * Works out the sizes, positions, colours and opacities of the controls as plain values. The
 * results depend on the arguments and on constants alone; nothing here paints or keeps changing
 * state. The two flow functions go through the items with the same wrapping rule, one for the
 * total size and one for the positions, so a change to one must be made in the other.
 */
#include "Calvane/Controls/ControlGeometry.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "CalvaneCore/SystemProcesses.hpp"

namespace calvane::controls {
namespace {

// A boundary belongs to the higher step: 0.25 is yellow and 0.75 is red.
NamedColor quarterColor(double value) {
    if (value < 0.25) return NamedColor::green;
    if (value < 0.5) return NamedColor::yellow;
    if (value < 0.75) return NamedColor::orange;
    return NamedColor::red;
}

}  // namespace

QuietButtonLook quietButtonLook(bool pressed, bool enabled) { return {pressed ? 0.18 : 0.10, enabled ? 1.0 : 0.45}; }

PullDownLayout pullDownLayout(double titleWidth, double lineHeight, bool hasMenu) {
    const double height = std::max(lineHeight, pullDownMinimumHeight);
    PullDownLayout layout;
    layout.title = QRectF(pullDownPadding, 0, titleWidth, height);
    // QRectF's right edge is x plus width, without the off-by-one of QRect. It moves on to the
    // chevron only when there is one, so a title without a menu reserves no room for it.
    double right = layout.title.right();
    if (hasMenu) {
        layout.chevron = QRectF(right + pullDownSpacing, (height - pullDownChevronSize) / 2, pullDownChevronSize,
                                pullDownChevronSize);
        right = layout.chevron.right();
    }
    layout.size = QSizeF(right + pullDownPadding, height);
    return layout;
}

double cardFillOpacity(bool highlighted) { return highlighted ? 0.075 : 0.045; }

QString sectionHeaderTitle(const QString& title) { return title.toUpper(); }

IconButtonLook iconButtonLook(bool isActive, bool isHovering) {
    // Being active wins over hovering.
    if (isActive) return {NamedColor::accent, 0.16, true};
    return {NamedColor::primary, isHovering ? 0.08 : 0.0, false};
}

NamedColor gaugeLevelColor(double level) { return quarterColor(level); }

double gaugeFillWidth(double level, double width) {
    // Written as a negation so that NaN also gives no fill. Above zero the fill is at least 6
    // wide: level 0.01 of 100 gives 6, not 1.
    if (!(level > 0)) return 0;
    return std::max(width * level, 6.0);
}

std::optional<double> gaugeTickOffset(std::optional<double> target, double width) {
    if (!target || !(*target > 0)) return std::nullopt;
    // Centres a mark 2 wide on the target and keeps it inside the bar. At width 100, a target of
    // 0.5 gives 49, 1 gives 98 instead of 99, and 0.005 gives 0.
    return std::max(0.0, std::min(width * *target - 1, width - 2));
}

// The factor makes shares change colour earlier than gauge levels: 0.2 counts as 0.28 and is
// already yellow.
NamedColor shareColor(double share) { return quarterColor(share * 1.4); }

double shareFillWidth(double share, double width) {
    if (!(share > 0)) return 0;
    return std::max(share > 1 ? width : width * share, 3.0);
}

QSizeF flowLayoutSize(const std::vector<QSizeF>& sizes, double spacing, std::optional<double> width) {
    const double available = width.value_or(std::numeric_limits<double>::infinity());
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const QSizeF& size : sizes) {
        // The test on x keeps an item wider than the row alone on its line instead of leaving an
        // empty row above it.
        if (x > 0 && x + size.width() > available) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        widest = std::max(widest, x + size.width());
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    // Three items of 40 by 10 with spacing 5 and width 90 make two rows and give 85 by 25;
    // trailing spacing isn't counted. Without a width everything stays in one row.
    return {std::min(available, widest), y + rowHeight};
}

std::vector<QPointF> flowLayoutPlacement(const std::vector<QSizeF>& sizes, double spacing, const QRectF& bounds) {
    std::vector<QPointF> origins;
    origins.reserve(sizes.size());
    double x = bounds.left(), y = bounds.top(), rowHeight = 0;
    for (const QSizeF& size : sizes) {
        // The same three items in bounds 90 wide from the origin land at (0, 0), (45, 0) and (0,
        // 15). The bottom of the bounds isn't consulted.
        if (x > bounds.left() && x + size.width() > bounds.right()) {
            x = bounds.left();
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        origins.emplace_back(x, y);
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return origins;
}

QString symbolName(const HeatSource& source) {
    static const std::pair<std::string_view, const char*> byKey[] = {
        {"system:windowserver", "macwindow.on.rectangle"},
        {SystemProcesses::kernelTaskKey, "cpu"},
        {"system:spotlight", "magnifyingglass"},
        {"system:photos", "photo.on.rectangle"},
        {"system:timemachine", "clock.arrow.circlepath"},
        {"system:icloud", "icloud"},
        {"system:updates", "arrow.down.circle"},
        {"system:security", "checkmark.shield"},
        {"system:audio", "waveform"},
        {"system:siri", "sparkles"},
        {"system:virtualization", "shippingbox"},
    };
    // Exact keys come first, so a listed system source gets its own symbol before the general gear
    // below can apply.
    for (const auto& [key, symbol] : byKey)
        if (source.key == key) return QString::fromLatin1(symbol);
    if (source.key.rfind("tool:", 0) == 0) return QStringLiteral("terminal");
    if (source.isSystem) return QStringLiteral("gearshape.2");
    return QStringLiteral("app.dashed");
}

}  // namespace calvane::controls
