// Number texts that the user reads: watts, percentages, CPU use, durations and fan
// speeds. Independent of the process locale: decimals always use ".", and the digit
// grouping of fan speeds is passed in (by default "," every three digits).
#pragma once

#include <cstdint>
#include <string>

namespace calvane {

// How whole numbers are grouped: `separator` between groups of `size` digits counted from
// the right; a size of 0 or less means no grouping. A number is grouped only when it has
// at least `minimumDigits` digits more than one group (the locale's minimum grouping
// digits: with 2, as in Spanish or Polish, 2345 stays whole and 12345 is grouped).
struct DigitGrouping {
    std::string separator = ",";
    int size = 3;
    int minimumDigits = 1;

    std::string format(int64_t value) const;
    friend bool operator==(const DigitGrouping&, const DigitGrouping&) = default;
};

// `value` with `decimals` digits after the point, rounded as printf's "%.Nf" rounds
// (the exact binary value, ties to even), always in the C locale's form; `decimals`
// is taken in the range 0 to 16.
std::string formatFixed(double value, int decimals);

// 0 when not finite; otherwise clamped to ±1e15 and rounded half away from zero.
int64_t roundedInt(double x);

std::string formatWatts(double w);                 // "3.2 W", "12 W", "– W"
std::string formatPercent(double f);               // 0.426 -> "43%"
std::string formatCPUShare(double cores, int of);  // "<1%", "37%", "100%"
std::string describeCPU(double cores, int of);     // "About 1.2 of 8 cores busy. …"
std::string formatDuration(double s);              // "59 s", "12 min", "1.5 h"
std::string formatRPM(double r, const DigitGrouping& grouping = {});  // "2,345 RPM"
std::string compactRPM(double r);                  // "999", "2.3k"

}  // namespace calvane
