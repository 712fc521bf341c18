// One spin-up of the fans (`FanEvent`) with the heat sources blamed for it (`Culprit`),
// and their JSON form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CalvaneCore/Date.hpp"
#include "CalvaneCore/HeatSource.hpp"
#include "CalvaneCore/JSON.hpp"
#include "CalvaneCore/UUID.hpp"

namespace calvane {

struct Culprit {
    HeatSource source;
    double share = 0;         // part of the heat-seconds of all sources, 0 to 1
    double averageWatts = 0;  // average heat while the spin-up lasted

    const std::string& id() const { return source.key; }
    friend bool operator==(const Culprit&, const Culprit&) = default;
};

struct FanEvent {
    UUID id;
    Date start;
    std::optional<Date> end;  // absent while the spin-up is open
    double peakRPM = 0;
    double peakLevel = 0;
    std::vector<Culprit> culprits;  // largest share first

    bool isOngoing() const { return !end; }
    // Seconds from start to end, or to `now` while open; negative when end lies before start.
    double duration(Date now) const { return end.value_or(now).timeIntervalSince(start); }

    friend bool operator==(const FanEvent&, const FanEvent&) = default;
};

}  // namespace calvane

namespace calvane::json {

// {"source":…, "share":…, "averageWatts":…}
template <>
struct Coder<Culprit> {
    static Culprit decode(const Value& v);
    static Value encode(const Culprit& c);
};

// How a document writes and reads its dates.
struct DateCoding {
    Date (*decode)(const Value&);
    Value (*encode)(Date);
};

// Dates as JSON numbers of seconds since 2001-01-01, the default form.
inline constexpr DateCoding secondsSinceReferenceDate{Coder<Date>::decode, Coder<Date>::encode};

// {"id":…, "start":…, "end":… (left out while open), "peakRPM":…, "peakLevel":…,
// "culprits":[…]}; the id as an upper-case UUID text (read in either case).
FanEvent decodeFanEvent(const Value& v, DateCoding dates);
Value encodeFanEvent(const FanEvent& event, DateCoding dates);

// The default form.
template <>
struct Coder<FanEvent> {
    static FanEvent decode(const Value& v) { return decodeFanEvent(v, secondsSinceReferenceDate); }
    static Value encode(const FanEvent& e) { return encodeFanEvent(e, secondsSinceReferenceDate); }
};

}  // namespace calvane::json
