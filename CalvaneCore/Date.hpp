// A point in time as seconds since the reference date 2001-01-01 00:00:00 UTC,
// the epoch in which dates are stored and coded throughout Calvane.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace calvane {

struct Date {
    // Seconds between the Unix epoch and the reference date.
    static constexpr double referenceDateUnixSeconds = 978307200.0;

    double timeIntervalSinceReferenceDate = 0;

    static Date fromUnixSeconds(double unixSeconds) { return Date{unixSeconds - referenceDateUnixSeconds}; }
    double unixSeconds() const { return timeIntervalSinceReferenceDate + referenceDateUnixSeconds; }

    // Seconds from `other` to this date (positive when this date is later).
    double timeIntervalSince(Date other) const { return timeIntervalSinceReferenceDate - other.timeIntervalSinceReferenceDate; }
    Date addingTimeInterval(double seconds) const { return Date{timeIntervalSinceReferenceDate + seconds}; }

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

// ISO 8601 internet date-time in UTC with whole seconds and "Z", e.g. 2026-12-16T22:49:05Z.
// Fractions of a second are dropped (rounded toward negative infinity) so that a date
// never reads back later than it was. Absent for dates outside years 1..9999 or not finite.
std::optional<std::string> iso8601String(Date date);

// Reads an ISO 8601 internet date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction
// (".123"), then "Z" or a numeric offset "+HH:MM" / "-HH:MM". Lower-case "t" and "z"
// are accepted too. Anything else gives none.
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace calvane
