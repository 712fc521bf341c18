#include "Calvane/DeveloperModes/SecondsUnit.hpp"

#include <cstdlib>

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

namespace calvane {
namespace {

// The language and region of a POSIX locale name, without its encoding and modifier.
std::string icuLocaleName(std::string_view posix) {
    const std::string_view name = posix.substr(0, posix.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return "en";
    return std::string(name);
}

}  // namespace

std::string userLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return "C";
}

std::string secondsAbbreviated(const std::string& number, std::string_view locale) {
    // The locale's pattern for a whole number of seconds, with a stand-in figure that the
    // number then replaces; plain ASCII digits whatever digits the locale writes.
    constexpr std::string_view standIn = "7";
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(icuLocaleName(locale).c_str());
    const icu::DecimalFormatSymbols digits(icu::Locale::getRoot(), status);
    const auto formatted = icu::number::NumberFormatter::withLocale(icuLocale)
                               .unit(icu::MeasureUnit::getSecond())
                               .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                               .precision(icu::number::Precision::integer())
                               .symbols(digits)
                               .formatInt(7, status);
    std::string pattern;
    if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(pattern);
    const auto at = pattern.find(standIn);
    if (U_FAILURE(status) || at == std::string::npos) return number + " sec";
    return pattern.replace(at, standIn.size(), number);
}

}  // namespace calvane
