// The rules of the UI refresh check that need no panel: its PASS/FAIL lines and summary,
// the stress loop's schedule (how many refreshes, when a footprint is taken, the fan speed
// of each refresh) and its memory verdict.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace calvane {

// Prints check lines to `out` and counts the failures.
class CheckLog {
public:
    // `name` begins the summary line.
    explicit CheckLog(std::ostream& out, std::string name = "UI refresh check") : out_(out), name_(std::move(name)) {}

    // "PASS <label>" or "FAIL <label>"; a failure adds "     saw: <saw()>" when that is not empty.
    void check(bool passed, const std::string& label, const std::function<std::string()>& saw);
    // A line of detail: five spaces, then `text`.
    void detail(const std::string& text);

    int failures() const { return failures_; }
    // "<name> passed." or "<name>: <n> failure(s)."; answers the exit status.
    int finish();

private:
    std::ostream& out_;
    std::string name_;
    int failures_ = 0;
};

// The most refreshes the stress loop is asked for: some minutes of refreshing, so that a
// mistyped count is refused rather than run until the process is killed.
inline constexpr int64_t mostStressIterations = 100000;
// "UI refresh check: --iterations must be at most 100000." for a count above the bound; none
// for one the loop takes (zero and negative ones run one refresh).
std::optional<std::string> iterationsRefusal(int64_t iterations);
// The stress loop runs `iterations` times, at least once.
int64_t stressLoopCount(int64_t iterations);
// A footprint is taken at every hundredth refresh and at the last one.
bool takesFootprint(int64_t n, int64_t loopCount);
// The fan speed of refresh n (n ≥ 0): 1400 to 5399 RPM, repeating every 4000 refreshes.
double stressFanSpeed(int64_t n);
// "stress: after <iterations> refreshes the panel shows the latest sample", with the number as given.
std::string stressLabel(int64_t iterations);

// The memory check of the stress loop, from the footprints in the order taken (absent: the
// figure could not be read). It runs only when more than two were taken: the second (taken
// after the warm-up) against the last.
struct MemoryVerdict {
    bool checked = false;
    std::string line;  // "     memory: … MB after warm-up → … MB at end (… MB)"
    bool passes = false;
    std::string saw;   // the growth as "%+.1f MB", or why it is unknown
};
MemoryVerdict memoryVerdict(const std::vector<std::optional<double>>& footprints);

// "%.1f" of a figure, "?" when absent.
std::string formatFigure(std::optional<double> value, const char* format = "%.1f");

}  // namespace calvane
