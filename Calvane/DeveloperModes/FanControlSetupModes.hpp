// `--fan-control-setup` and `--fan-control-remove`: register the fan-control daemon with the
// service launcher, or hand the fans back and unregister it, and report what the launcher
// then says. Who may register, approve or unregister is the launcher's rule; these modes
// never raise their privileges and only report its answer. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "Calvane/FanControl/FanControl.hpp"
#include "Platform/Dispatch/Dispatch.hpp"

namespace calvane {

struct FanControlModeContext {
    std::ostream* out = nullptr;
    std::function<ServiceStatus()> registration;   // a fresh read of the daemon's registration
    std::function<std::string()> smcSummary;        // the fan modes the SMC holds now
    std::shared_ptr<dispatch::Queue> mainQueue;     // for the bound on the status wait
    double statusLimit = 30;                        // seconds the removal waits for the status

    // The launcher, the system's SMC and `dispatch`'s main queue.
    static FanControlModeContext forThisProcess(dispatch::Dispatch& dispatch);
};

// A model that manages the daemon of the running bundle and reads no user defaults.
std::unique_ptr<FanControl> makeModeFanControl(dispatch::Dispatch& dispatch);

// Registers the daemon; 0 when it then waits for approval or is ready, else 1 (outside the
// bundle or on an Intel Mac with a line saying which).
int setUpFanControl(FanControl& model, const FanControlModeContext& context);

// Waits for the model's first status (at most `statusLimit`), so that fans the daemon holds
// are put back on automatic, then unregisters and reports. When the launcher reads the daemon
// as not registered there is nothing to remove: it says so and gets 0 at once. `done` gets 1
// outside the bundle (nothing printed), when the launcher reported an error, or when the
// daemon still reads as registered afterwards; else 0. The model must outlive the call of
// `done`.
void removeFanControl(FanControl& model, const FanControlModeContext& context, std::function<void(int)> done);

}  // namespace calvane
