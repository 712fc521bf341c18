/*
 * Reads and writes fan events and their culprits as JSON objects. The date format comes in as a
 * pair of functions, so one reader and one writer serve every date form.
 */
#include "CalvaneCore/FanEvent.hpp"

namespace calvane::json {
namespace {

// A required member read with the given date coding; errors name the key.
Date requiredDate(const Value& object, std::string_view key, DateCoding dates) {
    const Value* v = member(object, key);
    if (!v) throw DecodeError("missing key \"" + std::string(key) + "\"");
    // The date decoder does not know which key it is reading, so its error is thrown again with
    // the key in front, as in "start": not an ISO 8601 date.
    try {
        return dates.decode(*v);
    } catch (const DecodeError& e) {
        throw DecodeError("\"" + std::string(key) + "\": " + e.what());
    }
}

}  // namespace

Culprit Coder<Culprit>::decode(const Value& v) {
    requireObject(v);
    return Culprit{required<HeatSource>(v, "source"), required<double>(v, "share"), required<double>(v, "averageWatts")};
}

Value Coder<Culprit>::encode(const Culprit& c) {
    Value v = Value::object();
    put(v, "source", c.source);
    put(v, "share", c.share);
    put(v, "averageWatts", c.averageWatts);
    return v;
}

FanEvent decodeFanEvent(const Value& v, DateCoding dates) {
    requireObject(v);
    const auto id = UUID::fromString(required<std::string>(v, "id"));
    if (!id) throw DecodeError("\"id\": not a UUID");
    FanEvent event{*id, requiredDate(v, "start", dates), std::nullopt, required<double>(v, "peakRPM"),
                   required<double>(v, "peakLevel"), required<std::vector<Culprit>>(v, "culprits")};
    // A missing end leaves the event open. An end that is present but unreadable fails the whole
    // event instead of passing it off as ongoing.
    if (member(v, "end")) event.end = requiredDate(v, "end", dates);
    return event;
}

Value encodeFanEvent(const FanEvent& event, DateCoding dates) {
    Value v = Value::object();
    put(v, "id", event.id.uuidString());
    v["start"] = dates.encode(event.start);
    if (event.end) v["end"] = dates.encode(*event.end);
    put(v, "peakRPM", event.peakRPM);
    put(v, "peakLevel", event.peakLevel);
    put(v, "culprits", event.culprits);
    return v;
}

}  // namespace calvane::json
