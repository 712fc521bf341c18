#include "Platform/Files/OutputFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Files/Fd.hpp"
#include "Platform/Files/Files.hpp"

namespace calvane::files {
namespace {

OutputFileError systemError(int error) { return {false, std::strerror(error)}; }
OutputFileError notRegular() { return {true, "not a regular file"}; }

// Writes all of `data` into the file `open` opened, after checking that it is a regular file
// and cutting it to nothing.
std::optional<OutputFileError> writeInto(Fd file, std::string_view data) {
    if (!file) return systemError(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return systemError(errno);
    if (!S_ISREG(info.st_mode)) return notRegular();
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

// Flags shared by every in-place open: never blocking on a FIFO, never taking a terminal.
constexpr int inPlaceFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// A symbolic link: the kernel follows it as it would for any program, with its checks. What
// it leads to must be a regular file, or nothing (then created).
std::optional<OutputFileError> writeThroughLink(const std::filesystem::path& path, std::string_view data,
                                                unsigned mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return notRegular();
        return writeInto(Fd(::open(path.c_str(), inPlaceFlags)), data);
    }
    if (errno != ENOENT) return systemError(errno);
    return writeInto(Fd(::open(path.c_str(), inPlaceFlags | O_CREAT, static_cast<mode_t>(mode))), data);
}

}  // namespace

std::optional<OutputFileError> writeOutputFile(const std::filesystem::path& path, std::string_view data,
                                               unsigned mode) {
    struct stat info {};
    const bool exists = ::lstat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return systemError(errno);
    if (exists && S_ISLNK(info.st_mode)) return writeThroughLink(path, data, mode);
    if (exists && !S_ISREG(info.st_mode)) return notRegular();

    WriteOptions options{mode, true};
    if (exists) {
        // A replaced file keeps its permissions (not the set-id bits); root also gives it
        // back to its owner.
        options.mode = info.st_mode & 0777;
        if (::geteuid() == 0) options.owner = FileOwner{info.st_uid, info.st_gid};
    }
    const auto failure = writeAtomically(path, data, options);
    if (!failure) return std::nullopt;
    const int error = failure->code.value();
    // The rename or the temporary file refused (a folder the user may not write, another
    // user's file in a sticky folder): the user may still write the file itself.
    if (exists && (error == EACCES || error == EPERM))
        return writeInto(Fd(::open(path.c_str(), inPlaceFlags | O_NOFOLLOW)), data);
    return systemError(error);
}

}  // namespace calvane::files
