/*
 * Turns bytes into padded Base64 text and back, three bytes to four characters through a 24-bit
 * group; decoding answers nullopt for text that encoding could not have written.
 */
#include "Platform/XPC/Base64.hpp"

namespace calvane::xpc {

namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // A lone byte 0x4D makes the group 0x4D0000, whose first two indices are 19 and 16:
        // "TQ==".
        std::uint32_t group = std::uint32_t(bytes[i]) << 16;
        if (n > 1) group |= std::uint32_t(bytes[i + 1]) << 8;
        if (n > 2) group |= bytes[i + 2];
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        out.push_back(n > 1 ? alphabet[(group >> 6) & 63] : '=');
        out.push_back(n > 2 ? alphabet[group & 63] : '=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Counted in the last group only; an '=' anywhere else reaches valueOf and fails there as
        // -1.
        const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // Refuses "TQ=A", where the padding is followed by a character.
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Padding counts as zero bits: "TQ==" gives 0x4D0000, while "TR==" gives 0x4D1000 and
            // fails the check below.
            const int v = j >= 4 - padding ? 0 : valueOf(text[i + j]);
            if (v < 0) return std::nullopt;
            group = (group << 6) | std::uint32_t(v);
        }
        // Bits below the last whole byte must be zero, so every text has one decoding.
        if ((padding == 1 && (group & 0xff)) || (padding == 2 && (group & 0xffff))) return std::nullopt;
        out.push_back(std::uint8_t(group >> 16));
        if (padding < 2) out.push_back(std::uint8_t(group >> 8));
        if (padding < 1) out.push_back(std::uint8_t(group));
    }
    return out;
}

}  // namespace calvane::xpc
