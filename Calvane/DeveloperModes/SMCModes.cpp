/*
 * Finds the fans once, at construction, and reads their figures each time a summary is wanted. The
 * constructor asks for the fan count and resolves each fan's key names; summary() then reads those
 * keys through the same source.
 */
#include "Calvane/DeveloperModes/SMCModes.hpp"

#include <algorithm>
#include <cmath>

#include "Calvane/DeveloperModes/FanControlStatusText.hpp"
#include "Calvane/HeatMonitor/SMC.hpp"

namespace calvane {
namespace {

std::optional<double> read(SMCKeySource& smc, const std::string& key) {
    const auto value = smc.value(SMCDecoding::fourCharCode(key));
    if (!value) return std::nullopt;
    return SMCDecoding::decode(value->type, value->bytes);
}

// A fan without such a key and a key that cannot be read both show as "?".
std::string figure(SMCKeySource& smc, const std::optional<std::string>& key) {
    const auto value = key ? read(smc, *key) : std::nullopt;
    return value ? wholeFigure(*value) : "?";
}

}  // namespace

SMCModes::SMCModes() : SMCModes(SMC::open()) {}

SMCModes::SMCModes(std::shared_ptr<SMCKeySource> smc) : smc_(std::move(smc)) {
    if (!smc_) return;
    const auto count = read(*smc_, "FNum");
    if (!count || std::trunc(*count) < 1) return;
    // Capped before the cast, so a huge count cannot overflow the int: 200 gives 8.
    const int fans = static_cast<int>(std::min<double>(std::trunc(*count), maximumFans));
    // A key exists here only if its value can also be decoded.
    const auto exists = [this](const std::string& key) { return read(*smc_, key).has_value(); };
    for (int index = 0; index < fans; ++index)
        if (auto keys = SMCFanKeys::resolve(index, exists)) fans_.push_back(std::move(*keys));
}

std::string SMCModes::summary() const {
    if (!smc_ || fans_.empty()) return "no fan keys";
    std::string text;
    for (const auto& fan : fans_) {
        if (!text.empty()) text += "; ";
        text += fan.mode + "=" + figure(*smc_, fan.mode) + " target " + figure(*smc_, fan.target()) + " actual " +
                figure(*smc_, fan.actual()) + " rpm";
    }
    return text;
}

}  // namespace calvane
