/*
 * Turns the history of finished spin-ups into a JSON array with ISO 8601 dates and back. Decoding
 * also accepts dates as seconds, then filters, sorts and trims the events. Encoding and parsing
 * errors come back as a message in place of the result.
 */
#include "CalvaneCore/FanEventArchive.hpp"

#include <algorithm>

namespace calvane::FanEventArchive {
namespace {

using json::DecodeError;
using json::Value;

Date decodeISO8601(const Value& v) {
    const auto date = parseISO8601(json::decode<std::string>(v));
    if (!date) throw DecodeError("not an ISO 8601 date");
    return *date;
}

Value encodeISO8601(Date date) {
    const auto text = iso8601String(date);  // whole seconds, rounded down
    if (!text) throw json::EncodeError("a date cannot be written in ISO 8601");
    return Value(*text);
}

constexpr json::DateCoding iso8601Dates{decodeISO8601, encodeISO8601};

std::vector<FanEvent> decodeAll(const Value& document, json::DateCoding dates) {
    json::requireArray(document);
    std::vector<FanEvent> events;
    events.reserve(document.size());
    // One bad element fails the whole array.
    for (const Value& element : document) events.push_back(json::decodeFanEvent(element, dates));
    return events;
}

bool isBlank(std::string_view bytes) {
    return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

}  // namespace

EncodeResult encode(const std::vector<FanEvent>& events) {
    try {
        Value document = Value::array();
        for (const FanEvent& event : events) {
            // Counts the events written, not those looked at, so open events use up no place. The
            // first finished ones in the caller's order are kept.
            if (document.size() == static_cast<std::size_t>(maximumCount)) break;
            if (event.end) document.push_back(json::encodeFanEvent(event, iso8601Dates));
        }
        return {json::serialize(document, true), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

DecodeResult decode(std::string_view bytes) {
    // Blank input counts as an empty history, not as an error.
    if (isBlank(bytes)) return {std::vector<FanEvent>{}, {}};
    std::vector<FanEvent> events;
    try {
        const Value document = json::parse(bytes);
        try {
            events = decodeAll(document, iso8601Dates);
        } catch (const DecodeError& first) {
            // The second try covers the whole document, so an array that mixes both date forms
            // fails. The error reported is then the one from the ISO 8601 attempt.
            try {
                events = decodeAll(document, json::secondsSinceReferenceDate);
            } catch (const DecodeError&) {
                return {std::nullopt, first.what()};
            }
        }
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
    // Done before trimming, so dropped events take no place from valid ones. An end equal to the
    // start is kept.
    std::erase_if(events, [](const FanEvent& e) { return !e.end || *e.end < e.start; });
    std::stable_sort(events.begin(), events.end(), [](const FanEvent& a, const FanEvent& b) { return a.start > b.start; });
    // Relies on the newest-first order from the sort: what is cut off is the oldest.
    if (events.size() > static_cast<std::size_t>(maximumCount)) events.resize(maximumCount);
    return {std::move(events), {}};
}

}  // namespace calvane::FanEventArchive
