// Plain-text form of SMC keys with their raw values, one key a line, readable by a person
// and parsable back; a parsed dump replays as a key source.
//
//   F0Ac [fpe2] 1f 40               # 2000
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "CalvaneCore/SMCValue.hpp"

namespace calvane::SMCDump {

using Entry = std::pair<std::string, SMCValue>;

// A line that is not a key line: its 1-based number and its text as it stood in the input.
struct ParseError {
    enum Case { badLine };
    Case value = badLine;
    std::size_t line = 0;
    std::string text;

    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// One line without a line break: the key, the bracketed type and the bytes in hexadecimal,
// padded to 32 characters, then "# " and the decoded number as "%g" in the C locale, or "?".
std::string line(std::string_view key, const SMCValue& value);

// The key lines of a dump in order; "#" starts a comment, blank lines are skipped, a repeated
// key keeps its last value at its last place. Lines end at LF or CR LF.
std::variant<std::vector<Entry>, ParseError> parse(std::string_view text);

// Answers for the keys of a dump.
class Source : public SMCKeySource {
public:
    // Keys in pair order, one per pair; a later pair with the same code replaces the value.
    explicit Source(const std::vector<Entry>& pairs);
    // Parses the text; a parse failure is passed on and no source is made.
    static std::variant<std::shared_ptr<Source>, ParseError> fromText(std::string_view text);

    std::optional<SMCValue> value(uint32_t of) override;
    std::vector<uint32_t> allKeys() override;

    const std::vector<uint32_t>& keys() const { return keys_; }
    const std::map<uint32_t, SMCValue>& values() const { return values_; }

private:
    std::vector<uint32_t> keys_;
    std::map<uint32_t, SMCValue> values_;
};

}  // namespace calvane::SMCDump
