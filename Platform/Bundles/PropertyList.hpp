// Reader of XML property lists (Info.plist): dictionaries, arrays, strings, integers,
// reals and Booleans become Core Foundation-style values; dates and data are kept as
// opaque values. Bounded in size and depth; anything malformed gives nothing.
#pragma once

#include <cstddef>
#include <string_view>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace calvane::plist {

inline constexpr std::size_t maximumDepth = 64;

// The root value of the document, or a null reference when the text is not a
// well-formed XML property list (binary property lists are not read).
cf::Ref parse(std::string_view xml);

}  // namespace calvane::plist
