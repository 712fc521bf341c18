// Saving a picture or text at a path the user names: what is there decides how. An absent
// path or a regular file is replaced atomically when its folder is writable and written in
// place otherwise (a file the user may write in a folder they may not); a symbolic link is
// followed to its target, which the same rule then applies to; anything else (a device, a
// FIFO, a socket, a folder) is refused and left as it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace calvane::files {

struct OutputFileError {
    bool notRegularFile = false;  // refused: something other than a regular file is there
    std::string reason;           // "<path> is not a regular file", or the system's description

    friend bool operator==(const OutputFileError&, const OutputFileError&) = default;
};

// Writes `data` to `path` by the rule above; a new file gets the permission bits `mode`.
std::optional<OutputFileError> writeOutputFile(const std::filesystem::path& path, std::string_view data,
                                               unsigned mode = 0644);

}  // namespace calvane::files
