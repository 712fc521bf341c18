// The developer modes that render the panel from demonstration data without sampling:
// `--snapshot` writes it as a PNG at twice its size, `--check-sizing` checks the popover's
// height rules. Both run on the main thread of a running QApplication and print plain
// lines to standard output.
#pragma once

#include <optional>
#include <string>

#include <QPalette>

namespace calvane {

// The application palette of the light or the dark appearance (the window colour decides
// which variant the theme draws).
QPalette appearancePalette(bool dark);

// Renders the panel of HeatMonitor's demo (`intel` wins over `desktop`) and writes it to
// `path`; prints "Wrote …" or "Could not write snapshot: …". True when it was written.
bool writePanelSnapshot(const std::string& path, bool dark, const std::optional<std::string>& expandedKey, bool intel,
                        bool desktop);

// Measures the panel with five apps, with one and with a row expanded, prints the three
// check lines and answers the exit status.
int checkSizing();

}  // namespace calvane
