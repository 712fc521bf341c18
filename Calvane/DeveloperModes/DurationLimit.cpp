/*
 * Accepts finite durations up to and including the limit, and words the refusal for infinities,
 * NaN and larger figures.
 */
#include "Calvane/DeveloperModes/DurationLimit.hpp"

#include <cmath>

namespace calvane {

std::optional<std::string> durationRefusal(std::string_view mode, double seconds) {
    if (std::isfinite(seconds) && seconds <= longestModeDuration) return std::nullopt;
    return std::string(mode) + ": the duration must be a finite number of seconds up to 1e9.";
}

}  // namespace calvane
