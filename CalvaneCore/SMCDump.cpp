/*
 * Writes and reads a text dump of SMC values, one key a line, and serves a parsed dump as a source
 * of values. line formats one value; parse sends each text line through parseLine, stops at the
 * first malformed one and keeps the last entry of a repeated key. Source::fromText hands that
 * result to a Source, which looks values up by the 32-bit code of the key.
 */
#include "CalvaneCore/SMCDump.hpp"

#include <charconv>
#include <optional>
#include <unordered_map>

#include "CalvaneCore/UTF8.hpp"

namespace calvane::SMCDump {

namespace {

// Least width, in code points, of the part before "#"; a longer head is kept whole.
constexpr std::size_t headWidth = 32;

// "%g" as the C locale writes it, whatever the process locale is.
std::string formatG(double v) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Byte offsets at which the code points of valid UTF-8 text begin, plus the end.
std::vector<std::size_t> characterOffsets(std::string_view text) {
    // A continuation byte has the top bits 10 and starts no character: "é1" takes three bytes and
    // gives 0, 2, 3. The closing offset lets the last character be cut like the others.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
    offsets.push_back(text.size());
    return offsets;
}

// The entry of one line: nothing for a blank or comment line, false for a malformed one.
std::variant<std::monostate, Entry, bool> parseLine(std::string_view raw) {
    std::string content = utf8::decodeReplacingInvalid(raw);
    if (const auto hash = content.find('#'); hash != std::string::npos) content.resize(hash);
    const std::string trimmed = utf8::trimmingWhitespace(content);
    if (trimmed.empty()) return std::monostate{};

    const auto at = characterOffsets(trimmed);
    const std::size_t count = at.size() - 1;
    auto character = [&](std::size_t from, std::size_t to) {  // 1-based, inclusive
        return std::string_view(trimmed).substr(at[from - 1], at[to] - at[from - 1]);
    };
    // Characters 1 to 4 are the key and 7 to 10 the type, as in "F0Ac [flt ]". The count is tested
    // first because character indexes the offsets unchecked.
    if (count < 11 || character(5, 5) != " " || character(6, 6) != "[" || character(11, 11) != "]") return false;

    SMCValue value{std::string(character(7, 10)), {}};
    const std::string_view rest = std::string_view(trimmed).substr(at[11]);
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const std::size_t end = std::min(rest.find(' ', pos), rest.size());
        const std::string_view piece = rest.substr(pos, end - pos);
        pos = end + 1;
        if (piece.empty()) continue;
        // A piece is exactly two digits, "3f" giving 3 * 16 + 15 = 63. A line with no pieces is
        // accepted and leaves the bytes empty.
        if (piece.size() != 2 || hexValue(piece[0]) < 0 || hexValue(piece[1]) < 0) return false;
        value.bytes.push_back(static_cast<uint8_t>(hexValue(piece[0]) * 16 + hexValue(piece[1])));
    }
    return Entry{std::string(character(1, 4)), std::move(value)};
}

}  // namespace

std::string line(std::string_view key, const SMCValue& value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string head(key);
    head += " [";
    head += value.type;
    head += "] ";
    for (std::size_t i = 0; i < value.bytes.size(); ++i) {
        if (i > 0) head += ' ';
        head += digits[value.bytes[i] >> 4];
        head += digits[value.bytes[i] & 0x0F];
    }
    // With a four-character key and type, two bytes make a head of 17, padded by 15; seven bytes
    // fill 32 exactly.
    const std::size_t width = utf8::codePointCount(head);
    if (width < headWidth) head.append(headWidth - width, ' ');
    const auto number = value.number();
    return head + "# " + (number ? formatG(*number) : "?");
}

std::variant<std::vector<Entry>, ParseError> parse(std::string_view text) {
    // Entries in order with holes where a key was repeated later; compacted at the end.
    std::vector<std::optional<Entry>> slots;
    std::unordered_map<std::string, std::size_t> slotOfKey;
    std::size_t lineNumber = 0, start = 0;
    // The loop also runs when start equals the size, so empty text counts as one blank line; start
    // then moves past the end and stops it.
    while (start <= text.size()) {
        ++lineNumber;
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        if (end < text.size() && raw.ends_with('\r')) raw.remove_suffix(1);  // CR LF ends a line too

        auto parsed = parseLine(raw);
        if (std::holds_alternative<bool>(parsed)) return ParseError{ParseError::badLine, lineNumber, std::string(raw)};
        if (auto* entry = std::get_if<Entry>(&parsed)) {
            if (const auto it = slotOfKey.find(entry->first); it != slotOfKey.end()) slots[it->second].reset();
            // slots.size() is the index the push_back below will fill, so it is taken first. Keys
            // A, B, A leave slot 0 empty and give B, then the later A.
            slotOfKey[entry->first] = slots.size();
            slots.push_back(std::move(*entry));
        }
    }
    std::vector<Entry> entries;
    entries.reserve(slotOfKey.size());
    for (auto& slot : slots)
        if (slot) entries.push_back(std::move(*slot));
    return entries;
}

Source::Source(const std::vector<Entry>& pairs) {
    keys_.reserve(pairs.size());
    for (const auto& [key, value] : pairs) {
        const uint32_t code = SMCDecoding::fourCharCode(key);
        // Keeps the order of the pairs for allKeys. parse gives each key once; a key repeated in
        // other pairs would be listed twice here, while values_ holds its last value.
        keys_.push_back(code);
        values_[code] = value;
    }
}

std::variant<std::shared_ptr<Source>, ParseError> Source::fromText(std::string_view text) {
    auto parsed = parse(text);
    if (auto* error = std::get_if<ParseError>(&parsed)) return std::move(*error);
    return std::make_shared<Source>(std::get<std::vector<Entry>>(parsed));
}

std::optional<SMCValue> Source::value(uint32_t of) {
    const auto it = values_.find(of);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::vector<uint32_t> Source::allKeys() { return keys_; }

}  // namespace calvane::SMCDump
