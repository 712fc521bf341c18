// What the application and the fan-control daemon agree on: identity constants and
// code-signing requirements, the request and status records with what they carry, the
// daemon's events, and the user-facing texts of refusals and reverts.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CalvaneCore/Date.hpp"

namespace calvane {

// Target or measured speed in RPM by fan index.
using FanSpeeds = std::map<int64_t, double>;

namespace FanControlIdentity {
inline constexpr std::string_view label = "app.calvane.Calvane.FanHelper";
inline constexpr std::string_view plistName = "app.calvane.Calvane.FanHelper.plist";
inline constexpr std::string_view appIdentifier = "app.calvane.Calvane";
inline constexpr std::string_view teamID = "QK3T8R5VXN";
inline constexpr int64_t protocolVersion = 1;

// The code-signing requirement for a program signed as `identifier` by our team.
std::string requirement(std::string_view identifier);
// Only the application may talk to the daemon.
std::string appRequirement();
// The application only talks to the genuine daemon.
std::string helperRequirement();
}  // namespace FanControlIdentity

struct FanControlMode {
    enum Case { automatic, fullSpeed, custom };
    Case value = automatic;
    FanSpeeds customSpeeds;  // the custom case's target speed by fan index; empty otherwise

    FanControlMode(Case c = automatic) : value(c) {}
    static FanControlMode makeCustom(FanSpeeds speeds);

    bool isManual() const { return value != automatic; }

    friend bool operator==(const FanControlMode& a, const FanControlMode& b) {
        return a.value == b.value && (a.value != custom || a.customSpeeds == b.customSpeeds);
    }
};

// One fan's speed range.
struct FanLimits {
    int64_t index = 0;
    double minimumRPM = 0;
    double maximumRPM = 0;

    friend bool operator==(const FanLimits&, const FanLimits&) = default;
};

struct FanControlRequest {
    FanControlMode mode;

    friend bool operator==(const FanControlRequest&, const FanControlRequest&) = default;
};

struct FanControlSupport {
    enum Case { supported, unsupported };
    Case value = supported;
    std::string reason;  // why the daemon cannot control the fans; empty when supported

    FanControlSupport(Case c = supported) : value(c) {}
    static FanControlSupport makeUnsupported(std::string reason);

    friend bool operator==(const FanControlSupport& a, const FanControlSupport& b) {
        return a.value == b.value && (a.value != unsupported || a.reason == b.reason);
    }
};

// Why the daemon refused a request.
struct FanControlRefusal {
    enum Case { unsupported, noFans, implausibleLimits, invalidRequest, noTemperature, tooHot, hardwareRejected };
    Case value;

    constexpr FanControlRefusal(Case c) : value(c) {}
    static const std::array<FanControlRefusal, 7> allCases;

    std::string_view rawValue() const;  // the case name
    static std::optional<FanControlRefusal> fromRawValue(std::string_view raw);
    // The sentence shown to the user.
    std::string_view explanation() const;

    friend bool operator==(FanControlRefusal, FanControlRefusal) = default;
    friend auto operator<=>(FanControlRefusal, FanControlRefusal) = default;
};

// Something that happened to the daemon.
struct FanControlEvent {
    enum Case { clientDisconnected, sleep, wake, helperStarted, helperStopping, uninstalled };
    Case value;

    constexpr FanControlEvent(Case c) : value(c) {}
    static const std::array<FanControlEvent, 6> allCases;

    std::string_view rawValue() const;
    static std::optional<FanControlEvent> fromRawValue(std::string_view raw);

    friend bool operator==(FanControlEvent, FanControlEvent) = default;
    friend auto operator<=>(FanControlEvent, FanControlEvent) = default;
};

// Why the fans went back to automatic.
struct RevertReason {
    enum Case {
        requested,
        clientDisconnected,
        watchdog,
        sleep,
        wake,
        helperStarted,
        helperStopping,
        uninstalled,
        thermal,
        temperatureUnavailable,
        fanNotResponding,
        writeFailed,
    };
    Case value;

    constexpr RevertReason(Case c) : value(c) {}
    static const std::array<RevertReason, 12> allCases;

    std::string_view rawValue() const;
    static std::optional<RevertReason> fromRawValue(std::string_view raw);
    // The reason of the same name as a daemon event.
    static RevertReason of(FanControlEvent event);

    friend bool operator==(RevertReason, RevertReason) = default;
    friend auto operator<=>(RevertReason, RevertReason) = default;
};

// The last return to automatic, as reported to the application.
struct FanControlRevert {
    RevertReason reason = RevertReason::requested;
    Date date;                          // wall clock
    std::optional<double> temperature;  // degrees Celsius; only for thermal

    // The user's text; none for a requested return.
    std::optional<std::string> explanation() const;

    friend bool operator==(const FanControlRevert&, const FanControlRevert&) = default;
};

struct FanControlStatus {
    struct Fan {
        int64_t index = 0;
        double minimumRPM = 0;
        double maximumRPM = 0;
        std::optional<double> rpm;      // measured; absent when unread
        std::optional<double> heldRPM;  // the daemon's target; absent while not held

        int64_t id() const { return index; }
        FanLimits limits() const { return FanLimits{index, minimumRPM, maximumRPM}; }

        friend bool operator==(const Fan&, const Fan&) = default;
    };

    int64_t protocolVersion = FanControlIdentity::protocolVersion;
    FanControlSupport support;
    FanControlMode mode;
    uint64_t session = 0;  // the manual hold in force; 0 on automatic
    std::vector<Fan> fans;
    std::optional<double> dieTemperature;
    double thermalLimit = 0;
    std::optional<FanControlRevert> lastRevert;
    std::optional<FanControlRefusal> refusal;

    // Assembles the daemon's status from what it read and what its engine holds: one fan
    // per entry of `limits` in that order, its measured speed from `fanSpeeds` and its
    // held speed from `heldTargets`; the session only while `mode` is manual. No number
    // that is not finite gets in: an unreadable optional figure becomes absent, and a
    // limit, thermal limit or date that is not finite becomes 0 (as the fan hardware
    // reports a limit it cannot read), so the status can always be encoded.
    static FanControlStatus make(FanControlSupport support, FanControlMode mode, uint64_t session,
                                 const std::vector<FanLimits>& limits, const FanSpeeds& fanSpeeds,
                                 const FanSpeeds& heldTargets, std::optional<double> dieTemperature,
                                 double thermalLimit, std::optional<FanControlRevert> lastRevert,
                                 std::optional<FanControlRefusal> refusal);

    friend bool operator==(const FanControlStatus&, const FanControlStatus&) = default;
};

}  // namespace calvane
