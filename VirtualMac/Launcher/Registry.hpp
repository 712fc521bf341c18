// The launcher's registrations and the state file that keeps them across restarts
// (<state folder>/registrations.json, root-only). A state file that cannot be read is set
// aside under a new name and never overwritten. A label may be registered from more than
// one bundle; at most one of them is approved, and only an administrator's choice changes
// which.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace calvane::launcher {

struct Registration {
    std::string label;
    std::string bundle;                // the registering program's bundle, an absolute path
    std::string plist;                 // the property list's file name
    std::vector<std::string> program;  // BundleProgram's components
    std::string team;                  // the registering program's signing team
    uid_t registeredBy = 0;
    bool enabled = false;              // approved by an administrator
    bool approvalAwaited = false;      // the user was led to the approval
    std::string lastExit;              // how the daemon last ended, for `list`
    bool operator==(const Registration&) const = default;

    std::string programPath() const;
};

// One entry per label and bundle, at most one approved per label.
using Registrations = std::vector<Registration>;

// The registration of `label` from `bundle`, or null.
const Registration* findRegistration(const Registrations& registrations, std::string_view label, std::string_view bundle);
Registration* findRegistration(Registrations& registrations, std::string_view label, std::string_view bundle);
// The approved registration of `label`, or null.
const Registration* approvedRegistration(const Registrations& registrations, std::string_view label);

// How many registrations a user other than root may have waiting for approval at once: each
// one costs the launcher a place in its state file, rewritten at every change.
inline constexpr std::size_t maximumWaitingPerUser = 8;
// Why `uid` may not add another waiting registration, or nothing when it may. Root may.
std::optional<std::string> waitingLimitReached(const Registrations& registrations, uid_t uid);

// Which registration `approve LABEL` (with `bundle` when given) approves, or why none: with
// a bundle, that bundle's registration of the label; without one, the approved one when no
// other bundle waits, else the one waiting bundle when none is approved. Any other case is
// refused with a text that names every bundle registered for the label, so that replacing
// an approved bundle is always asked for by its path.
std::variant<const Registration*, std::string> chooseForApproval(const Registrations& registrations,
                                                                  std::string_view label, std::string_view bundle);

std::string encodeRegistrations(const Registrations& registrations);
// Nothing, with the reason in `problem`, for text that is not a valid state document.
std::optional<Registrations> decodeRegistrations(std::string_view text, std::string& problem);

class StateFile {
public:
    explicit StateFile(std::string folder);
    const std::string& path() const { return path_; }

    struct Loaded {
        Registrations registrations;
        std::string setAside;  // where an unreadable file went, or empty
    };
    // The saved registrations (none when there is no file yet). An unreadable or invalid
    // file is moved aside first; when even that fails the error says why and nothing may
    // be written.
    std::variant<Loaded, std::string> load() const;
    // Replaces the file atomically; the error text on failure.
    std::optional<std::string> save(const Registrations& registrations) const;

private:
    std::string path_;
};

}  // namespace calvane::launcher
