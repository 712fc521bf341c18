#include "Platform/Files/SmallFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace calvane::files {

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than allowed tells a file that is too long from one that fits.
    std::string out;
    out.resize(maxBytes + 1);
    std::size_t used = 0;
    while (used < out.size()) {
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (used > maxBytes) return std::nullopt;
    out.resize(used);
    return out;
}

std::optional<std::string> readAttribute(const std::string& path) {
    auto text = readSmallFile(path, 4096);
    if (!text) return std::nullopt;
    if (const auto end = text->find('\n'); end != std::string::npos) text->resize(end);
    return text;
}

std::optional<std::string> readLink(const std::string& path, std::size_t maxBytes) {
    std::vector<char> buffer(maxBytes + 1);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) > maxBytes) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace calvane::files
