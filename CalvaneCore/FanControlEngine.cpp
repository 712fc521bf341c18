/*
 * Keeps one manual fan hold in force only while the application is heard from, the temperature is
 * readable and acceptable, and the held fans turn. A request opens or changes the hold, heartbeats
 * prolong it, and ticks test it against timers that start at the first bad observation. Each way
 * back to automatic runs through release, which clears the hold and its timers together. Times are
 * compared by subtraction, so all calls must pass `now` from the same clock.
 */
#include "CalvaneCore/FanControlEngine.hpp"

#include <cmath>

#include "CalvaneCore/FanControlPolicy.hpp"

namespace calvane {

const FanControlEngine::Configuration FanControlEngine::Configuration::standard{15, 95, 3, 20, true};

FanControlEngine::Command FanControlEngine::Command::makeHold(FanSpeeds targets) {
    Command c;
    c.value = hold;
    c.targets = std::move(targets);
    return c;
}

FanControlEngine::Command FanControlEngine::Command::makeRelease(RevertReason reason) {
    Command c;
    c.value = release;
    c.reason = reason;
    return c;
}

std::variant<FanControlEngine::Command, FanControlRefusal> FanControlEngine::request(
    const FanControlMode& mode, const std::vector<FanLimits>& fans, std::optional<double> dieTemperature, double now) {
    if (!mode.isManual()) return release(RevertReason::requested, now);

    auto computed = FanControlPolicy::targets(mode, fans);
    // Members are written only after the last possible refusal, so a refused request leaves a
    // running hold and its watchdog untouched.
    if (const auto* refusal = std::get_if<FanControlRefusal>(&computed)) return *refusal;
    auto& targets = std::get<FanSpeeds>(computed);
    const bool maximumCooling = FanControlPolicy::isMaximumCooling(targets, fans);

    // NaN has to be caught here, because it would compare as below the thermal limit.
    if (!dieTemperature || !std::isfinite(*dieTemperature)) return FanControlRefusal::noTemperature;
    if (*dieTemperature >= configuration_.thermalLimit && !(configuration_.sparesMaximumCooling && maximumCooling))
        return FanControlRefusal::tooHot;

    // Only the step from automatic to manual opens a session. Changing the speeds during a hold
    // keeps its number and its running timers, so repeated requests cannot restart a heat or stall
    // count.
    if (!mode_.isManual()) {
        ++session_;
        hotSince_.reset();
        temperatureMissingSince_.reset();
        stalledSince_.reset();
    }
    mode_ = mode;
    targets_ = targets;
    isMaximumCooling_ = maximumCooling;
    lastHeard_ = now;
    return Command::makeHold(std::move(targets));
}

bool FanControlEngine::heartbeat(uint64_t session, double now) {
    // A heartbeat carrying an older session number must not prolong a newer hold.
    if (!mode_.isManual() || session != session_) return false;
    lastHeard_ = now;
    return true;
}

std::optional<FanControlEngine::Command> FanControlEngine::tick(double now, std::optional<double> dieTemperature,
                                                                const FanSpeeds& fanSpeeds) {
    if (!mode_.isManual()) return std::nullopt;
    // Tested before the sensors: with the standard 15 seconds, a hold last heard at 100 is
    // released by a tick at 115.
    if (now - lastHeard_ >= configuration_.watchdogTimeout) return release(RevertReason::watchdog, now);

    if (!dieTemperature || !std::isfinite(*dieTemperature)) {
        // Unreadable: counts even for a maximum-cooling hold; the heat count is left as it is.
        if (!temperatureMissingSince_) temperatureMissingSince_ = now;
        if (now - *temperatureMissingSince_ >= configuration_.thermalHold)
            return release(RevertReason::temperatureUnavailable, now);
    } else {
        temperatureMissingSince_.reset();
        if (*dieTemperature >= configuration_.thermalLimit && !isSpared()) {
            // With a 3-second hold, hot ticks at 10, 12 and 13 release at 13; one cooler tick in
            // between starts the count anew.
            if (!hotSince_) hotSince_ = now;
            if (now - *hotSince_ >= configuration_.thermalHold)
                return release(RevertReason::thermal, now, *dieTemperature);
        } else {
            hotSince_.reset();
        }
    }

    // All held fans share one timer, which goes on counting if one fan recovers while another
    // stands still.
    bool someStandsStill = false;
    for (const auto& [index, target] : targets_) {
        const auto it = fanSpeeds.find(index);
        // NaN fails the comparison too, so an unreadable speed counts as standing still.
        if (it == fanSpeeds.end() || !(it->second >= 1)) someStandsStill = true;
    }
    if (!someStandsStill) {
        stalledSince_.reset();
        return std::nullopt;
    }
    if (!stalledSince_) stalledSince_ = now;
    if (now - *stalledSince_ >= configuration_.stallTimeout) return release(RevertReason::fanNotResponding, now);
    return std::nullopt;
}

FanControlEngine::Command FanControlEngine::handle(FanControlEvent event, double now) {
    return release(RevertReason::of(event), now);
}

FanControlEngine::Command FanControlEngine::writeFailed(double now) { return release(RevertReason::writeFailed, now); }

// The mode is tested before it is reset, so only the end of a real hold is recorded as a revert.
// The session number survives, which lets the next hold get a new one.
FanControlEngine::Command FanControlEngine::release(RevertReason reason, double now, std::optional<double> temperature) {
    if (mode_.isManual() && reason != RevertReason::requested) lastRevert_ = Revert{reason, now, temperature};
    mode_ = FanControlMode::automatic;
    targets_.clear();
    isMaximumCooling_ = false;
    hotSince_.reset();
    temperatureMissingSince_.reset();
    stalledSince_.reset();
    return Command::makeRelease(reason);
}

}  // namespace calvane
