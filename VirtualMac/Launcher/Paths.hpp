// Opening files along a path one component at a time with openat and O_NOFOLLOW, so that
// no symbolic link is ever followed and, where asked, every folder on the way is checked
// (Rules.hpp) on the very descriptor that the next step opens from.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Files/Fd.hpp"

namespace calvane::launcher {

// The components of an absolute path ("/a/b" gives {"a", "b"}); nothing when the path is
// relative or holds ".", ".." or empty components (a trailing slash included).
std::optional<std::vector<std::string>> splitAbsolutePath(const std::string& path);

enum class Trust { unchecked, rootOnly };

// Opens `components` below the folder `start` (named `startPath` in messages); the last
// one read-only (a regular file), or as a folder when `lastIsFolder`. With Trust::rootOnly
// `start` and every component must pass the path rule. The error text names what failed.
std::variant<Fd, std::string> openBelow(int start, const std::string& startPath, const std::vector<std::string>& components,
                                        Trust trust, bool lastIsFolder = false);

// Opens an absolute path from "/" under the path rule: the descriptor a daemon is checked
// and started from.
std::variant<Fd, std::string> openTrusted(const std::string& absolutePath);

// Reads a whole regular file from its descriptor; nothing when it holds more than `limit`.
std::optional<std::string> readAll(int fd, std::size_t limit);

}  // namespace calvane::launcher
