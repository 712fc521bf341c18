/*
 * Keeps user settings as JSON values in a map, backed by one file when a path is known.
 * Construction loads the file; each typed getter copies a value out under the mutex through
 * `objectForKey` and converts it afterwards. A change updates the map and rewrites the whole
 * document before the mutex is released. When the existing file can be neither read nor moved
 * aside, the path is dropped and the store goes on in memory only.
 */
#include "Platform/Defaults/UserDefaults.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <pwd.h>
#include <unistd.h>

#include "Platform/Files/Files.hpp"

namespace calvane {
namespace {

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) text.remove_prefix(1);
    return text;
}

// Drops leading blanks and one sign from `text`; answers whether the sign was a minus.
bool takeBlanksAndSign(std::string_view& text) {
    text = skipBlanks(text);
    if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
}

bool textIsTrue(std::string_view text) {
    // The sign does not matter and leading zeros are dropped, so the first character left decides:
    // "-007" is true through its 7, "yes" through its y, while "0" and "0.5" are false.
    takeBlanksAndSign(text);
    while (!text.empty() && text.front() == '0') text.remove_prefix(1);
    if (text.empty()) return false;
    const char c = text.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The leading decimal integer of a text, clamped to the range; 0 without one.
int64_t textInteger(std::string_view text) {
    const bool negative = takeBlanksAndSign(text);
    uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so the product cannot wrap. With 1844674407370955161 so far, a
        // digit 5 still fits in 64 bits and a 6 does not. Once set, the flag freezes the magnitude
        // while the remaining digits are passed over.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
        if (!overflow) magnitude = magnitude * 10 + digit;
    }
    const auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        // A magnitude of exactly 2^63 also lands here and gives the right value, the minimum.
        // Anything smaller fits `int64_t` and can be negated without overflow.
        if (overflow || magnitude > max) return std::numeric_limits<int64_t>::min();
        return -static_cast<int64_t>(magnitude);
    }
    if (overflow || magnitude > max) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(magnitude);
}

// The leading finite decimal number of a text; 0 without one.
double textDouble(std::string_view text) {
    const bool negative = takeBlanksAndSign(text);
    // `from_chars` would itself accept a minus, "inf" or "nan". Requiring a digit or a point keeps
    // those out, so "--5" gives 0.
    if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return 0;
    double d = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
    // Only the leading number counts, so "12abc" gives 12, while a figure out of range such as
    // "1e999" gives 0.
    if (error != std::errc() || !std::isfinite(d)) return 0;
    (void)end;
    return negative ? -d : d;
}

int64_t clampToInteger(double d) {
    const double upper = static_cast<double>(std::numeric_limits<int64_t>::max());  // 2^63, exact
    // The comparison includes equality because the bound is 2^63, one more than the largest
    // `int64_t`; casting it would be undefined.
    if (d >= upper) return std::numeric_limits<int64_t>::max();
    if (d <= static_cast<double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(d));
}

bool allNumbersFinite(const json::Value& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        // Iterating an object visits its values, so this descends through lists and dictionaries
        // alike.
        for (const auto& element : value)
            if (!allNumbersFinite(element)) return false;
    }
    return true;
}

}  // namespace

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(std::filesystem::path path, Options options) : file(std::move(path)), options(std::move(options)) {
    // Runs without the mutex, as no other thread can reach the object during construction.
    load();
}

std::optional<std::filesystem::path> UserDefaults::standardPath() {
    std::filesystem::path config;
    // Only an absolute path is accepted; an empty or relative variable falls through to the home
    // folder, and `HOME` is held to the same rule before the password database is asked.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry ? entry->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') return std::nullopt;
        config = std::filesystem::path(home) / ".config";
    }
    return config / (std::string(applicationDomain) + ".json");
}

UserDefaults& UserDefaults::standard() {
    // Never destroyed, so code that runs during process exit can still use it. Nothing is lost by
    // that, since every change is saved when it is made. The static's initialisation runs once
    // even with concurrent first callers.
    static UserDefaults* const store = [] {
        const auto path = standardPath();
        return path ? new UserDefaults(*path) : new UserDefaults();
    }();
    return *store;
}

