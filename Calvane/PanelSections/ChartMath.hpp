// The numbers behind the history charts: series labels, the time span, the fan chart's top,
// the axis ticks with their labels, the stacked heat areas and the mapping of values to
// pixels. Pure functions, so the charts' rules are tested without painting.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CalvaneCore/Date.hpp"
#include "CalvaneCore/Formatters.hpp"
#include "CalvaneCore/HeatSource.hpp"
#include "CalvaneCore/History.hpp"

namespace calvane::chart {

// The apps drawn as series: the first four of the heat list.
std::vector<AppHeat> topApps(const std::vector<AppHeat>& apps);

// One label per app, in order: the name, or the name and " (n)" for the n-th app of that
// name ("Mail", "Mail (2)", "Mail (3)").
std::vector<std::string> seriesLabels(const std::vector<AppHeat>& apps);

struct TimeDomain {
    Date lower;
    Date upper;
    friend bool operator==(const TimeDomain&, const TimeDomain&) = default;
};

// From the earlier of the first point and 60 s before the last to the last point; with no
// history both ends come from `now` the same way.
TimeDomain timeDomain(const std::vector<History::Point>& history, Date now);

// The largest fan speed of the history, raised to idleRPM + 2000 when not above it.
double fanTop(const std::vector<History::Point>& history, double idleRPM);

// The heat axis in whole watts: ticks from 0 at a step of at least 1 W (1, 2 or 5 times a
// power of ten, about three of them), the last the first tick at or above `stackedMaximum`.
// Below 1 W the axis runs from 0 to 1 W.
std::vector<double> heatTicks(double stackedMaximum);
// "2 W" for 2.6; empty for 0, negative or not finite values.
std::string heatTickLabel(double value);

// The fan axis: [idleRPM, top] when idleRPM > 0, else [top].
std::vector<double> fanTicks(double idleRPM, double top);
// The value rounded down to the hundred, grouped, and " RPM" ("5,900 RPM" for 5949).
std::string fanTickLabel(double value, const DigitGrouping& grouping = {});

// The heat of each top app at each point (0 where the point holds none), stacked: entry
// [point][series] is the top of that series' area, the sum of its own heat and those below.
std::vector<std::vector<double>> stackedHeat(const std::vector<History::Point>& history,
                                             const std::vector<AppHeat>& top);
// The largest stacked top (0 for none).
double stackedMaximum(const std::vector<std::vector<double>>& stacks);

// The speed a fan sample is drawn at: never below the floor.
double fanSample(double fanRPM, double idleRPM);

// What the charts draw, derived once per sample from their inputs.
struct ChartData {
    std::vector<double> times;                // each point's time, seconds since the reference date
    std::vector<std::vector<double>> stacks;  // stackedHeat of the top apps
    std::vector<double> fanSamples;           // fanSample of each point
    TimeDomain domain;
    std::vector<double> heatTicks;
    double idleRPM = 0;
    double fanTop = 0;
    std::vector<double> fanTicks;
    std::vector<std::string> labels;  // seriesLabels of the top apps
    friend bool operator==(const ChartData&, const ChartData&) = default;
};
ChartData chartData(const std::vector<History::Point>& history, const std::vector<AppHeat>& apps, double idleRPM,
                    Date now);

// The widths of the legend's labels in one row: the first keys that fit, each label at its
// full width where the room allows and otherwise at a fair share of it, never below its
// minimum (a few characters and an ellipsis); the last keys are left out until that holds.
// `ideal` and `minimum` hold one width per label; each key shown takes `perKey` besides its
// label (its dot and the spacing), out of `room`.
std::vector<double> legendLabelWidths(const std::vector<double>& ideal, const std::vector<double>& minimum, double room,
                                      double perKey);

// `value` on a scale from `low` to `high` mapped linearly onto `pixelLow` to `pixelHigh`,
// clamped to that range; the middle when the scale is empty.
double valueToPixel(double value, double low, double high, double pixelLow, double pixelHigh);

}  // namespace calvane::chart
