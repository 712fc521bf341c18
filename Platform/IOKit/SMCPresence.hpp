// Whether the virtual Mac still listens on its SMC socket, asked at every sample and every
// refresh of the panel before its published files are trusted. One connection per socket
// is kept open across the questions: while it stands, the answer costs a poll and no new
// connection; when the virtual Mac has gone or restarted, the connection has hung up and
// the next question connects afresh.
#pragma once

#include <string>

namespace calvane {

// True while something listens at `socketPath`. Safe to ask from any thread.
bool smcListening(const std::string& socketPath);

}  // namespace calvane
