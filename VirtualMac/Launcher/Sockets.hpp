// The launcher's listening sockets: its control socket and the enabled services' sockets.
#pragma once

#include <string>
#include <variant>

#include <sys/types.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::launcher {

// A non-blocking listening socket at `path` (whatever was there is removed first), made
// with `mode` from the start: the mode is never changed afterwards by name.
std::variant<Fd, std::string> listenAt(const std::string& path, mode_t mode);

}  // namespace calvane::launcher
