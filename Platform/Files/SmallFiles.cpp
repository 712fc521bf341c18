/*
 * Thin wrappers that turn failures into an empty optional: the two file readers go through
 * readFile with a byte limit, and the link reader calls readlink itself.
 */
#include "Platform/Files/SmallFiles.hpp"

#include "Platform/Files/Files.hpp"

#include <unistd.h>

#include <vector>

namespace calvane::files {

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
    auto result = readFile(path, maxBytes);
    if (auto* text = std::get_if<std::string>(&result)) return std::move(*text);
    return std::nullopt;
}

std::optional<std::string> readAttribute(const std::string& path) {
    auto text = readSmallFile(path, 4096);
    if (!text) return std::nullopt;
    if (const auto end = text->find('\n'); end != std::string::npos) text->resize(end);
    return text;
}

std::optional<std::string> readLink(const std::string& path, std::size_t maxBytes) {
    // The spare byte exposes a cut, because readlink truncates silently: with maxBytes 10, a
    // result of 11 means the target is longer than 10, so it is refused.
    std::vector<char> buffer(maxBytes + 1);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) > maxBytes) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace calvane::files
