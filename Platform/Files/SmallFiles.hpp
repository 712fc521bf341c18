// Bounded reads of small files from /proc, /sys and application bundles: never more than
// a given number of bytes, and never from a FIFO or device that could block or never end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace calvane::files {

// The file's bytes when it is a regular file that opens and holds at most `maxBytes`
// bytes; nothing otherwise (a longer file is refused, not cut).
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);

// The first line of a small file without its line break (sysfs attribute files).
std::optional<std::string> readAttribute(const std::string& path);

// The target of a symbolic link; nothing when it is not a link or is longer than
// `maxBytes` (the target is never cut).
std::optional<std::string> readLink(const std::string& path, std::size_t maxBytes = 4096);

}  // namespace calvane::files
