/*
 * Finds a bundle folder and answers questions from its property list. main() resolves the running
 * executable and passes it to containing(), which checks the folder layout and passes the bundle
 * folder to open(), where the list is read once. Later lookups go through infoValue() on that kept
 * copy, so changes on disk aren't seen.
 */
#include "Platform/Bundles/Bundle.hpp"

#include <filesystem>

#include <sys/stat.h>

#include "Platform/Bundles/PropertyList.hpp"
#include "Platform/Files/SmallFiles.hpp"

namespace calvane {

std::optional<Bundle> Bundle::open(std::string path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    cf::Ref info;
    if (const auto xml = files::readSmallFile(path + "/Contents/Info.plist", maximumInfoBytes)) {
        info = plist::parse(*xml);
        // A list whose root isn't a dictionary is dropped, which leaves the same empty `info` as a
        // missing file.
        if (info && cf::kindOf(info.get()) != cf::Kind::dictionary) info = {};
    }
    return Bundle(std::move(path), std::move(info));
}

std::optional<Bundle> Bundle::containing(const std::string& executablePath) {
    const std::filesystem::path exe(executablePath);
    const auto macOS = exe.parent_path();
    const auto contents = macOS.parent_path();
    const auto bundle = contents.parent_path();
    // Only names are compared here; open() checks that the folder exists.
    if (!exe.is_absolute() || macOS.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app")
        return std::nullopt;
    return open(bundle.string());
}

std::optional<Bundle> Bundle::main() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return containing(exe.string());
}

CFTypeRef Bundle::infoValue(std::string_view key) const { return cf::value(info_.get(), key); }

std::optional<std::string> Bundle::infoString(std::string_view key) const {
    if (const auto s = cf::stringValue(infoValue(key))) return std::string(*s);
    return std::nullopt;
}

std::string Bundle::displayName() const {
    if (auto name = infoString("CFBundleDisplayName")) return *name;
    if (auto name = infoString("CFBundleName")) return *name;
    const auto slash = path_.rfind('/');
    std::string folder = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // Only the last extension goes, so "Foo.bar.app" gives "Foo.bar"; a leading dot is kept as
    // part of the name.
    if (const auto dot = folder.rfind('.'); dot != std::string::npos && dot > 0) folder.resize(dot);
    return folder;
}

std::optional<std::string> Bundle::bundleIdentifier() const { return infoString("CFBundleIdentifier"); }

}  // namespace calvane
