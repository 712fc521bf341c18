// The daemons' logs under <state>/logs: each daemon writes its standard output and error to
// <label>.log, which the launcher keeps to a size. The daemon appends to the file it was
// handed, so the file stays where it is: what it held is copied aside to <label>.log.1 and
// the file is emptied, and the daemon's next line lands at its start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace calvane::launcher {

// When the log open (readable) at `fd`, kept at `path`, holds more than `limit` bytes: its
// last `limit` bytes go to `path`.1 (replacing it) and the log is emptied. The error text
// when that fails.
std::optional<std::string> capLog(int fd, const std::string& path, std::size_t limit);

}  // namespace calvane::launcher
