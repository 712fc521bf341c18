// The launcher's rules as pure functions: which names may name files, what a daemon's
// property list must say, and which owners and modes the folders and file on a daemon's
// path may have before the launcher runs it as root.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace calvane::launcher {

// A reverse-DNS name ("app.calvane.Calvane.FanHelper"): two or more dot-separated parts of
// ASCII letters, digits and hyphens, none empty or starting with a hyphen; at most 255 bytes.
// Only such names become file names (a service's socket).
bool isReverseDNSName(std::string_view name);

// A property list's name: one plain file name ending in ".plist", no folder, not hidden.
bool isPlainPlistName(std::string_view name);

// Why a path cannot be registered, or nothing: it must be valid UTF-8 without control
// characters, so that it names one file and prints as one line.
std::optional<std::string> pathTextProblem(std::string_view path);

// `text` as one line of output shows it: as it is when it is valid UTF-8 without control
// characters, double quotes or backslashes and neither empty nor starting or ending with a
// space; else in double quotes, a double quote and a backslash escaped with a backslash,
// control characters as \n, \t, \r or \xNN and, where the text is not valid UTF-8, every
// byte above 0x7F as \xNN too. No text can end the line, or seem to be another, early.
std::string printable(std::string_view text);

// What a daemon's property list defines.
struct DaemonDefinition {
    std::string label;
    std::vector<std::string> program;  // BundleProgram's components, relative to the bundle
    bool operator==(const DaemonDefinition&) const = default;
};

// Reads a daemon's property list: Label a reverse-DNS name, MachServices a dictionary
// whose one key is the Label, BundleProgram a relative path of plain components (no ".",
// "..", empty or over-long component); a Program key (a path outside the bundle) is
// refused. The error text says what is wrong.
std::variant<DaemonDefinition, std::string> readDaemonDefinition(CFTypeRef plist);

// One step of a path as the kernel reports it.
struct PathComponent {
    std::string path;  // for messages
    uid_t owner = 0;
    mode_t mode = 0;  // with the file type bits
};

// Why a daemon's path may not be trusted, or nothing: every folder and the file itself
// owned by root and writable by no group or other user (a root-owned folder with the
// sticky bit, such as /tmp, may be writable by all); the last entry a regular file.
std::optional<std::string> pathProblem(std::span<const PathComponent> chain);
std::optional<std::string> componentProblem(const PathComponent& component, bool last);

}  // namespace calvane::launcher
