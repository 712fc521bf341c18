// printf-style formatting in the C locale, whatever locale the application runs in: the
// developer modes' figures read "11.5" everywhere, as their formats are written.
#pragma once

#include <string>

namespace calvane {

std::string cFormat(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace calvane
