/*
 * Builds a fan's key names from index and suffix and sorts temperature keys by their first two
 * letters. Nothing here reads a key: resolve tests names from keyName through the caller's
 * predicate.
 */
#include "CalvaneCore/SMCKeys.hpp"

namespace calvane {

std::optional<std::string> SMCFanKeys::keyName(int index, std::string_view suffix) {
    if (index < 0 || index > 9 || suffix.size() != 2) return std::nullopt;
    std::string name = "F";
    name += static_cast<char>('0' + index);
    name += suffix;
    return name;
}

std::optional<SMCFanKeys> SMCFanKeys::resolve(int index, const std::function<bool(const std::string&)>& exists) {
    for (std::string_view suffix : {"Tg", "Mn", "Mx", "Ac"}) {
        const auto name = keyName(index, suffix);
        if (!name || !exists(*name)) return std::nullopt;
    }
    // The loop above has returned for an index without key names, so keyName yields a value here
    // and is dereferenced unchecked.
    for (std::string_view suffix : {"md", "Md"}) {
        auto name = keyName(index, suffix);
        if (exists(*name)) return SMCFanKeys{index, std::move(*name)};
    }
    return std::nullopt;
}

bool SMCFanKeys::isAutomatic(double mode) { return mode == automaticMode || mode == systemMode; }

namespace SMCTemperatureKeys {

bool isCPUDie(std::string_view key) { return key.starts_with("Tp") || key.starts_with("Te") || key.starts_with("Ts"); }

bool isGPUDie(std::string_view key) { return key.starts_with("Tg"); }

bool isPlausible(double celsius) { return celsius > 5 && celsius < 130; }

}  // namespace SMCTemperatureKeys

}  // namespace calvane
