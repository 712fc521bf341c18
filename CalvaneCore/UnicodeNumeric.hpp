// The numeric property of Unicode characters: digits of every script, numerals such as
// Roman numerals and fractions, and ideographs that stand for numbers.
#pragma once

namespace calvane::unicode {

// Whether the code point has a numeric value in Unicode.
bool isNumeric(char32_t c);

}  // namespace calvane::unicode
