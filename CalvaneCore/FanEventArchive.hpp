// The spin-up log's document: a JSON array of finished spin-ups with sorted keys,
// ISO 8601 dates and upper-case ids. Turns events into bytes and back; no file access.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CalvaneCore/FanEvent.hpp"

namespace calvane::FanEventArchive {

inline constexpr int maximumCount = 50;

struct EncodeResult {
    std::optional<std::string> bytes;  // absent on failure
    std::string error;
};

struct DecodeResult {
    std::optional<std::vector<FanEvent>> events;  // absent on failure
    std::string error;
};

// Writes the finished spin-ups (open ones are left out), the first 50 in the given order.
// Fails whole, writing nothing, when any written number is not finite or a date lies
// outside years 1 to 9999. Names that are not valid UTF-8 are written with U+FFFD.
EncodeResult encode(const std::vector<FanEvent>& events);

// Reads a document: blank bytes give no spin-ups; otherwise every object must be valid or
// the whole call fails. Dates are read as ISO 8601 texts (fractions of a second and
// offsets such as +02:00 are honoured) or, when that fails, as seconds since
// 2001-01-01; the error reported is that of the ISO 8601 attempt. Spin-ups without an
// end or ending before their start are dropped; the rest come newest first (equal starts
// in document order), at most 50.
DecodeResult decode(std::string_view bytes);

}  // namespace calvane::FanEventArchive
