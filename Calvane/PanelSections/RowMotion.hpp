// How a heat row moves when it expands or collapses: its chevron turns and its details fade
// over a short ease that never overshoots (a critically damped spring of 0.28 s response,
// stretched to end exactly at its target). Motion is off where a render must show final
// states at once: on the offscreen platform (snapshot renders, widget tests), unless a test
// turns it on.
#pragma once

#include <optional>

#include <QEasingCurve>

namespace calvane {

inline constexpr int rowMotionMilliseconds = 280;

// The spring's progress at `progress` (0 to 1) of the animation's time: 0 at 0, 1 at 1,
// rising all the way.
double rowMotionProgress(double progress);
QEasingCurve rowMotionCurve();

bool rowMotionEnabled();
// Overrides the platform's choice (nothing restores it). For tests.
void setRowMotionEnabled(std::optional<bool> enabled);

}  // namespace calvane
