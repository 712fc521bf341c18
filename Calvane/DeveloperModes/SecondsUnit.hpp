// A number of seconds with the unit as a locale abbreviates it ("3.0 sec", "3.0 Sek."), from
// the locale data that ICU carries; the number itself stays as given.
#pragma once

#include <string>
#include <string_view>

namespace calvane {

// The locale the user reads texts in: LC_ALL, else LC_MESSAGES, else LANG; "C" when none is set.
std::string userLocaleName();

// `number` followed (or preceded) by the short unit of seconds of `locale`, a POSIX locale
// name ("de_DE.UTF-8"); the C and POSIX locales and names ICU does not know write English.
std::string secondsAbbreviated(const std::string& number, std::string_view locale);

}  // namespace calvane
