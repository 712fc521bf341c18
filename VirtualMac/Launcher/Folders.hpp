// The folders the launcher keeps its state and sockets in. Each must be owned by root and
// writable by nobody else, and so must every folder above it (root-owned sticky folders
// such as /tmp excepted, as on a daemon's path), so that no other user can move a folder
// aside and put one of their own in its place.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace calvane::launcher {

// Makes `folder` where missing (a missing parent with mode 0755, the folder itself with
// `mode`), never following a symbolic link, and checks it and every folder above it; the
// error text says what is wrong.
std::optional<std::string> prepareFolder(const std::string& folder, mode_t mode);

}  // namespace calvane::launcher
