/*
 * Turns the results of a refresh check into printed lines, a summary and verdicts. CheckLog prints
 * as it goes and counts failures, and finish() reads that count for its last line and exit status.
 * The remaining functions hold no state: the stress loop's length, footprint schedule, fan speeds
 * and memory verdict follow from their arguments alone.
 */
#include "Calvane/DeveloperModes/RefreshCheckRules.hpp"

#include "Calvane/DeveloperModes/CLocaleFormat.hpp"

namespace calvane {

void CheckLog::check(bool passed, const std::string& label, const std::function<std::string()>& saw) {
    out_ << (passed ? "PASS " : "FAIL ") << label << "\n";
    if (passed) return;
    ++failures_;
    // `saw` may be an empty function, and calling one would throw.
    if (const auto text = saw ? saw() : std::string(); !text.empty()) detail("saw: " + text);
}

void CheckLog::detail(const std::string& text) { out_ << "     " << text << "\n"; }

int CheckLog::finish() {
    if (failures_ == 0)
        out_ << name_ << " passed.\n";
    else
        out_ << name_ << ": " << failures_ << " failure(s).\n";
    out_.flush();
    return failures_ > 0 ? 1 : 0;
}

std::optional<std::string> iterationsRefusal(int64_t iterations) {
    if (iterations <= mostStressIterations) return std::nullopt;
    return "UI refresh check: --iterations must be at most " + std::to_string(mostStressIterations) + ".";
}

int64_t stressLoopCount(int64_t iterations) { return iterations >= 1 ? iterations : 1; }

bool takesFootprint(int64_t n, int64_t loopCount) { return n % 100 == 0 || n == loopCount - 1; }

// 397 and 4000 share no factor, so no speed repeats within 4000 refreshes: n = 0 gives 1400, n = 1
// gives 1797.
double stressFanSpeed(int64_t n) { return double((397 * (n % 4000)) % 4000 + 1400); }

std::string stressLabel(int64_t iterations) {
    return "stress: after " + std::to_string(iterations) + " refreshes the panel shows the latest sample";
}

std::string formatFigure(std::optional<double> value, const char* format) {
    if (!value) return "?";
    return cFormat(format, *value);
}

MemoryVerdict memoryVerdict(const std::vector<std::optional<double>>& footprints) {
    MemoryVerdict verdict;
    // 101 refreshes take footprints at n = 0 and 100 only, so nothing is judged; 102 add one at n
    // = 101.
    if (footprints.size() <= 2) return verdict;
    verdict.checked = true;
    const auto warmUp = footprints[1];
    const auto end = footprints.back();
    const auto growth = warmUp && end ? std::optional(*end - *warmUp) : std::nullopt;
    verdict.line = "     memory: " + formatFigure(warmUp) + " MB after warm-up \u2192 " + formatFigure(end) +
                   " MB at end (" + formatFigure(growth, "%+.1f") + " MB)";
    // An unreadable footprint leaves no growth and so fails.
    verdict.passes = growth && *growth < 15;
    verdict.saw = growth ? formatFigure(growth, "%+.1f") + " MB" : "footprint could not be read";
    return verdict;
}

}  // namespace calvane
