/*
 * Keeps the settings in memory and mirrors them to an optional store. After the constructor has
 * loaded them, the getters answer from the fields, so a later change made directly in the store is
 * not noticed. The setters share one order, compare, assign, write, signal, so a listener finds
 * both field and store up to date.
 */
#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "CalvaneCore/RawValue.hpp"

namespace calvane {

// Defined outside the class because Sensitivity is still incomplete inside its own body.
const std::array<CalvaneSettings::Sensitivity, 3> CalvaneSettings::Sensitivity::allCases = {high, normal, low};

std::string_view CalvaneSettings::Sensitivity::rawValue() const {
    switch (value) {
        case high: return "high";
        case normal: return "normal";
        case low: return "low";
    }
    return "normal";
}

std::optional<CalvaneSettings::Sensitivity> CalvaneSettings::Sensitivity::fromRawValue(std::string_view raw) {
    return caseWithRawValue(allCases, raw);
}

// A smaller share reacts sooner: on a fan ranging over 4600 RPM, high needs a rise of 368 RPM and
// low 1610.
double CalvaneSettings::Sensitivity::riseLevel() const {
    switch (value) {
        case high: return 0.08;
        case normal: return 0.15;
        case low: return 0.35;
    }
    return 0.15;
}

CalvaneSettings::CalvaneSettings(UserDefaults* defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    if (!defaults_) return;
    // Only a stored Boolean can turn the speed off; anything else reads as the default, on.
    if (const auto stored = defaults_->objectForKey(showsSpeedInMenuBarKey); stored && stored->is_boolean())
        showsSpeedInMenuBar_ = stored->get<bool>();
    notifiesOnSpinUp_ = defaults_->boolForKey(notifiesOnSpinUpKey);
    // An unknown string reads as normal; an absent one keeps the field's initial value, also
    // normal.
    if (const auto raw = defaults_->stringForKey(sensitivityKey))
        sensitivity_ = Sensitivity::fromRawValue(*raw).value_or(Sensitivity::normal);
}

void CalvaneSettings::setShowsSpeedInMenuBar(bool on) {
    const bool changed = on != showsSpeedInMenuBar_;
    showsSpeedInMenuBar_ = on;
    if (defaults_) defaults_->set(on, showsSpeedInMenuBarKey);
    if (changed) emit showsSpeedInMenuBarChanged(on);
}

void CalvaneSettings::setNotifiesOnSpinUp(bool on) {
    const bool changed = on != notifiesOnSpinUp_;
    notifiesOnSpinUp_ = on;
    if (defaults_) defaults_->set(on, notifiesOnSpinUpKey);
    if (changed) emit notifiesOnSpinUpChanged(on);
}

void CalvaneSettings::setSensitivity(Sensitivity sensitivity) {
    const bool changed = sensitivity != sensitivity_;
    sensitivity_ = sensitivity;
    // The word is stored, not the enum's number, so reordering the cases leaves saved settings
    // valid.
    if (defaults_) defaults_->set(std::string(sensitivity.rawValue()), sensitivityKey);
    if (changed) emit sensitivityChanged();
}

}  // namespace calvane
