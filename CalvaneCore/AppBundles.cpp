/*
 * Cuts the path after its first ".app", so /A.app/B.app/x gives /A.app; a trailing ".app" decides
 * only when no ".app/" occurs.
 */
#include "CalvaneCore/AppBundles.hpp"

namespace calvane::AppBundles {

std::optional<std::string> outermost(std::string_view containing) {
    constexpr std::string_view bundleFolder = ".app/";
    if (const auto at = containing.find(bundleFolder); at != std::string_view::npos)
        return std::string(containing.substr(0, at + bundleFolder.size() - 1));
    if (containing.ends_with(".app")) return std::string(containing);
    return std::nullopt;
}

}  // namespace calvane::AppBundles
