// A bundle folder on disk (Foundation's Bundle): its identifier and the values of its
// Contents/Info.plist.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace calvane {

class Bundle {
public:
    // Info.plist files larger than this are not read.
    static constexpr std::size_t maximumInfoBytes = 1 << 20;

    // A bundle for an existing folder (its Info.plist may be missing or unreadable, in
    // which case it has no identifier and no values); nothing for anything else.
    static std::optional<Bundle> open(std::string path);
    // The bundle whose Contents/MacOS folder holds `executablePath`
    // ("/x/Calvane.app/Contents/MacOS/Calvane" gives "/x/Calvane.app"); nothing when the
    // executable does not sit in a bundle.
    static std::optional<Bundle> containing(const std::string& executablePath);
    // The bundle of the running program (/proc/self/exe), if it runs from one.
    static std::optional<Bundle> main();

    const std::string& bundlePath() const { return path_; }
    // CFBundleIdentifier when it is text.
    std::optional<std::string> bundleIdentifier() const;
    // The Info.plist value under `key` (not retained; valid while the bundle lives).
    CFTypeRef infoValue(std::string_view key) const;
    std::optional<std::string> infoString(std::string_view key) const;
    // CFBundleDisplayName when it is text, else CFBundleName when it is text, else the
    // folder's name without its extension ("Foo.app" gives "Foo").
    std::string displayName() const;

private:
    Bundle(std::string path, cf::Ref info) : path_(std::move(path)), info_(std::move(info)) {}
    std::string path_;
    cf::Ref info_;
};

}  // namespace calvane
