// Sends one command line to a running virtual Mac's control socket (root only).
#pragma once

#include <optional>
#include <string>

namespace calvane::virtualmac {

// The server's answer ("ok" or "error: ..."), or nothing when it cannot be reached (its
// socket gets a second to appear) or does not answer within the SMC's request timeout.
std::optional<std::string> sendControl(const std::string& socketPath, const std::string& command);

}  // namespace calvane::virtualmac
