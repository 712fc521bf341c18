/*
 * Follows one spin-up at a time. Each sample goes to update, which opens, extends or closes the
 * event held in current_; on the way accumulate adds the sample's heat to sums per source, and
 * rankedCulprits turns those sums into the event's ranking. The sums, the elapsed seconds and the
 * quiet mark are shared between these steps and cleared by reset. Samples should come in time
 * order, because closing depends on the time since the first quiet one.
 */
#include "CalvaneCore/FanEventDetector.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace calvane {

FanEventDetector::FanEventDetector(double riseLevel, double fallLevel, double quietPeriod, UUIDSource newID)
    : riseLevel(riseLevel), fallLevel(fallLevel), quietPeriod(quietPeriod), newID_(std::move(newID)) {}

void FanEventDetector::accumulate(const std::vector<AppHeat>& apps, double interval) {
    if (!std::isfinite(interval) || interval <= 0) return;
    elapsed_ += interval;
    for (const AppHeat& app : apps) {
        // The negated test also skips a NaN heat, which would otherwise turn the total and the
        // shares into NaN.
        if (!(app.heat > 0)) continue;
        heatSeconds_[app.source.key] += app.heat * interval;
        sources_.insert_or_assign(app.source.key, app.source);
    }
}

std::vector<Culprit> FanEventDetector::rankedCulprits() const {
    double total = 0;
    for (const auto& [key, value] : heatSeconds_) total += value;
    if (!(total > 0) || maximumCulprits <= 0) return {};
    // The floor of one second keeps a very short spin-up from showing inflated watts: 2
    // watt-seconds over 0.5 s count as 2 W, not 4 W.
    const double duration = std::max(1.0, elapsed_);

    std::vector<std::pair<const std::string*, double>> entries;
    entries.reserve(heatSeconds_.size());
    for (const auto& [key, value] : heatSeconds_) entries.emplace_back(&key, value);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    std::vector<Culprit> culprits;
    for (const auto& [key, value] : entries) {
        // The cast is sound because a limit of 0 or less has already returned; a negative one
        // would become a huge size.
        if (culprits.size() >= static_cast<std::size_t>(maximumCulprits)) break;
        const auto source = sources_.find(*key);
        // Shares refer to the total of all sources, including those left out. With sums of 96 and
        // 4 the shares are 0.96 and 0.04, and the default minimum of 0.05 drops the second.
        const double share = value / total;
        if (source == sources_.end() || !(share >= minimumShare)) continue;
        culprits.push_back(Culprit{source->second, share, value / duration});
    }
    return culprits;
}

void FanEventDetector::reset() {
    heatSeconds_.clear();
    sources_.clear();
    elapsed_ = 0;
    quietSince_.reset();
}

std::optional<FanEventDetector::Change> FanEventDetector::update(Date time, const std::vector<FanReading>& fans,
                                                                 const std::vector<AppHeat>& apps, double interval) {
    // The sample's level and speed: the largest of any fan, each taken separately.
    double level = 0, speed = 0;
    for (std::size_t i = 0; i < fans.size(); ++i) {
        level = i == 0 ? fans[i].level() : std::max(level, fans[i].level());
        speed = i == 0 ? fans[i].rpm : std::max(speed, fans[i].rpm);
    }

    if (!current_) {
        if (!(level >= riseLevel)) return std::nullopt;
        // An ended spin-up leaves its sums behind, so they must go before this sample is counted.
        reset();
        FanEvent event{newID_(), time, std::nullopt, speed, level, {}};
        accumulate(apps, interval);
        event.culprits = rankedCulprits();
        current_ = event;
        return Change{Change::started, std::move(event)};
    }

    FanEvent& event = *current_;
    accumulate(apps, interval);
    event.peakRPM = std::max(event.peakRPM, speed);
    event.peakLevel = std::max(event.peakLevel, level);
    event.culprits = rankedCulprits();

    if (level >= fallLevel) {
        quietSince_.reset();
        return Change{Change::updated, event};
    }
    // A quiet sample: the spin-up ends where the fans first went quiet, once they have
    // stayed quiet for the quiet period (at once when the period is 0 or less).
    if (!quietSince_) quietSince_ = time;
    // With a quiet period of 10 s, quiet samples at 100, 105 and 110 close the spin-up on the
    // third, with its end set to 100.
    if (time.timeIntervalSince(*quietSince_) >= quietPeriod) {
        event.end = *quietSince_;
        // `event` refers into current_, so its content is moved out before the reset destroys it.
        FanEvent ended = std::move(event);
        current_.reset();
        quietSince_.reset();  // the sums stay until the next spin-up opens
        return Change{Change::ended, std::move(ended)};
    }
    return Change{Change::updated, event, quietSince_};
}

std::optional<FanEvent> FanEventDetector::finish(Date at) {
    if (!current_) return std::nullopt;
    FanEvent event = std::move(*current_);
    current_.reset();
    const Date quietOrAt = quietSince_ ? std::min(at, *quietSince_) : at;
    // For a start of 100 and quiet since 130, finishing at 150 gives an end of 130, and finishing
    // at 90 gives 100.
    event.end = std::max(event.start, quietOrAt);
    reset();
    return event;
}

}  // namespace calvane
