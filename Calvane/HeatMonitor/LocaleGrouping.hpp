// The digit grouping of whole numbers in the user's locale, for fan speeds in texts.
#pragma once

#include "CalvaneCore/Formatters.hpp"

namespace calvane {

// The system locale's group separator, in groups of three; none where the locale groups none.
DigitGrouping localeDigitGrouping();

}  // namespace calvane
