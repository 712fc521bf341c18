// What a self-test run prints when every check passes, line by line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace calvane::test {

// Tests compare the whole list, so order and repeated lines count. They also pick entries by
// position, from 0: 3 is the full-speed check and 4 the clamp check, while the indented line at 2
// belongs to the check before it. A line added near the top shifts those numbers. Tests for
// failing runs build their expected text from this list by overwriting the four letters of "PASS"
// and replacing the last entry, so the summary must stay last.
inline const std::vector<std::string> passingRun = {
    "PASS a starting helper puts the fans back on automatic",
    "PASS a process that isn't Calvane signed by its team can't set the fans",
    "     (refused with NSCocoaErrorDomain 4099)",
    "PASS full speed holds each fan at its maximum",
    "PASS custom speeds are clamped to each fan's range",
    "PASS a malformed request is refused and changes nothing",
    "PASS heartbeats keep the hold past the watchdog timeout",
    "PASS the app disconnecting (quit, crash, force quit) puts the fans back on automatic",
    "PASS the watchdog gives the fans back when the app goes quiet",
    "PASS a heartbeat after the watchdog doesn't hold the fans again",
    "PASS sleep gives the fans back, and the app's next heartbeat doesn't resume",
    "PASS wake puts the fans on automatic",
    "PASS the thermal override gives the fans back above the limit",
    "PASS a slower setting is refused while the Mac is hot",
    "PASS full speed is kept while hot (the most cooling there is)",
    "PASS losing the chip temperature gives the fans back",
    "PASS no manual control without a chip temperature",
    "PASS a fan that stays stopped gives the fans back",
    "PASS a refused SMC write leaves the fans on automatic",
    "PASS a heartbeat puts a drifted hold back",
    "PASS automatic gives the fans back",
    "PASS an unsupported Mac is refused",
    "PASS a stopping helper whose fans it briefly refuses to release reports whether they're back on automatic",
    "PASS the helper keeps trying until the fans are back on automatic",
    "PASS a stopping helper whose fans it keeps refusing to release reports whether they're back on automatic",
    "PASS the helper keeps trying until the fans are back on automatic",
    "PASS removing Calvane.app gives the fans back and stops the helper",
    "Self-test passed",
};

// Newlines are dropped, and a final one adds no empty entry: "a\nb\n" and "a\nb" both give "a" and
// "b". A blank line in between is kept as an empty entry, and empty text gives no lines.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace calvane::test
