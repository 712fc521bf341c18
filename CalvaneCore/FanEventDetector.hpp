// Opens a spin-up when some fan's level reaches the rise level, keeps it open while the
// fans stay at or above the fall level, closes it once they have stayed below for the
// quiet period, and ranks the heat sources by the heat they produced meanwhile.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CalvaneCore/FanEvent.hpp"
#include "CalvaneCore/HeatSource.hpp"
#include "CalvaneCore/Readings.hpp"
#include "CalvaneCore/UUID.hpp"

namespace calvane {

class FanEventDetector {
public:
    // What one sample did to the open spin-up, with the event as it stands after it.
    struct Change {
        enum Case { started, updated, ended };
        Case value;
        FanEvent event;
        // While the fans of a running spin-up are quiet: the time they went quiet, where the
        // spin-up will end unless they rise again. Absent otherwise.
        std::optional<Date> quietSince = std::nullopt;

        friend bool operator==(const Change&, const Change&) = default;
    };

    double riseLevel;    // a spin-up opens at or above this fan level
    double fallLevel;    // below this level the fans count as quiet
    double quietPeriod;  // seconds the fans must stay quiet before a spin-up closes
    double minimumShare = 0.05;
    int maximumCulprits = 3;  // a negative count names no culprits

    // Times come only from the caller's arguments; `newID` gives each spin-up its id.
    FanEventDetector(double riseLevel, double fallLevel, double quietPeriod, UUIDSource newID = UUID::random);

    // The open spin-up.
    const std::optional<FanEvent>& current() const { return current_; }
    // The first sample of the open spin-up's current quiet stretch.
    const std::optional<Date>& quietSince() const { return quietSince_; }

    // Steps the detector with one sample; absent when nothing is open and nothing opens.
    // `interval` is the seconds since the previous sample's counters.
    std::optional<Change> update(Date time, const std::vector<FanReading>& fans, const std::vector<AppHeat>& apps,
                                 double interval);

    // Closes the open spin-up at `at` (or where the fans went quiet, if earlier; never
    // before its start) and returns it as last ranked; absent when none is open.
    std::optional<FanEvent> finish(Date at);

private:
    void accumulate(const std::vector<AppHeat>& apps, double interval);
    std::vector<Culprit> rankedCulprits() const;
    void reset();

    UUIDSource newID_;
    std::optional<FanEvent> current_;
    std::unordered_map<std::string, double> heatSeconds_;  // watt-seconds by source key
    std::unordered_map<std::string, HeatSource> sources_;
    double elapsed_ = 0;              // seconds of sample intervals in the open spin-up
    std::optional<Date> quietSince_;  // first sample of the current quiet stretch
};

}  // namespace calvane
