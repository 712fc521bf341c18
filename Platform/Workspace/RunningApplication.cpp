/*
 * Works out from a process's executable path whether it runs out of an application bundle. The
 * lookup by pid reads the path and hands it to forExecutable(), which first checks the path's
 * shape as text and only then opens the bundle. Any step that fails yields nothing rather than a
 * partly filled result.
 */
#include "Platform/Workspace/RunningApplication.hpp"

#include <array>
#include <string_view>

#include "CalvaneCore/UTF8.hpp"
#include "Platform/Bundles/Bundle.hpp"

namespace calvane {

std::optional<std::string> executablePath(int32_t pid, const proc::ProcFS& procfs) {
    std::array<char, 4096> buffer{};
    const int length = procfs.pidPath(pid, buffer.data(), buffer.size());
    if (length <= 0) return std::nullopt;
    const std::string_view bytes(buffer.data());
    return utf8::decodeReplacingInvalid(bytes);
}

std::optional<RunningApplication> RunningApplication::forExecutable(int32_t pid, const std::string& path) {
    constexpr std::string_view inside = ".app/Contents/MacOS/";
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
    const std::string_view folder = std::string_view(path).substr(0, slash + 1);
    if (!folder.ends_with(inside)) return std::nullopt;
    // Adding 4 keeps ".app": for /Applications/Foo.app/Contents/MacOS/Foo the folder has 37
    // characters, and 37 - 20 + 4 = 21 leaves /Applications/Foo.app.
    const std::string bundlePath(folder.substr(0, folder.size() - inside.size() + 4));
    // The search starts just before ".app"; for a bare ".app" the position wraps to npos, which
    // searches the whole string and is harmless.
    const auto nameStart = bundlePath.rfind('/', bundlePath.size() - 5);
    const std::string folderName = bundlePath.substr(nameStart == std::string::npos ? 0 : nameStart + 1);
    if (folderName.size() <= 4) return std::nullopt;  // ".app" alone names no bundle
    const auto bundle = Bundle::open(bundlePath);
    if (!bundle) return std::nullopt;

    RunningApplication app;
    app.processIdentifier = pid;
    app.bundleURL = bundlePath;
    app.executableURL = path;
    app.bundleIdentifier = bundle->bundleIdentifier();
    app.localizedName = bundle->displayName();
    return app;
}

std::optional<RunningApplication> RunningApplication::withProcessIdentifier(int32_t pid, const proc::ProcFS& procfs) {
    const auto path = executablePath(pid, procfs);
    if (!path) return std::nullopt;
    return forExecutable(pid, *path);
}

}  // namespace calvane
