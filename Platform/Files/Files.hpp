// File operations for small documents that must never be half-written or silently lost:
// bounded whole-file reads that tell "no such file" apart from other failures, atomic
// replacement (temporary file, fsync, rename) and setting a damaged file aside without
// overwriting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace calvane::files {

struct FileError {
    std::error_code code;
    std::string message;  // what failed, on which path, and the system's reason

    friend bool operator==(const FileError&, const FileError&) = default;
};

// The file does not exist (nor does some folder on its path).
struct NoSuchFile {
    friend bool operator==(NoSuchFile, NoSuchFile) = default;
};

using ReadResult = std::variant<std::string, NoSuchFile, FileError>;

// The most a document read with readFile may hold unless the caller says otherwise.
inline constexpr std::size_t maximumDocumentBytes = 16 << 20;

// Reads a whole regular file of at most `maxBytes` bytes. Only a missing file gives
// NoSuchFile; any other failure (permissions, I/O error, a longer file) gives FileError,
// and so does anything that is not a regular file (a folder, a FIFO, a device): the
// file is opened without blocking and such things are never read from, so a FIFO
// planted where a document belongs cannot hang the reader.
ReadResult readFile(const std::filesystem::path& path, std::size_t maxBytes = maximumDocumentBytes);

struct FileOwner {
    unsigned uid = 0;
    unsigned gid = 0;
};

struct WriteOptions {
    // The new file's permission bits.
    unsigned mode = 0600;
    // Flush the file and the folder to disk before and after the rename. Files that are
    // rewritten many times a second and mean nothing after a restart can skip it.
    bool durable = true;
    // The new file's owner and group (changing them needs root); none: the writer's.
    std::optional<FileOwner> owner;
};

// Replaces `path` with `data` atomically: the bytes go to a new temporary file of an
// unpredictable name in the same folder (a valid name however long `path`'s is; created exclusively, so nothing planted there,
// not even a symbolic link, is ever written through), are flushed to disk, and the
// temporary file is renamed over `path`; the folder is flushed too. Readers see the old
// contents or the new, never a mix. The folder must exist. The new file is readable and
// writable by its owner only unless `options` say otherwise. On failure `path` is
// unchanged and the temporary file is gone.
std::optional<FileError> writeAtomically(const std::filesystem::path& path, std::string_view data,
                                         WriteOptions options = {});

// Creates `folder` and any missing parents; an existing folder is no error.
std::optional<FileError> createDirectories(const std::filesystem::path& folder);

// The name a damaged file is set aside under: the path without its extension, then
// ".unreadable-<seconds>", then ".json" ("SpinUps.json" becomes
// "SpinUps.unreadable-1700000000.json"). `secondsSince1970` is truncated to whole seconds.
std::filesystem::path quarantinePath(const std::filesystem::path& path, double secondsSince1970);

// Renames `from` to `to` unless `to` already exists; never overwrites.
std::optional<FileError> moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace calvane::files
