/*
 * Turns the fan and heat history into the numbers the charts are drawn from. chartData runs the
 * steps: it picks the top apps once, stacks their heat per point, and derives the axis ticks from
 * the stacked maximum and the fan top. legendLabelWidths and valueToPixel stand apart from it and
 * serve the layout. Nothing here keeps state between calls.
 */
#include "Calvane/PanelSections/ChartMath.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace calvane::chart {

std::vector<AppHeat> topApps(const std::vector<AppHeat>& apps) {
    return {apps.begin(), apps.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(apps.size(), 4))};
}

std::vector<std::string> seriesLabels(const std::vector<AppHeat>& apps) {
    std::map<std::string, int> counts;
    std::vector<std::string> labels;
    for (const AppHeat& app : apps) {
        // The count is read before it goes up, so the first app of a name gets 0 and no number,
        // the second gets 1 and " (2)".
        const int earlier = counts[app.source.name]++;
        labels.push_back(earlier == 0 ? app.source.name
                                      : app.source.name + " (" + std::to_string(earlier + 1) + ")");
    }
    return labels;
}

TimeDomain timeDomain(const std::vector<History::Point>& history, Date now) {
    const Date first = history.empty() ? now : history.front().time;
    const Date last = history.empty() ? now : history.back().time;
    // The span is at least 60 s even with one point or none, so mapping times onto pixels never
    // divides by zero.
    return {std::min(first, last.addingTimeInterval(-60)), last};
}

double fanTop(const std::vector<History::Point>& history, double idleRPM) {
    double top = 0;
    // With top as the first argument, a NaN speed compares false and is passed over.
    for (const auto& point : history) top = std::max(top, point.fanRPM);
    return top > idleRPM + 2000 ? top : idleRPM + 2000;
}

std::vector<double> heatTicks(double maximum) {
    if (!std::isfinite(maximum) || maximum <= 1) return {0, 1};
    double step = 1;
    for (double magnitude = 1;; magnitude *= 10) {
        bool found = false;
        for (double factor : {1.0, 2.0, 5.0}) {
            step = factor * magnitude;
            // Tries 1, 2, 5, 10, 20 and so on until three steps cover the maximum: for 7, step 2
            // would need 4, so step 5 is taken with 2. The 1e-9 keeps a rounding error just above
            // a whole multiple from costing another step.
            if (std::ceil(maximum / step - 1e-9) <= 3) {
                found = true;
                break;
            }
        }
        if (found) break;
    }
    const double top = std::ceil(maximum / step - 1e-9) * step;
    std::vector<double> ticks;
    // For a maximum of 7 the top is 10 and the ticks are 0, 5 and 10. The half step of slack keeps
    // the top tick in despite rounding, without letting in one beyond it.
    for (double v = 0; v <= top + step / 2; v += step) ticks.push_back(v);
    return ticks;
}

std::string heatTickLabel(double value) {
    if (!std::isfinite(value) || value <= 0) return "";
    // The cap at 1e15 keeps the value within long long, where the cast would otherwise be
    // undefined.
    return std::to_string(static_cast<long long>(std::trunc(std::min(value, 1e15)))) + " W";
}

std::vector<double> fanTicks(double idleRPM, double top) {
    if (idleRPM > 0) return {idleRPM, top};
    return {top};
}

std::string fanTickLabel(double value, const DigitGrouping& grouping) {
    return grouping.format(roundedInt(std::floor(value / 100) * 100)) + " RPM";
}

std::vector<std::vector<double>> stackedHeat(const std::vector<History::Point>& history, const std::vector<AppHeat>& top) {
    std::vector<std::vector<double>> stacks;
    stacks.reserve(history.size());
    for (const auto& point : history) {
        std::vector<double> tops;
        tops.reserve(top.size());
        double sum = 0;
        for (const AppHeat& app : top) {
            const auto found = point.appHeat.find(app.source.key);
            // An app without a usable figure adds nothing but still gets an entry, so each point
            // has one top per series and the tops never fall from one series to the next.
            if (found != point.appHeat.end() && std::isfinite(found->second)) sum += std::max(0.0, found->second);
            tops.push_back(sum);
        }
        stacks.push_back(std::move(tops));
    }
    return stacks;
}

double stackedMaximum(const std::vector<std::vector<double>>& stacks) {
    double maximum = 0;
    for (const auto& tops : stacks)
        if (!tops.empty()) maximum = std::max(maximum, tops.back());
    return maximum;
}

ChartData chartData(const std::vector<History::Point>& history, const std::vector<AppHeat>& apps, double idleRPM,
                    Date now) {
    ChartData data;
    const auto top = topApps(apps);
    data.times.reserve(history.size());
    data.fanSamples.reserve(history.size());
    for (const auto& point : history) {
        data.times.push_back(point.time.timeIntervalSinceReferenceDate);
        data.fanSamples.push_back(fanSample(point.fanRPM, idleRPM));
    }
    // Stacks and labels both come from the same top list, so a series index means the same app in
    // each.
    data.stacks = stackedHeat(history, top);
    data.domain = timeDomain(history, now);
    data.heatTicks = heatTicks(stackedMaximum(data.stacks));
    data.idleRPM = idleRPM;
    data.fanTop = fanTop(history, idleRPM);
    data.fanTicks = fanTicks(idleRPM, data.fanTop);
    data.labels = seriesLabels(top);
    return data;
}

std::vector<double> legendLabelWidths(const std::vector<double>& ideal, const std::vector<double>& minimum, double room,
                                      double perKey) {
    // Tries all keys first, then drops the last one at a time until the rest fit.
    for (std::size_t count = std::min(ideal.size(), minimum.size()); count > 0; --count) {
        // Shares handed out narrowest label first: what one leaves unused goes to the wider.
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ideal[a] < ideal[b]; });
        double left = room - perKey * static_cast<double>(count);
        std::vector<double> widths(count);
        bool fits = left >= 0;
        for (std::size_t n = 0; n < count && fits; ++n) {
            const std::size_t i = order[n];
            // With ideal widths 20, 80 and 60, room 160 and 10 per key, 130 is left: 20 takes its
            // full width, then the other two get 55 each.
            widths[i] = std::min(ideal[i], left / static_cast<double>(count - n));
            left -= widths[i];
            // A label whose full width is below its minimum passes at full width.
            fits = widths[i] >= std::min(ideal[i], minimum[i]);
        }
        if (fits) return widths;
    }
    return {};
}

double fanSample(double fanRPM, double idleRPM) { return std::max(fanRPM, idleRPM); }

double valueToPixel(double value, double low, double high, double pixelLow, double pixelHigh) {
    // Checked before the division: an empty, reversed or NaN scale, or a value that isn't finite,
    // lands in the middle.
    if (!(high > low) || !std::isfinite(value)) return (pixelLow + pixelHigh) / 2;
    const double t = std::clamp((value - low) / (high - low), 0.0, 1.0);
    return pixelLow + t * (pixelHigh - pixelLow);
}

}  // namespace calvane::chart
