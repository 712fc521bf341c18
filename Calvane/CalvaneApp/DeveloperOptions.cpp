/*
 * Reads the command line and selects at most one developer mode, or none for an ordinary launch.
 * Small helpers find an option and its value and parse numbers strictly, and selectDeveloperMode
 * combines them in a fixed order in which the first match wins. The caller passes the rows it
 * offers, and options of other rows are passed over. Malformed values are not reported: depending
 * on the option they give a default or leave the mode unselected.
 */
#include "Calvane/CalvaneApp/DeveloperOptions.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace calvane {
namespace {

// Fixed to the ASCII set, unlike std::isspace, whose answer depends on the current locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A number option's value; non-finite values are treated as not a number, since no
// mode can wait for or report at an infinite or undefined interval.
std::optional<double> finiteNumberAfter(std::string_view option, const Arguments& arguments) {
    const auto value = optionValue(option, arguments);
    if (!value) return std::nullopt;
    const auto number = parseNumber(*value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

}  // namespace

bool contains(const Arguments& arguments, std::string_view option) {
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return a == option; });
}

// The element after the first match is taken whatever it looks like: "--snapshot --dark" gives the
// path "--dark". An option in last place has no value.
std::optional<std::string> optionValue(std::string_view option, const Arguments& arguments) {
    const auto it = std::find(arguments.begin(), arguments.end(), option);
    if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
    return *(it + 1);
}

std::optional<double> parseNumber(std::string_view text) {
    // strtod_l skips leading white space by itself, so " 5" has to be refused here.
    if (text.empty() || isSpace(text.front()) || isSpace(text.back())) return std::nullopt;
    const std::string copy(text);
    if (copy.find('\0') != std::string::npos) return std::nullopt;
    // The C locale keeps the point as decimal separator whatever the user's language. It is
    // created once and kept for the whole run.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    // The whole text must be used up: "12s" stops before the s and is refused. Infinity, "nan" and
    // overflow such as 1e309 still pass, so callers needing a finite value must test for it.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<int64_t> parseSignedInteger(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        pos = 1;
    }
    // Refuses both an empty text and a lone sign.
    if (pos == text.size()) return std::nullopt;
    uint64_t magnitude = 0;
    // The magnitude is collected unsigned because the negative range reaches one further: 2^63
    // against 2^63 - 1.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so nothing overflows. For a positive number at
        // 922337203685477580, the digit 7 just fits, while 8 lowers the quotient to
        // 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // A magnitude of 2^63 has no positive int64_t counterpart to negate, so the minimum is
    // returned directly.
    if (negative) return magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

// When several of these options are given, the earlier test wins. A snapshot option without a path
// selects nothing.
std::optional<FanControlModeCommand> parseFanControlMode(const Arguments& arguments) {
    if (contains(arguments, "--check-fan-control")) return FanControlModeCommand{FanControlModeCommand::check};
    if (contains(arguments, "--fan-control-setup")) return FanControlModeCommand{FanControlModeCommand::setup};
    if (contains(arguments, "--fan-control-remove")) return FanControlModeCommand{FanControlModeCommand::remove};
    if (const auto path = optionValue("--snapshot-fan-control", arguments)) {
        return FanControlModeCommand{FanControlModeCommand::snapshot, *path, contains(arguments, "--dark"),
                                     optionValue("--state", arguments).value_or("auto")};
    }
    return std::nullopt;
}

std::optional<DeveloperMode> selectDeveloperMode(const Arguments& arguments,
                                                 const std::set<DeveloperRow>& available) {
    // A row that is not offered is skipped and the later ones are still tried, so the same
    // arguments can select different modes for different sets.
    const auto has = [&](DeveloperRow row) { return available.count(row) > 0; };
    if (has(DeveloperRow::snapshot)) {
        if (const auto path = optionValue("--snapshot", arguments)) {
            return SnapshotMode{*path, contains(arguments, "--dark"), optionValue("--expand", arguments),
                                contains(arguments, "--intel"), contains(arguments, "--desktop")};
        }
    }
    if (has(DeveloperRow::fanControl)) {
        if (const auto command = parseFanControlMode(arguments)) return *command;
    }
    if (has(DeveloperRow::checkSizing) && contains(arguments, "--check-sizing")) return CheckSizingMode{};
    if (has(DeveloperRow::checkUIRefresh) && contains(arguments, "--check-ui-refresh")) {
        const auto value = optionValue("--iterations", arguments);
        // A missing or malformed count becomes 300, while zero and negative numbers are passed on
        // as given.
        const auto iterations = value ? parseSignedInteger(*value) : std::nullopt;
        return CheckUIRefreshMode{iterations.value_or(300)};
    }
    if (has(DeveloperRow::checkSleepWake) && contains(arguments, "--check-sleep-wake")) return CheckSleepWakeMode{};
    if (has(DeveloperRow::smcKeys) && contains(arguments, "--smc-keys")) return SMCKeysMode{};
    if (has(DeveloperRow::dump) && contains(arguments, "--dump")) {
        // A duration that is a number but not finite (1e309 included) reaches the mode, which
        // refuses it as it refuses one that is too long.
        const auto value = optionValue("--seconds", arguments);
        return DumpMode{(value ? parseNumber(*value) : std::nullopt).value_or(12.0)};
    }
    if (has(DeveloperRow::soak)) {
        // A duration that is a number but not finite reaches the mode, which refuses it.
        const auto value = optionValue("--soak", arguments);
        // Without a numeric duration no soak is selected. The reporting interval must also be
        // finite, so "--report-every inf" falls back to 30, and the panel counts as open unless
        // its value is exactly "closed".
        if (const auto seconds = value ? parseNumber(*value) : std::nullopt) {
            return SoakMode{*seconds, finiteNumberAfter("--report-every", arguments).value_or(30.0),
                            optionValue("--panel", arguments) != "closed"};
        }
    }
    return std::nullopt;
}

}  // namespace calvane
