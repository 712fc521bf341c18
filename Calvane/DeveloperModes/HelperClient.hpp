// One status query to the registered fan-control daemon over its privileged connection,
// waited for on the calling thread. Only a peer that meets the daemon's code-signing
// requirement can answer; anything else ends the query with an error.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "Platform/XPC/XPC.hpp"

namespace calvane::HelperClient {

// Long enough for the launcher to start the daemon and for the daemon's start-up release
// with the hardware's retries.
inline constexpr double queryLimit = 30;

struct Reply {
    std::optional<FanControlStatus> status;  // none: no reply, or one that is not a status
    std::optional<xpc::Error> error;
};

// Shared by the waiting caller and the connection's handlers, which run on its thread.
struct Box {
    std::mutex lock;
    Reply stored;
};

// The daemon's status, or the error that ended the query (a timeout after `limit` seconds
// is NSPOSIXErrorDomain ETIMEDOUT).
Reply status(double limit = queryLimit);

// The same over `connection` (not yet resumed), which is invalidated before returning.
Reply status(const std::shared_ptr<xpc::Connection>& connection, double limit = queryLimit);

}  // namespace calvane::HelperClient
