// The application's command line: which developer or diagnostic mode, if any, runs
// instead of the menu-bar application, with the values of its further options.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace calvane {

using Arguments = std::vector<std::string>;

// Whether some argument equals `option` as a whole. Every option and option value the
// entry compares against is plain ASCII without characters that have canonical
// equivalents, so byte equality is the same as Unicode canonical equivalence here.
bool contains(const Arguments& arguments, std::string_view option);

// The argument right after the first argument equal to `option`; none when the option
// is absent or is the last argument.
std::optional<std::string> optionValue(std::string_view option, const Arguments& arguments);

// A whole argument as a double in C conventions ("+5", "1e3", "0x10", "inf"); leading or
// trailing white space, an empty text or trailing characters make it fail.
std::optional<double> parseNumber(std::string_view text);

// A whole argument as a signed 64-bit decimal integer ("+5", "-3"); nothing else.
std::optional<int64_t> parseSignedInteger(std::string_view text);

struct SnapshotMode {
    std::string path;
    bool dark = false;
    std::optional<std::string> expand;
    bool intel = false;
    bool desktop = false;
    friend bool operator==(const SnapshotMode&, const SnapshotMode&) = default;
};

struct FanControlModeCommand {
    enum Kind { check, setup, remove, snapshot };
    Kind kind = check;
    std::string path;           // snapshot only
    bool dark = false;          // snapshot only
    std::string state = "auto";  // snapshot only
    friend bool operator==(const FanControlModeCommand&, const FanControlModeCommand&) = default;
};

struct CheckSizingMode {
    friend bool operator==(const CheckSizingMode&, const CheckSizingMode&) = default;
};
struct CheckUIRefreshMode {
    int64_t iterations = 300;
    friend bool operator==(const CheckUIRefreshMode&, const CheckUIRefreshMode&) = default;
};
struct CheckSleepWakeMode {
    friend bool operator==(const CheckSleepWakeMode&, const CheckSleepWakeMode&) = default;
};
struct SMCKeysMode {
    friend bool operator==(const SMCKeysMode&, const SMCKeysMode&) = default;
};
struct DumpMode {
    double seconds = 12.0;
    friend bool operator==(const DumpMode&, const DumpMode&) = default;
};
struct SoakMode {
    double seconds = 0;
    double reportEvery = 30.0;
    bool panelOpen = true;
    friend bool operator==(const SoakMode&, const SoakMode&) = default;
};

using DeveloperMode = std::variant<SnapshotMode, FanControlModeCommand, CheckSizingMode, CheckUIRefreshMode,
                                   CheckSleepWakeMode, SMCKeysMode, DumpMode, SoakMode>;

// The rows of the dispatch table, in the order they are tested.
enum class DeveloperRow { snapshot, fanControl, checkSizing, checkUIRefresh, checkSleepWake, smcKeys, dump, soak };

// The fan-control modes: --check-fan-control, --fan-control-setup, --fan-control-remove,
// --snapshot-fan-control <path> (with --dark and --state <state>), first present winning.
std::optional<FanControlModeCommand> parseFanControlMode(const Arguments& arguments);

// Tests the rows in table order, the first whose option is present (and, for --snapshot
// and --soak, has its required value) winning wherever it stands. Rows not in `available`
// are skipped, as if their option were unknown. None: start the menu-bar application.
std::optional<DeveloperMode> selectDeveloperMode(const Arguments& arguments, const std::set<DeveloperRow>& available);

}  // namespace calvane
