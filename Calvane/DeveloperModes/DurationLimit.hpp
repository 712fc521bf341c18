// The longest a developer mode waits when told to on the command line: 1e9 seconds (about
// 31 years, as long as a timer can hold), so that a mistyped figure is refused rather than
// waited for for ever.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calvane {

inline constexpr double longestModeDuration = 1e9;

// "<mode>: the duration must be a finite number of seconds up to 1e9." for a duration that
// is not finite or is above the limit; none for one the mode takes (zero and negative ones
// included).
std::optional<std::string> durationRefusal(std::string_view mode, double seconds);

}  // namespace calvane
