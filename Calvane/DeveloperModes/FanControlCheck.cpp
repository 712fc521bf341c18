/*
 * Prints a line for each stage of the fan helper's installation, from the files on disk through
 * the registration to the running daemon. Later stages depend on earlier ones: the registration is
 * read only for a bundle with an identifier, and the daemon is asked only when that registration
 * is enabled. Each line is flushed at once, so the earlier findings are visible while the daemon's
 * answer is awaited.
 */
#include "Calvane/DeveloperModes/FanControlCheck.hpp"

#include <filesystem>
#include <iostream>

#include "Calvane/DeveloperModes/FanControlStatusText.hpp"
#include "Calvane/DeveloperModes/HelperClient.hpp"
#include "Calvane/DeveloperModes/SMCModes.hpp"
#include "CalvaneCore/FanControlProtocol.hpp"
#include "Platform/Bundles/Bundle.hpp"

namespace calvane {
namespace {

// The main bundle's folder; outside a bundle, the folder of the executable.
std::filesystem::path mainBundlePath(const std::optional<Bundle>& bundle) {
    if (bundle) return bundle->bundlePath();
    // With an error_code a failed read does not throw; the caller then gets an empty path.
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

}  // namespace

std::string registrationText(ServiceStatus status) {
    switch (status) {
        case ServiceStatus::notRegistered: return "not registered";
        case ServiceStatus::enabled: return "enabled";
        case ServiceStatus::requiresApproval: return "waiting for approval in Login Items";
        case ServiceStatus::notFound: return "not found";
    }
    // Reached only by a value that is none of the enumerators above.
    return "unknown";
}

std::string currentRegistrationText() {
    return registrationText(DaemonService(std::string(FanControlIdentity::plistName)).status());
}

int checkFanControl() {
    const auto bundle = Bundle::main();
    const auto app = mainBundlePath(bundle);
    std::cout << "App: " << app.string() << std::endl;
    // A failed lookup does not throw either and is reported as a missing plist.
    std::error_code error;
    const bool plist = std::filesystem::exists(
        app / "Contents/Library/LaunchDaemons" / std::string(FanControlIdentity::plistName), error);
    std::cout << "Helper plist: " << (plist ? "present" : "missing (run from build/Calvane.app)") << std::endl;
    const bool identified = bundle && bundle->bundleIdentifier();
    std::optional<ServiceStatus> status;
    if (identified) {
        status = DaemonService(std::string(FanControlIdentity::plistName)).status();
        std::cout << "Registration: " << registrationText(*status) << std::endl;
    }
    std::cout << "SMC fan modes (read by this process): " << SMCModes().summary() << std::endl;
    // An empty status never equals enabled, so a process without an identified bundle skips the
    // blocking query.
    if (status == ServiceStatus::enabled) {
        const auto reply = HelperClient::status();
        if (reply.status) {
            std::cout << "Helper: " << describeStatus(*reply.status) << std::endl;
        } else {
            std::cout << "Helper: no answer ("
                      << (reply.error ? reply.error->domain + " " + std::to_string(reply.error->code) : "?") << ")"
                      << std::endl;
        }
    }
    return 0;
}

}  // namespace calvane
