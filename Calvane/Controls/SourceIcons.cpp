/*
 * Finds the picture for a heat source and remembers it by the source's key. appIcon is the cached
 * way in: it tries the source's bundle through fileIcon when that path exists, and otherwise
 * systemIcon, which picks by key. Calling fileIcon or systemIcon directly does the work again each
 * time. An empty result tells the caller to draw a symbol instead.
 */
#include "Calvane/Controls/SourceIcons.hpp"

#include <filesystem>
#include <map>
#include <string_view>

#include "Calvane/Controls/Symbols.hpp"
#include "CalvaneCore/SystemProcesses.hpp"
#include "Platform/Bundles/Bundle.hpp"

namespace calvane {
namespace {

constexpr double iconSide = 64;

// An entry holding an empty optional means looked up and not found, which differs from having no
// entry.
std::map<std::string, std::optional<QImage>>& iconCache() {
    static std::map<std::string, std::optional<QImage>> cache;
    return cache;
}

int lookups = 0;

bool exists(const std::string& path) {
    std::error_code error;
    // The overload with an error code does not throw; a path that can't be examined counts as
    // missing.
    return std::filesystem::exists(path, error);
}

// A generic icon of our own symbol, for files without an icon of their own.
QImage genericIcon(const char* symbol) {
    return symbolImage(QString::fromLatin1(symbol), QSizeF(iconSide, iconSide), QColor(110, 110, 115), 1.0);
}

}  // namespace

std::optional<QImage> fileIcon(const std::string& path) {
    if (!exists(path)) return std::nullopt;
    if (const auto bundle = Bundle::open(path)) {
        // A name with a slash is refused, so that it can't lead out of the Resources folder.
        if (const auto name = bundle->infoString("CFBundleIconFile"); name && name->find('/') == std::string::npos) {
            const std::filesystem::path resources = std::filesystem::path(path) / "Contents" / "Resources";
            // The name is tried as written first, then with each ending: "Icon" gives Icon,
            // Icon.png, Icon.svg. The first one Qt can decode wins.
            for (const std::string& candidate : {*name, *name + ".png", *name + ".svg"}) {
                const QImage image(QString::fromStdString((resources / candidate).string()));
                if (!image.isNull()) return image;
            }
        }
    }
    // Reached by plain files and by bundles whose icon is unnamed or unreadable, so an existing
    // path always gets some picture.
    return genericIcon("app");
}

std::optional<QImage> systemIcon(const HeatSource& source) {
    const std::string& key = source.key;
    if (key == SystemProcesses::kernelTaskKey) return genericIcon("desktopcomputer");
    if (key == "system:windowserver") {
        const QImage image(QStringLiteral(
            "/System/Library/CoreServices/CoreTypes.bundle/Contents/Resources/com.apple.studio-display.icns"));
        // A null image inside the optional would count as an icon, and the view would paint
        // nothing instead of its symbol.
        if (image.isNull()) return std::nullopt;
        return image;
    }
    static const std::pair<std::string_view, const char*> files[] = {
        {"system:spotlight", "/System/Library/CoreServices/Spotlight.app"},
        {"system:photos", "/System/Applications/Photos.app"},
        {"system:timemachine", "/System/Applications/Time Machine.app"},
        {"system:siri", "/System/Applications/Siri.app"},
    };
    // An application missing at its path yields none, through fileIcon's own check.
    for (const auto& [k, path] : files)
        if (key == k) return fileIcon(path);
    return std::nullopt;
}

std::optional<QImage> appIcon(const HeatSource& source) {
    auto& cache = iconCache();
    if (const auto found = cache.find(source.key); found != cache.end()) return found->second;
    ++lookups;
    std::optional<QImage> icon;
    // A source whose bundle has gone is still tried by its key.
    if (source.bundlePath && exists(*source.bundlePath))
        icon = fileIcon(*source.bundlePath);
    else
        icon = systemIcon(source);
    cache.emplace(source.key, icon);
    return icon;
}

int iconLookupCount() { return lookups; }

}  // namespace calvane
