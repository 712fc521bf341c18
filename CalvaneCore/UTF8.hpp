// UTF-8 helpers for text that comes from the operating system (process names, paths)
// and may not be valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace calvane::utf8 {

// Returns `bytes` as valid UTF-8: every maximal invalid subpart is replaced by one U+FFFD,
// as the Unicode standard recommends (so "\xE2\x82" becomes one replacement character and
// "\xFF\xFF" two).
std::string decodeReplacingInvalid(std::string_view bytes);

// Whether `bytes` is valid UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool isValid(std::string_view bytes);

// Number of code points in valid UTF-8 text (invalid bytes count one each).
std::size_t codePointCount(std::string_view text);

// Removes leading and trailing white space and line breaks: tab, LF, VT, FF, CR, U+0085,
// U+2028, U+2029 and every space separator (U+0020, U+00A0, U+1680, U+2000-U+200A,
// U+202F, U+205F, U+3000).
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// The same without the line breaks: removes tab and every space separator only.
std::string trimmingWhitespace(std::string_view text);

// The code points of `bytes`, each maximal invalid subpart read as one U+FFFD.
std::u32string codePoints(std::string_view bytes);

// Appends the UTF-8 form of one code point (U+FFFD for values that cannot be coded).
void append(std::string& out, char32_t codePoint);

}  // namespace calvane::utf8
