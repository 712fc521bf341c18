// The verdict of the popover sizing check from its three measured heights: the panel
// shrinks when fewer apps are listed, grows when a row is expanded, and never gets taller
// than the screen allows. A screen too short to show a change skips that check.
#pragma once

#include <string>
#include <vector>

namespace calvane {

struct SizingReport {
    std::vector<std::string> lines;  // "PASS|FAIL|SKIP …", one per check
    int status = 0;                  // 0 when no check failed
};

// `h5`: height with five apps; `h1`: with one; `hx`: with a row expanded; `limit`: the
// panel's height limit on this screen. Heights in points.
SizingReport sizingVerdict(double h5, double h1, double hx, double limit);

}  // namespace calvane
