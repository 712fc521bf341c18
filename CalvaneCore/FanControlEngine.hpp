// The daemon's fan-control safety state: accepts or refuses requests, numbers each manual
// hold with a session, keeps a heartbeat watchdog, and on every tick watches the chip
// temperature and the held fans, answering each decision with a command to hold targets
// or to give the fans back to automatic. It touches no hardware and reads no clock: the
// caller passes its own monotonic time in seconds as `now`.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "CalvaneCore/FanControlProtocol.hpp"

namespace calvane {

class FanControlEngine {
public:
    struct Configuration {
        double watchdogTimeout = 15;  // seconds without a request or heartbeat
        double thermalLimit = 95;     // degrees Celsius
        double thermalHold = 3;       // seconds too hot, or without a temperature
        double stallTimeout = 20;     // seconds a held fan may stand still
        bool sparesMaximumCooling = true;

        static const Configuration standard;

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    struct Command {
        enum Case { hold, release };
        Case value = hold;
        FanSpeeds targets;                                 // hold: RPM by fan index
        RevertReason reason = RevertReason::requested;     // release: why

        static Command makeHold(FanSpeeds targets);
        static Command makeRelease(RevertReason reason);

        friend bool operator==(const Command& a, const Command& b) {
            return a.value == b.value && (a.value == hold ? a.targets == b.targets : a.reason == b.reason);
        }
    };

    // The last return to automatic that the user did not ask for, in engine time.
    struct Revert {
        RevertReason reason;
        double time = 0;
        std::optional<double> temperature;  // only for thermal

        friend bool operator==(const Revert&, const Revert&) = default;
    };

    // How often the application sends heartbeats while it holds the fans, in seconds.
    static constexpr double heartbeatInterval = 4;

    explicit FanControlEngine(Configuration configuration)
        : configuration_(configuration) {}

    const Configuration& configuration() const { return configuration_; }
    const FanControlMode& mode() const { return mode_; }
    const FanSpeeds& targets() const { return targets_; }
    uint64_t session() const { return session_; }
    const std::optional<Revert>& lastRevert() const { return lastRevert_; }

    // A hold of the mode's targets (a release for automatic), or the refusal: noFans,
    // implausibleLimits, invalidRequest, noTemperature, tooHot, in that order of checking.
    // A refusal changes nothing.
    std::variant<Command, FanControlRefusal> request(const FanControlMode& mode, const std::vector<FanLimits>& fans,
                                                     std::optional<double> dieTemperature, double now);

    // Feeds the watchdog when a manual hold with this session is in force.
    bool heartbeat(uint64_t session, double now);

    // Applies the watchdog, temperature, thermal and stall rules while a hold is in force.
    std::optional<Command> tick(double now, std::optional<double> dieTemperature, const FanSpeeds& fanSpeeds);

    // Always a release with the event's reason, also when already on automatic.
    Command handle(FanControlEvent event, double now);

    // The hardware refused a hold: release with writeFailed.
    Command writeFailed(double now);

private:
    Command release(RevertReason reason, double now, std::optional<double> temperature = std::nullopt);
    bool isSpared() const { return configuration_.sparesMaximumCooling && isMaximumCooling_; }

    Configuration configuration_;
    FanControlMode mode_;
    FanSpeeds targets_;
    uint64_t session_ = 0;
    std::optional<Revert> lastRevert_;
    double lastHeard_ = 0;
    bool isMaximumCooling_ = false;
    std::optional<double> hotSince_;
    std::optional<double> temperatureMissingSince_;
    std::optional<double> stalledSince_;
};

}  // namespace calvane
