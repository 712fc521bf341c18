// Opens the desktop's system monitor (the Activity Monitor of this platform): the first
// XDG desktop entry in the categories System and Monitor, its command run directly, never
// through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace calvane {

// The arguments of a desktop entry's Exec value: string escapes undone, split at blanks
// outside double quotes, quoted escapes undone, field codes dropped ("%%" is "%"). Nothing
// when the value is malformed (an unclosed quote) or names no program.
std::optional<std::vector<std::string>> parseDesktopExec(const std::string& exec);

// The command of the first application entry in both categories found in
// `applicationFolders` (in order; within a folder by file name; a file name seen in an
// earlier folder hides later ones); nothing when there is none.
std::optional<std::vector<std::string>> systemMonitorCommand(const std::vector<std::string>& applicationFolders);

// The XDG application folders: $XDG_DATA_HOME (or ~/.local/share) and $XDG_DATA_DIRS (or
// /usr/local/share:/usr/share), each with "/applications".
std::vector<std::string> applicationFolders();

// Starts the system monitor, detached; does nothing and reports nothing when there is none.
void openActivityMonitor();

}  // namespace calvane
