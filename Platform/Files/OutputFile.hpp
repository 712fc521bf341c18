// Saving a picture or text at a path the user names: what is there decides how, and no link
// is ever resolved here. An absent path or a regular file named directly is replaced
// atomically (a temporary file in the same folder, then a rename), keeping a replaced file's
// permissions and, as root, its owner; where the rename is refused (a folder the user may not
// write, another user's file in a sticky folder) the file is written in place instead. A
// symbolic link is written through in place, opened by the kernel as any program opens a
// path, so the kernel's own protections apply (fs.protected_symlinks refuses another user's
// link in a sticky, world-writable folder). Anything else (a device, a FIFO, a socket, a
// folder, also at the end of a link) is refused and left as it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace calvane::files {

struct OutputFileError {
    bool notRegularFile = false;  // refused: something other than a regular file is there
    std::string reason;           // "not a regular file", or the system's description

    friend bool operator==(const OutputFileError&, const OutputFileError&) = default;
};

// Writes `data` to `path` by the rule above; a new file gets the permission bits `mode`.
std::optional<OutputFileError> writeOutputFile(const std::filesystem::path& path, std::string_view data,
                                               unsigned mode = 0644);

}  // namespace calvane::files
