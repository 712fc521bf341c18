// The user's Application Support folder and the application's own folder in it, where its
// data files (the spin-up log) live. Files there are written with files::writeAtomically.
#pragma once

#include <filesystem>
#include <optional>

namespace calvane::applicationsupport {

// The user's data folder as the desktop names it ($XDG_DATA_HOME, else ~/.local/share);
// none when no home folder is known.
std::optional<std::filesystem::path> userDirectory();

// "<userDirectory()>/Calvane": the folder Qt names the application data location of an
// application called Calvane, whatever this program's own name is (tests, developer modes).
std::optional<std::filesystem::path> applicationDirectory();

}  // namespace calvane::applicationsupport
