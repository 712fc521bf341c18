#include "Calvane/DeveloperModes/CLocaleFormat.hpp"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace calvane {

std::string cFormat(const char* pattern, ...) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // The C locale for this thread only, for as long as the text is made.
    const locale_t previous = ::uselocale(cLocale);
    va_list arguments;
    va_start(arguments, pattern);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    va_end(arguments);
    ::uselocale(previous);
    return text;
}

}  // namespace calvane
