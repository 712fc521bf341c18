// `--check-fan-control`: the bundle, the daemon's property list, its registration, the fan
// modes the SMC holds and the daemon's own status, one line each as soon as it is known.
#pragma once

#include <string>

#include "Platform/ServiceManagement/DaemonService.hpp"

namespace calvane {

// "not registered", "enabled", "waiting for approval in Login Items", "not found".
std::string registrationText(ServiceStatus status);

// The service launcher's status of this bundle's daemon, as a registration text.
std::string currentRegistrationText();

// Prints the check's lines to standard output; always 0. Blocks while the daemon is asked
// for its status (at most HelperClient::queryLimit).
int checkFanControl();

}  // namespace calvane
