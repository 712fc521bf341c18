// Where this copy of the application runs from, and keeping one copy running: a copy run
// translocated (from a path with "/AppTranslocation/") or from a read-only volume is
// offered to be moved, and at launch an earlier copy either wins (this copy must stop) or,
// when it runs from such a place and this one does not, is replaced.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Workspace/RunningCopies.hpp"

class QAbstractButton;
class QMessageBox;

namespace calvane {

// Whether the volume holding `path` is mounted read-only; none when that cannot be read.
using ReadOnlyProbe = std::function<std::optional<bool>(const std::string& path)>;
std::optional<bool> volumeIsReadOnly(const std::string& path);

// Translocated, or on a read-only volume; a volume whose flag cannot be read counts as
// writable (the launch guard and the alert).
bool isTranslocatedOrReadOnly(const std::string& bundlePath, const ReadOnlyProbe& probe = volumeIsReadOnly);
// The same, but a volume whose flag cannot be read counts as read-only: for the set-up
// that registers a root daemon from this location, which must not go ahead on a guess.
bool isTranslocatedReadOnlyOrUnknown(const std::string& bundlePath, const ReadOnlyProbe& probe = volumeIsReadOnly);

// What the guard works with; the defaults describe this process.
struct LocationGuard {
    std::optional<std::string> bundleIdentifier;  // of the main bundle
    std::optional<std::string> bundlePath;        // of the main bundle
    int32_t pid = 0;
    std::optional<int64_t> startMicroseconds;     // of this process
    ReadOnlyProbe probe = volumeIsReadOnly;
    std::function<void(std::chrono::milliseconds)> sleep;  // the wait between checks
    std::function<std::vector<RunningCopy>(const std::string& identifier)> copies;  // running copies

    static LocationGuard forThisProcess();

    // The copies that started before this one (or at the same microsecond with a lower pid).
    std::vector<RunningCopy> olderInstances() const;
    // Asks `copy` to quit, checks 20 times, 100 ms apart, and forces it when still alive.
    void terminateAndWait(const RunningCopy& copy) const;
    // False when this copy must not go on.
    bool replaceOlderCopies() const;
};

// Whether a process with these arguments is a running copy (not a developer mode).
bool argumentsSelectTheApplication(const std::vector<std::string>& arguments);

// The alert of a copy that runs translocated or from a read-only volume; answers its
// "Quit" button.
QAbstractButton* configureMoveAlert(QMessageBox& box);
// Shows the alert when the main bundle runs from such a place; "Quit" terminates the
// application. `runAlert` runs the box and answers whether "Quit" was chosen (tests).
void offerMoveToApplications(const LocationGuard& guard,
                             const std::function<bool(QMessageBox&)>& runAlert = {});

}  // namespace calvane
