#include "Calvane/Controls/Symbols.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include "Calvane/Controls/Fonts.hpp"

namespace calvane {
namespace {

// One renderer per symbol name (none for an unknown name), loaded on first use.
QSvgRenderer* renderer(const QString& name) {
    static std::map<QString, std::unique_ptr<QSvgRenderer>> renderers;
    const auto found = renderers.find(name);
    if (found != renderers.end()) return found->second.get();
    loadFonts();  // registers the resources
    const QString path = QStringLiteral(":/calvane/symbols/%1.svg").arg(name);
    std::unique_ptr<QSvgRenderer> loaded;
    if (!name.contains(QLatin1Char('/')) && QFile::exists(path)) {
        loaded = std::make_unique<QSvgRenderer>(path);
        if (!loaded->isValid()) loaded.reset();
    }
    return renderers.emplace(name, std::move(loaded)).first->second.get();
}

// Tinted renders by every input that shapes their pixels, so an entry never goes stale.
// The views ask for a handful of symbols in a few sizes and colours; the bound only guards
// against a caller that varies them without end.
using RenderKey = std::tuple<QString, double, double, quint64, double>;
constexpr std::size_t maximumRenders = 256;

std::map<RenderKey, QImage>& renders() {
    static std::map<RenderKey, QImage> cache;
    return cache;
}

QImage renderSymbol(QSvgRenderer& svg, QSizeF size, const QColor& color, double devicePixelRatio) {
    QImage image((size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(size.width(), size.height());
    svg.render(&painter, QRectF((size.width() - side) / 2, (size.height() - side) / 2, side, side));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), size), color);
    return image;
}

}  // namespace

bool symbolExists(const QString& name) { return renderer(name) != nullptr; }

QImage symbolImage(const QString& name, QSizeF size, const QColor& color, double devicePixelRatio) {
    QSvgRenderer* svg = renderer(name);
    if (!svg || size.isEmpty()) return {};
    auto& cache = renders();
    const RenderKey key{name, size.width(), size.height(), quint64(color.rgba64()), devicePixelRatio};
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    if (cache.size() >= maximumRenders) cache.clear();
    return cache.emplace(key, renderSymbol(*svg, size, color, devicePixelRatio)).first->second;
}

void drawSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage image = symbolImage(name, rect.size(), color, std::max(ratio, 1.0) * 2);
    if (!image.isNull()) painter.drawImage(rect.topLeft(), image);
}

}  // namespace calvane
