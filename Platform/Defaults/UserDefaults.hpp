// The user's defaults for one application domain: a small key-value store that keeps each
// value's type (a Boolean stays a Boolean, a number a number; text, arrays and
// dictionaries), with the typed readings callers expect of user defaults. A store backed
// by a file rewrites it atomically after every change; one without a file lives in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "CalvaneCore/JSON.hpp"
#include "Platform/Log/Log.hpp"

namespace calvane {

class UserDefaults {
public:
    using Value = json::Value;

    // The application's domain; also the stem of its file name.
    static constexpr std::string_view applicationDomain = "app.calvane.Calvane";

    struct Options {
        // Seconds since 1970, for the name of a file set aside. Empty: the system clock.
        std::function<double()> now;
    };

    // A store in memory only: nothing is read or written.
    UserDefaults();

    // A store kept in `file`. A missing file gives an empty store. A file that cannot be read
    // (permissions, an I/O error) is left as it is and this store never writes to it. A file
    // that does not hold a JSON object is renamed to "<stem>.unreadable-<seconds>.json" beside
    // it and the store starts empty; if it cannot be renamed, it is left as it is and this
    // store never writes to it. Every failure is logged (subsystem "app.calvane", category
    // "defaults", error level).
    explicit UserDefaults(std::filesystem::path file, Options options = {});

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // `<XDG config folder>/app.calvane.Calvane.json`, or none without a home folder.
    static std::optional<std::filesystem::path> standardPath();
    // The process's store for the application's domain, at standardPath() (in memory without one).
    static UserDefaults& standard();

    // The stored value, of whatever type.
    std::optional<Value> objectForKey(std::string_view key) const;
    // A Boolean as it is; a number is true when not zero; a text is true when it starts
    // (after blanks, a sign and zeros) with "Y", "y", "T", "t" or a digit 1 to 9. Else false.
    bool boolForKey(std::string_view key) const;
    // A number (truncated toward zero, clamped to the range), a Boolean as 1 or 0, or a text's
    // leading decimal integer. Else 0.
    int64_t integerForKey(std::string_view key) const;
    // A number, a Boolean as 1 or 0, or a text's leading decimal number. Else 0.
    double doubleForKey(std::string_view key) const;
    // A text as it is; a number or a Boolean in its decimal form ("1" and "0" for Booleans).
    std::optional<std::string> stringForKey(std::string_view key) const;
    // A dictionary (JSON object) as it is; anything else gives none.
    std::optional<Value> dictionaryForKey(std::string_view key) const;

    // Stores `value` under `key` and saves. A null value removes the key. A value holding a
    // number that is not finite is refused (false) and nothing changes.
    bool set(const Value& value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Whether this store writes a file (false in memory, or after its file could not be read or set aside).
    bool isPersistent() const;

private:
    void load();
    void save();  // with `mutex` held

    mutable std::mutex mutex;
    std::map<std::string, Value, std::less<>> values;
    std::optional<std::filesystem::path> file;  // absent: nothing is written
    Options options;
    Logger logger{"app.calvane", "defaults"};
};

}  // namespace calvane
