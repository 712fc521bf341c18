// The user's custom speed per fan: stored, clamped to each fan's range and sent.
#include "Calvane/FanControl/FanControl.hpp"

#include <charconv>

#include "CalvaneCore/FanControlPolicy.hpp"
#include "Platform/Defaults/UserDefaults.hpp"

namespace calvane {

namespace {

// A decimal signed 64-bit integer: an optional sign, then digits only.
std::optional<int64_t> fanIndex(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

FanSpeeds FanControl::loadCustomRPM(const UserDefaults* defaults) {
    FanSpeeds speeds;
    if (!defaults) return speeds;
    const auto dictionary = defaults->dictionaryForKey(customRPMKey);
    if (!dictionary) return speeds;
    for (const auto& [key, value] : dictionary->items())
        if (!value.is_number()) return {};
    for (const auto& [key, value] : dictionary->items()) {
        const auto index = fanIndex(key);
        if (index) speeds.emplace(*index, value.get<double>());  // the first of equal indices stays
    }
    return speeds;
}

double FanControl::customRPM(const FanControlStatus::Fan& fan) const {
    const auto stored = customRPM_.find(fan.index);
    const double value = stored != customRPM_.end() ? stored->second
                                                    : fan.minimumRPM + 0.35 * (fan.maximumRPM - fan.minimumRPM);
    return FanControlPolicy::clamp(value, fan.limits());
}

FanSpeeds FanControl::customTargets() const {
    FanSpeeds targets;
    if (!status_) return targets;
    for (const auto& fan : status_->fans) targets.emplace(fan.index, customRPM(fan));
    return targets;
}

void FanControl::storeCustomRPM() {
    if (!services_.defaults) return;
    json::Value dictionary = json::Value::object();
    for (const auto& [index, rpm] : customRPM_) dictionary[std::to_string(index)] = rpm;
    services_.defaults->set(dictionary, customRPMKey);
}

void FanControl::setCustomRPM(int64_t fan, double rpm) {
    customRPM_[fan] = rpm;
    emit customRPMChanged();
    storeCustomRPM();
    if (mode_.value != FanControlMode::custom) return;
    const uint64_t pending = ++pendingCustom_;
    mainQueue_->asyncAfter(customDelay, [weak = std::weak_ptr<FanControl>(anchor_), pending] {
        const auto self = weak.lock();
        if (!self || self->pendingCustom_ != pending || self->mode_.value != FanControlMode::custom) return;
        self->applyCustom();
    });
}

// Custom speeds come from the daemon's list of fans: without a status, ask for one first,
// and never send an empty set of speeds (the daemon refuses it). A later apply overtakes the
// wait, as it overtakes any reply: the last choice stands, and of two clicks on Custom only
// the first answer sends.
void FanControl::applyCustom() {
    if (!status_) {
        requestStatus([weak = std::weak_ptr<FanControl>(anchor_), generation = generation_] {
            const auto self = weak.lock();
            if (!self || self->generation_ != generation || !self->status_ || self->setup_.value != Setup::ready)
                return;
            const auto targets = self->customTargets();
            if (!targets.empty()) self->apply(FanControlMode::makeCustom(targets));
        });
        return;
    }
    const auto targets = customTargets();
    if (!targets.empty()) apply(FanControlMode::makeCustom(targets));
}

}  // namespace calvane
