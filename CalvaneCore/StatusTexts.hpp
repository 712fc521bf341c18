// The sentences about heat and fans that the status item and the panel show, built from
// the current readings alone: the panel's headline, the status item's state and the
// panel's power figure.
#pragma once

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CalvaneCore/Formatters.hpp"
#include "CalvaneCore/HeatSource.hpp"
#include "CalvaneCore/Readings.hpp"

namespace calvane {

// Whether the fans could be read, as the sampler decided.
struct SensorStatus {
    enum Case { available, noFans, unavailable };
    Case value;

    constexpr SensorStatus(Case c) : value(c) {}
    static const std::array<SensorStatus, 3> allCases;

    // The case name: "available", "noFans", "unavailable".
    std::string_view rawValue() const;
    static std::optional<SensorStatus> fromRawValue(std::string_view raw);

    friend auto operator<=>(SensorStatus, SensorStatus) = default;
};

// The panel's headline: who heats the Mac most and what the fans do.
struct HeadlineText {
    std::string title;
    std::string subtitle;

    HeadlineText(std::string title, std::string subtitle);
    // `apps` ranked by heat, highest first. Fan speeds are grouped with `grouping`.
    HeadlineText(bool hasMeasured, SensorStatus sensors, const std::vector<FanReading>& fans,
                 const std::vector<AppHeat>& apps, std::optional<double> cpuTemperature,
                 const DigitGrouping& grouping = {});

    // The first app that is not the kernel task.
    static std::optional<AppHeat> culprit(const std::vector<AppHeat>& in);

    friend bool operator==(const HeadlineText&, const HeadlineText&) = default;
};

// What the status item shows: the speed text after the symbol, the symbol's name and
// what a screen reader says.
struct MenuBarState {
    std::string title;
    std::string symbol;  // "fan" or "fan.fill"
    std::string accessibilityLabel;

    MenuBarState(std::string title, std::string symbol, std::string accessibilityLabel);
    MenuBarState(const std::vector<FanReading>& fans, bool showsSpeed, const DigitGrouping& grouping = {});

    // Before any measurement: no title, "fan", "Calvane".
    static MenuBarState initial();

    friend bool operator==(const MenuBarState&, const MenuBarState&) = default;
};

// The panel's power figure: the Mac's total, else the CPU's.
struct PowerMetric {
    std::string label;
    std::optional<std::string> value;

    PowerMetric(std::string label, std::optional<std::string> value);
    explicit PowerMetric(const PowerReading& power);

    friend bool operator==(const PowerMetric&, const PowerMetric&) = default;
};

}  // namespace calvane
