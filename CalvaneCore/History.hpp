// The bounded record of recent samples from which the panel draws its charts of fan
// speed and heat by app: oldest first, the oldest dropped once the capacity is reached.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CalvaneCore/Date.hpp"

namespace calvane {

class History {
public:
    // One sample.
    struct Point {
        Date time;
        double fanRPM = 0;    // highest fan speed, 0 without fans
        double fanLevel = 0;  // 0 to 1
        std::optional<double> cpuTemperature;  // °C
        std::optional<double> systemWatts;
        std::map<std::string, double> appHeat;  // heat in watts by source key

        Date id() const { return time; }
        // All six fields equal; a NaN equals nothing.
        friend bool operator==(const Point&, const Point&) = default;
    };

    explicit History(std::size_t capacity) : capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }
    const std::vector<Point>& points() const { return points_; }

    // Adds the point at the end, then drops the oldest points beyond the capacity.
    // Points are neither sorted nor de-duplicated.
    void append(Point point);

private:
    std::size_t capacity_;
    std::vector<Point> points_;
};

}  // namespace calvane
