/*
 * Opens files by walking a path one component at a time, each step starting from the descriptor
 * the step before it opened and checked. A textual path is first split into components, which
 * refuses forms such as "..", and the walk then refuses links and, under the root-only rule,
 * folders that fail it. Because check and use share one descriptor, renaming something on the path
 * afterwards cannot swap what was checked.
 */
#include "VirtualMac/Launcher/Paths.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "VirtualMac/Launcher/Rules.hpp"

namespace calvane::launcher {
namespace {

// Reads errno, so it must run straight after the failed open. A link in the last place gives
// ELOOP, while one where a folder is required gives ENOTDIR.
std::string openError(const std::string& path) {
    if (errno == ELOOP || errno == ENOTDIR) return path + " is a symbolic link or not a folder.";
    if (errno == ENOENT) return path + " does not exist.";
    return path + ": " + std::strerror(errno);
}

std::optional<std::string> check(int fd, const std::string& path, bool last, Trust trust) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return path + ": " + std::strerror(errno);
    if (trust == Trust::rootOnly) return componentProblem({path, st.st_uid, st.st_mode}, last);
    if (last && !S_ISREG(st.st_mode)) return path + " is not a regular file.";
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> splitAbsolutePath(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string> parts;
    if (path == "/") return parts;
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An embedded NUL would end the name early in openat, opening something other than the
        // text says. For "/a/" the second part is empty, so the path is refused.
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
        parts.push_back(std::move(part));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::variant<Fd, std::string> openBelow(int start, const std::string& startPath, const std::vector<std::string>& components,
                                        Trust trust, bool lastIsFolder) {
    if (auto problem = check(start, startPath.empty() ? "/" : startPath, components.empty() && !lastIsFolder, trust))
        return *problem;
    // Works on a duplicate, so the caller's descriptor stays open and remains the caller's to
    // close.
    Fd current(::fcntl(start, F_DUPFD_CLOEXEC, 0));
    if (!current) return startPath + ": " + std::strerror(errno);
    std::string path = startPath;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        path += "/" + components[i];
        const bool asFile = last && !lastIsFolder;
        // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, before its type can
        // be checked.
        const int flags = asFile ? (O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)
                                 : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        Fd next(::openat(current.get(), components[i].c_str(), flags));
        if (!next) return openError(path);
        if (auto problem = check(next.get(), path, asFile, trust)) return *problem;
        current = std::move(next);
    }
    return current;
}

std::variant<Fd, std::string> openTrusted(const std::string& absolutePath) {
    const auto components = splitAbsolutePath(absolutePath);
    if (!components || components->empty()) return absolutePath + " is not a plain absolute path.";
    Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::string("/: ") + std::strerror(errno);
    // The empty start name makes messages read "/usr" rather than "//usr".
    return openBelow(root.get(), "", *components, Trust::rootOnly);
}

std::optional<std::string> readAll(int fd, std::size_t limit) {
    std::string data;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        // Tested before appending: exactly `limit` bytes pass, one more gives nothing.
        if (data.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace calvane::launcher
