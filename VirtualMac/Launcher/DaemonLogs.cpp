/*
 * Bounds a log's size by copying its tail aside and then truncating it in place, so that a
 * descriptor already open on it stays usable.
 */
#include "VirtualMac/Launcher/DaemonLogs.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::launcher {

std::optional<std::string> capLog(int fd, const std::string& path, std::size_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "Cannot read " + path + ": " + std::strerror(errno);
    if (st.st_size <= off_t(limit)) return std::nullopt;
    const std::string rotated = path + ".1";
    const Fd copy(::open(rotated.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy) return "Cannot open " + rotated + ": " + std::strerror(errno);
    // Copied by the kernel, file to file: nothing of it passes through the launcher.
    loff_t from = st.st_size - off_t(limit);
    // One call may copy less than asked; the kernel advances `from` while `left` counts down. A
    // 150-byte log with a limit of 100 is copied from byte 50.
    for (std::size_t left = limit; left > 0;) {
        const ssize_t n = ::copy_file_range(fd, &from, copy.get(), nullptr, left, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "Cannot copy " + path + " to " + rotated + ": " + std::strerror(errno);
        if (n == 0) break;
        left -= std::size_t(n);
    }
    // Reached only after the copy, so an error above leaves the log whole.
    if (::ftruncate(fd, 0) != 0) return "Cannot empty " + path + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace calvane::launcher
