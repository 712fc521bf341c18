// The user's three monitor settings (menu-bar speed, spin-up notifications, sensitivity),
// read once from the user defaults and written back the moment they are set. An observable
// model on the main thread: each setting signals only when its value really changes.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <QObject>

#include "Platform/Defaults/UserDefaults.hpp"

namespace calvane {

class CalvaneSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsSpeedInMenuBar READ showsSpeedInMenuBar WRITE setShowsSpeedInMenuBar NOTIFY showsSpeedInMenuBarChanged)
    Q_PROPERTY(bool notifiesOnSpinUp READ notifiesOnSpinUp WRITE setNotifiesOnSpinUp NOTIFY notifiesOnSpinUpChanged)

public:
    // How readily a fan rise counts as a spin-up.
    struct Sensitivity {
        enum Case { high, normal, low };
        Case value;

        constexpr Sensitivity(Case c) : value(c) {}
        static const std::array<Sensitivity, 3> allCases;

        // "high", "normal", "low"; also the stored form and the identity.
        std::string_view rawValue() const;
        // Exactly one of the raw values (letter case included); anything else gives none.
        static std::optional<Sensitivity> fromRawValue(std::string_view raw);

        // The share of a fan's range that opens a spin-up: 0.08, 0.15, 0.35.
        double riseLevel() const;

        friend bool operator==(Sensitivity, Sensitivity) = default;
    };

    static constexpr std::string_view showsSpeedInMenuBarKey = "showsSpeedInMenuBar";
    static constexpr std::string_view notifiesOnSpinUpKey = "notifiesOnSpinUp";
    static constexpr std::string_view sensitivityKey = "sensitivity";

    // Reads each setting once from `defaults`; without a store the settings are true, false
    // and normal and nothing is ever written. The store must outlive these settings.
    explicit CalvaneSettings(UserDefaults* defaults, QObject* parent = nullptr);

    UserDefaults* defaults() const { return defaults_; }

    bool showsSpeedInMenuBar() const { return showsSpeedInMenuBar_; }
    bool notifiesOnSpinUp() const { return notifiesOnSpinUp_; }
    Sensitivity sensitivity() const { return sensitivity_; }

    // Each setter writes the store at once, also when the value is unchanged; only a change signals.
    void setShowsSpeedInMenuBar(bool on);
    void setNotifiesOnSpinUp(bool on);
    void setSensitivity(Sensitivity sensitivity);

signals:
    void showsSpeedInMenuBarChanged(bool on);
    void notifiesOnSpinUpChanged(bool on);
    void sensitivityChanged();

private:
    UserDefaults* defaults_;
    bool showsSpeedInMenuBar_ = true;
    bool notifiesOnSpinUp_ = false;
    Sensitivity sensitivity_ = Sensitivity::normal;
};

}  // namespace calvane
