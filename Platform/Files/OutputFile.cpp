#include "Platform/Files/OutputFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "Platform/Files/Fd.hpp"
#include "Platform/Files/Files.hpp"

namespace calvane::files {
namespace {

// As many links as the kernel follows on one path before it gives ELOOP.
constexpr int mostLinks = 40;

OutputFileError systemError(int error) { return {false, std::strerror(error)}; }

// The path that symbolic links at `path` lead to (the path itself when it is none); the
// target need not exist.
std::optional<std::filesystem::path> followLinks(std::filesystem::path path, int& error) {
    for (int followed = 0; followed <= mostLinks; ++followed) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            error = errno;
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(length));
        const std::filesystem::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    error = ELOOP;
    return std::nullopt;
}

// Writes all of `data` into the regular file at `path` without replacing it. The file is
// opened without following a link and without blocking, and checked before it is cut.
std::optional<OutputFileError> writeInPlace(const std::filesystem::path& path, std::string_view data,
                                            const std::string& shownPath) {
    Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (!file) return systemError(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return systemError(errno);
    if (!S_ISREG(info.st_mode)) return OutputFileError{true, shownPath + " is not a regular file"};
    if (::ftruncate(file.get(), 0) != 0) return systemError(errno);
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(file.get(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return systemError(n < 0 ? errno : EIO);
        written += static_cast<std::size_t>(n);
    }
    if (file.close() != 0) return systemError(errno);
    return std::nullopt;
}

}  // namespace

std::optional<OutputFileError> writeOutputFile(const std::filesystem::path& path, std::string_view data,
                                               unsigned mode) {
    int error = 0;
    const auto target = followLinks(path, error);
    if (!target) return systemError(error);
    struct stat info {};
    const bool exists = ::lstat(target->c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return systemError(errno);
    if (exists && !S_ISREG(info.st_mode)) return OutputFileError{true, path.string() + " is not a regular file"};

    const std::filesystem::path folder = target->parent_path().empty() ? "." : target->parent_path();
    if (exists && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return writeInPlace(*target, data, path.string());
    if (const auto failure = writeAtomically(*target, data, WriteOptions{mode, true}))
        return systemError(failure->code.value());
    return std::nullopt;
}

}  // namespace calvane::files
