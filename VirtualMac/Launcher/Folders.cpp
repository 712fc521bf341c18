#include "VirtualMac/Launcher/Folders.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "Platform/Files/Fd.hpp"
#include "VirtualMac/Launcher/Paths.hpp"
#include "VirtualMac/Launcher/Rules.hpp"

namespace calvane::launcher {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder above the launcher's own: the path rule of a daemon's folders.
std::optional<std::string> parentProblem(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed("Cannot read " + path);
    return componentProblem({path, st.st_uid, st.st_mode}, false);
}

}  // namespace

std::optional<std::string> prepareFolder(const std::string& folder, mode_t mode) {
    const auto components = splitAbsolutePath(folder);
    if (!components || components->empty()) return folder + " is not a plain absolute path.";
    Fd current(::open("/", folderFlags));
    if (!current) return failed("Cannot open /");
    std::string currentPath = "/";
    std::string path;
    for (std::size_t i = 0; i < components->size(); ++i) {
        if (auto problem = parentProblem(current.get(), currentPath)) return problem;
        const char* name = (*components)[i].c_str();
        path += "/" + (*components)[i];
        Fd next(::openat(current.get(), name, folderFlags));
        if (!next && errno == ENOENT) {
            const mode_t wanted = i + 1 == components->size() ? mode : 0755;
            if (::mkdirat(current.get(), name, wanted) != 0 && errno != EEXIST) return failed("Cannot create " + path);
            next = Fd(::openat(current.get(), name, folderFlags));
            // The mode is set on the new folder itself, whatever the umask took away.
            if (next && ::fchmod(next.get(), wanted) != 0) return failed("Cannot set the mode of " + path);
        }
        if (!next && (errno == ELOOP || errno == ENOTDIR)) return path + " is a symbolic link or not a folder.";
        if (!next) return failed("Cannot open " + path);
        current = std::move(next);
        currentPath = path;
    }
    // The folder itself is the launcher's own: not even a sticky bit lets others write to it.
    struct stat st {};
    if (::fstat(current.get(), &st) != 0) return failed("Cannot read " + folder);
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return folder + " must be a folder owned by root and writable by nobody else.";
    return std::nullopt;
}

}  // namespace calvane::launcher
