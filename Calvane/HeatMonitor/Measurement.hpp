// One sample of the Mac: fans, temperatures, power, the GPU busy figure, the heat of every
// source and what the spin-up detector made of it.
#pragma once

#include <optional>
#include <vector>

#include "CalvaneCore/Date.hpp"
#include "CalvaneCore/FanEventDetector.hpp"
#include "CalvaneCore/HeatSource.hpp"
#include "CalvaneCore/Readings.hpp"
#include "CalvaneCore/StatusTexts.hpp"

namespace calvane {

struct Measurement {
    Date date;            // wall-clock date at which the sample began (steps of the clock aside)
    double interval = 0;  // seconds since the previous process snapshot; 0 on the first
    std::vector<FanReading> fans;
    TemperatureReading temperatures;
    PowerReading power;  // limited to the Mac's total, not idle-corrected
    std::optional<double> gpuUtilization;
    std::vector<AppHeat> apps;  // hottest first, kernel_task included
    std::optional<FanEventDetector::Change> eventChange;
    SensorStatus sensors = SensorStatus::available;

    friend bool operator==(const Measurement&, const Measurement&) = default;
};

}  // namespace calvane
