/*
 * Reads and replaces whole files through POSIX calls and hands failures back as values that carry
 * the errno code and a message. Reading checks the opened descriptor before taking any bytes;
 * writing prepares a temporary file completely and renames it over the target as the last step
 * that can fail. The remaining functions create folders and move a file aside under a new name.
 */
#include "Platform/Files/Files.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "Platform/Files/Fd.hpp"

namespace calvane::files {
namespace {

// The error number is passed by value, so later calls that change errno cannot alter the report.
FileError errorFromErrno(int error, std::string_view what, const std::filesystem::path& path) {
    return FileError{std::error_code(error, std::generic_category()),
                     std::string(what) + " " + path.string() + ": " + std::strerror(error)};
}

// A bare file name has an empty parent path, which stands for the current folder.
void flushFolder(const std::filesystem::path& folder) {
    // Makes the rename itself durable. Best effort: the new file is already in place.
    const Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

}  // namespace

ReadResult readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        if (errno == ENOENT) return NoSuchFile{};
        return errorFromErrno(errno, "Cannot open", path);
    }
    // Examining the descriptor rather than the path means the file checked is the file read.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return errorFromErrno(errno, "Cannot examine", path);
    if (S_ISDIR(info.st_mode)) return errorFromErrno(EISDIR, "Cannot read", path);
    if (!S_ISREG(info.st_mode))
        return FileError{std::make_error_code(std::errc::invalid_argument),
                         "Cannot read " + path.string() + ": not a regular file"};

    // One byte more than allowed tells a file that is too long from one that fits.
    std::string contents;
    char buffer[16384];
    for (;;) {
        // contents never exceeds maxBytes here, so the subtraction cannot wrap. With maxBytes 10,
        // the first read asks for 11 bytes: a 10-byte file then yields 0 on a 1-byte read and
        // fits, while an 11-byte file fails with EFBIG. The extra byte is added only when room is
        // below the buffer size, so room + 1 cannot overflow.
        const std::size_t room = maxBytes - contents.size();
        const std::size_t want = room >= sizeof buffer ? sizeof buffer : room + 1;
        const ssize_t n = ::read(file.get(), buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errorFromErrno(errno, "Cannot read", path);
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
        if (contents.size() > maxBytes) return errorFromErrno(EFBIG, "Cannot read", path);
    }
    return contents;
}

std::optional<FileError> writeAtomically(const std::filesystem::path& path, std::string_view data,
                                         WriteOptions options) {
    const std::filesystem::path folder = path.parent_path();
    // "." + name + ".XXXXXX", the name cut short where that would pass the longest name;
    // appended piece by piece, since GCC 12 misreads `"." + name` (an insert at the front)
    // as an overlapping copy and warns in optimised builds.
    std::string name = ".";
    // With NAME_MAX at 255 the name keeps up to 247 bytes: 1 + 247 + 7 = 255.
    name.append(path.filename().native().substr(0, NAME_MAX - 8)).append(".XXXXXX");
    std::string temporary = (folder / name).string();
    // mkostemp fills in the X's in place, so `temporary` holds the real name from here on.
    Fd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file) return errorFromErrno(errno, "Cannot create a temporary file for", path);

    // Callers pass errno as an argument, which saves it before the close and unlink here can
    // overwrite it.
    auto fail = [&](int error, std::string_view what) {
        file.reset();
        ::unlink(temporary.c_str());
        return std::optional<FileError>(errorFromErrno(error, what, path));
    };

    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(file.get(), data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno, "Cannot write");
        }
        // A write may take fewer bytes than asked, so the next one resumes after them.
        written += static_cast<std::size_t>(n);
    }
    // The owner is set before the mode because changing the owner can clear set-id bits. fchmod
    // also ignores the umask, so the mode comes out as requested.
    if (options.owner && ::fchown(file.get(), options.owner->uid, options.owner->gid) != 0)
        return fail(errno, "Cannot set the owner of");
    if (::fchmod(file.get(), static_cast<mode_t>(options.mode & 07777)) != 0) return fail(errno, "Cannot set the mode of");
    // Flushing must precede the rename, or a crash could leave the new name on incomplete
    // contents.
    if (options.durable && ::fsync(file.get()) != 0) return fail(errno, "Cannot flush");
    // Closed explicitly because the destructor would drop a write error reported only at close.
    if (file.close() != 0) return fail(errno, "Cannot close");
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno, "Cannot replace");
    if (options.durable) flushFolder(folder);
    return std::nullopt;
}

std::optional<FileError> createDirectories(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return FileError{error, "Cannot create folder " + folder.string() + ": " + error.message()};
    return std::nullopt;
}

std::filesystem::path quarantinePath(const std::filesystem::path& path, double secondsSince1970) {
    const auto seconds = static_cast<long long>(std::trunc(secondsSince1970));
    std::filesystem::path out = path;
    // Only the last extension goes: "a.b.json" becomes "a.b" before the suffix is added.
    out.replace_extension();
    out += ".unreadable-" + std::to_string(seconds) + ".json";
    return out;
}

std::optional<FileError> moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks and renames in one step, so a file appearing at `to` in between cannot be
    // overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS) return errorFromErrno(errno, "Cannot move aside", from);
    // The file system cannot rename without replacing: a hard link fails when `to` exists.
    if (::link(from.c_str(), to.c_str()) != 0) return errorFromErrno(errno, "Cannot move aside", from);
    // Both names now lead to the same file. If the old one cannot be removed, the new one is taken
    // back, with errno saved first because that unlink may change it.
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return errorFromErrno(error, "Cannot move aside", from);
    }
    return std::nullopt;
}

}  // namespace calvane::files
