/*
 * Drives a FanControl model to register or remove the fan helper, and reports the outcome as
 * printed lines and a result code. Setting up finishes within the call and returns its code;
 * removal may have to wait for the model's status and hands its code to a callback. Both read the
 * registration again after acting, so the line printed is the launcher's answer at that point.
 */
#include "Calvane/DeveloperModes/FanControlSetupModes.hpp"

#include <iostream>

#include "Calvane/AppLocation/AppLocation.hpp"
#include "Calvane/DeveloperModes/FanControlCheck.hpp"
#include "Calvane/DeveloperModes/HelperClient.hpp"
#include "Calvane/DeveloperModes/SMCModes.hpp"

namespace calvane {

FanControlModeContext FanControlModeContext::forThisProcess(dispatch::Dispatch& dispatch) {
    FanControlModeContext context;
    context.out = &std::cout;
    // Makes a new DaemonService on each call, so a reading taken after a change is not an earlier
    // one kept.
    context.registration = [] { return DaemonService(std::string(FanControlIdentity::plistName)).status(); };
    context.smcSummary = [] { return SMCModes().summary(); };
    context.mainQueue = dispatch.mainQueue();
    context.statusLimit = HelperClient::queryLimit;
    return context;
}

std::unique_ptr<FanControl> makeModeFanControl(dispatch::Dispatch& dispatch) {
    auto services = FanControlServices::forThisProcess(dispatch, nullptr, true, nullptr);
    services.isTranslocatedOrReadOnly = [](const std::string& path) { return isTranslocatedReadOnlyOrUnknown(path); };
    return std::make_unique<FanControl>(std::move(services));
}

int setUpFanControl(FanControl& model, const FanControlModeContext& context) {
    std::ostream& out = *context.out;
    if (model.setup().value == FanControl::Setup::unavailable) {
        out << (model.isUnavailableOnIntelMac() ? "Fan control is not available on Intel Macs."
                                   : "Run this from the app bundle (build/Calvane.app/Contents/MacOS/Calvane).")
            << std::endl;
        return 1;
    }
    model.setUp();
    out << "Registration: " << registrationText(context.registration()) << std::endl;
    const auto& setup = model.setup();
    if (setup.value == FanControl::Setup::failed && !setup.failure.empty()) out << setup.failure << std::endl;
    if (setup.value == FanControl::Setup::needsApproval)
        out << "Allow Calvane under Allow in the Background in System Settings > General > Login Items & Extensions."
            << std::endl;
    // Approval is a step only the user can take in System Settings, so waiting for it counts as
    // success.
    return setup.value == FanControl::Setup::needsApproval || setup.value == FanControl::Setup::ready ? 0 : 1;
}

void removeFanControl(FanControl& model, const FanControlModeContext& context, std::function<void(int)> done) {
    if (model.setup().value == FanControl::Setup::unavailable) {
        done(1);
        return;
    }
    // Nothing registered is nothing left to remove: no daemon runs that could hold the fans.
    if (const ServiceStatus status = context.registration(); status == ServiceStatus::notRegistered) {
        std::ostream& out = *context.out;
        out << "Registration: " << registrationText(status) << std::endl;
        out << "The fan helper is not registered: there is nothing to remove." << std::endl;
        out << "SMC fan modes: " << context.smcSummary() << std::endl;
        done(0);
        return;
    }
    // The status a fresh model asks for tells whether the daemon holds the fans; removing
    // before it arrives would never send automatic. Whichever comes first, the reply or the
    // limit, starts the removal, once.
    const auto started = std::make_shared<bool>(false);
    // Runs after this function may have returned, so it copies the context and the callback and
    // refers only to the model. The flag is shared because the queue and the model each get their
    // own copy of this lambda; a plain captured bool would let both start a removal.
    auto remove = [&model, context, done, started] {
        if (*started) return;
        *started = true;
        model.removeHelper([&model, context, done](std::optional<ServiceManagementError> error) {
            std::ostream& out = *context.out;
            const ServiceStatus status = context.registration();
            out << "Registration: " << registrationText(status) << std::endl;
            if (model.message()) out << *model.message() << std::endl;
            out << "SMC fan modes: " << context.smcSummary() << std::endl;
            // A status of notFound counts as gone, just like notRegistered; a reported error still
            // gives 1 in either case.
            const bool stillRegistered = status == ServiceStatus::enabled || status == ServiceStatus::requiresApproval;
            done(error || stillRegistered ? 1 : 0);
        });
    };
    // The limit is set before the status is requested, so a daemon that does not answer cannot
    // hold up the removal for good. With a limit of 30 s and a reply after 2 s, the removal starts
    // at 2 s, and the call at 30 s returns at the flag without touching the model, which may be
    // gone by then.
    context.mainQueue->asyncAfter(context.statusLimit, remove);
    model.refreshSetup(remove);
}

}  // namespace calvane