void UserDefaults::load() {
    const auto result = files::readFile(*file);
    // The path is kept, so the first change creates the file.
    if (std::holds_alternative<files::NoSuchFile>(result)) return;

    // A file that exists but cannot be read (permissions, an I/O error) may be fine later:
    // it is left where it is and nothing is written over it this session.
    if (const auto* error = std::get_if<files::FileError>(&result)) {
        logger.error("Could not read user defaults, leaving the file as it is; changes will not be saved: " +
                     error->message);
        // Without a path `save` returns at once and `isPersistent` answers false, while reads and
        // changes go on in memory.
        file.reset();
        return;
    }
    std::string problem;
    {
        try {
            const json::Value document = json::parse(std::get<std::string>(result));
            // Throwing the decoder's own error type sends valid JSON of the wrong shape, such as a
            // list, down the same path as malformed text.
            if (!document.is_object()) throw json::DecodeError("the document is not a dictionary");
            for (auto it = document.begin(); it != document.end(); ++it) values.emplace(it.key(), it.value());
            return;
        } catch (const json::DecodeError& error) {
            problem = error.what();
        }
    }

    values.clear();
    const double now = options.now ? options.now()
                                   : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto aside = files::quarantinePath(*file, now);
    // The move must succeed before anything is saved, or the next save would overwrite the
    // unreadable document. On success the path stays set and that save starts a fresh file.
    if (const auto moveError = files::moveWithoutReplacing(*file, aside)) {
        logger.error("Could not read user defaults (" + problem + ") and could not move them aside (" + moveError->message +
                 "); changes will not be saved");
        file.reset();
        return;
    }
    logger.error("Could not read user defaults, moved to " + aside.filename().string() + ": " + problem);
}

// The caller must hold the mutex, as `set` and `removeObjectForKey` do. A failed write is only
// logged: the change stays in memory, and the next save writes it again with everything else.
void UserDefaults::save() {
    if (!file) return;
    json::Value document = json::Value::object();
    for (const auto& [key, value] : values) document[key] = value;
    std::optional<files::FileError> error = files::createDirectories(file->parent_path());
    if (!error) error = files::writeAtomically(*file, json::serialize(document, true));
    if (error) logger.error("Could not save user defaults: " + error->message);
}

bool UserDefaults::isPersistent() const {
    std::lock_guard lock(mutex);
    return file.has_value();
}

std::optional<json::Value> UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex);
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    // Returns a copy, so callers can convert it after the lock is gone.
    return it->second;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) return textIsTrue(value->get_ref<const std::string&>());
    return false;
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
    // Fractions are cut toward zero and large figures clamped: 2.9 gives 2 and 1e300 the largest
    // `int64_t`.
    if (value->is_number()) return clampToInteger(value->get<double>());
    if (value->is_string()) return textInteger(value->get_ref<const std::string&>());
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return textDouble(value->get_ref<const std::string&>());
    return 0;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    // Booleans read as "1" or "0", which `textIsTrue` and `textInteger` turn back into the same
    // truth value.
    if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
    if (value->is_number()) return value->dump();
    return std::nullopt;
}

std::optional<json::Value> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

bool UserDefaults::set(const Value& value, std::string_view key) {
    if (value.is_null()) {
        // Called before this function locks, because the removal takes the mutex itself.
        removeObjectForKey(key);
        return true;
    }
    // JSON has no notation for NaN or infinity, so one such number at any depth rejects the whole
    // value and leaves the stored one untouched.
    if (!allNumbersFinite(value)) return false;
    std::lock_guard lock(mutex);
    values.insert_or_assign(std::string(key), value);
    save();
    return true;
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex);
    const auto it = values.find(key);
    // A missing key changes nothing, so the file is not rewritten.
    if (it == values.end()) return;
    values.erase(it);
    save();
}

}  // namespace calvane
