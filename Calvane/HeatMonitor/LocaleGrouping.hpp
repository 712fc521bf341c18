// The digit grouping of whole numbers in the user's locale, for fan speeds in texts. Every
// path that builds a heat monitor for the user hands it `localeDigitGrouping()`.
#pragma once

#include <QLocale>

#include "CalvaneCore/Formatters.hpp"

namespace calvane {

// The grouping of the locale's integer format: its group separator, its group size and
// its minimum grouping digits (Spanish writes 2345 but 12.345); none where the locale
// groups no digits.
DigitGrouping digitGrouping(const QLocale& locale);

// The grouping of the system locale (LC_ALL, LC_NUMERIC, LANG).
DigitGrouping localeDigitGrouping();

}  // namespace calvane
