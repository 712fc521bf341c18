// The daemon's entry pieces that tests reach without starting a daemon: the option table,
// the usage line, the control queue, the own executable path, the stop signals and the
// stop handler's release, and the one way the process ends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CalvaneHelper/FanControlService.hpp"
#include "Platform/Dispatch/Dispatch.hpp"

namespace calvane::helper {

enum class Action { probe, selfTest, usage, serve };

// "--probe" wins over "--self-test"; an argument counts only when it equals the option
// (the program's own path included). Without either: usage when not root, else serve.
Action chooseAction(const std::vector<std::string>& arguments, bool isRoot);

inline constexpr std::string_view usageLine =
    "CalvaneHelper runs as a LaunchDaemon that Calvane registers. Try --probe or --self-test.\n";

inline constexpr std::string_view controlQueueLabel = "app.calvane.helper.control";

std::shared_ptr<dispatch::Queue> makeControlQueue(dispatch::Dispatch& dispatch);

// The running program's path as the kernel names it, its bytes kept as they are (a name
// that is not valid UTF-8 still names the file); none when it cannot be read.
std::optional<std::string> executablePath();

// Whether a file exists at `path` (none: the path is unknown, so yes).
bool fileExists(const std::optional<std::string>& path);

// SIGTERM, SIGINT and SIGHUP delivered as `handler` on `queue`, no longer ending the process.
std::vector<std::shared_ptr<dispatch::SignalSource>> installStopSignals(dispatch::Dispatch& dispatch,
                                                                        std::shared_ptr<dispatch::Queue> queue,
                                                                        dispatch::Work handler);

// The stop handler's work on the control queue: the stopping event, then the final release
// loop. The exit status: 0 with the fans back on automatic, else 1.
int stopStatus(FanControlService& service);

// Why the daemon could accept no connection: none when the service launcher started it with
// its listening socket; otherwise the reason (a daemon started by hand has none).
std::optional<std::string> launcherSocketProblem();

// Ends the process at once with `status`, after flushing what the standard streams hold;
// static destructors do not run under the daemon's live threads.
[[noreturn]] void exitNow(int status);

}  // namespace calvane::helper
