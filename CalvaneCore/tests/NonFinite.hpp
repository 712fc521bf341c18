// The non-finite figures that the tests' tables feed in.
#pragma once

#include <limits>

inline constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
inline constexpr double infinity = std::numeric_limits<double>::infinity();
