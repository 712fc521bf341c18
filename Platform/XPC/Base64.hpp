// Base64 (RFC 4648, with padding) for the data that calls and replies carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calvane::xpc {

std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict: only the alphabet, padding only at the end, length a multiple of 4.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace calvane::xpc
