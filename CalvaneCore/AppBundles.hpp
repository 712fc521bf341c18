// Finds the application bundle that an executable belongs to, from its path alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calvane::AppBundles {

// The outermost ".app" folder on the path (a helper app inside an app belongs to the
// outer one), the path itself when it ends in ".app", else nothing.
std::optional<std::string> outermost(std::string_view containing);

}  // namespace calvane::AppBundles
