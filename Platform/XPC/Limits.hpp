// The bounds every connection and listener keeps, so no peer can hold memory, threads or the
// serving side's queue. Tests lower them to reach them quickly.
#pragma once

#include <cstddef>

namespace calvane::xpc {

struct Limits {
    // A frame begun but not finished by then closes the connection.
    double partialFrameSeconds = 5;
    // Open connections a listener serves at once, and of those one user's (its fair share);
    // more are turned away at accept.
    std::size_t connectionsPerListener = 64;
    std::size_t connectionsPerUser = 8;
    // Calls a serving connection holds without a reply; more are answered with an error.
    std::size_t callsInFlight = 32;
    // Bytes waiting to be sent to a peer that does not read; past this the connection closes.
    std::size_t pendingOutput = 1024 * 1024;
    // Bytes of peers' programs one user may have hashed at once (two of the largest programs a
    // peer may run), filled again at the rate below (about 1 % of a core's hashing); a check past
    // what is left is refused before hashing.
    std::size_t hashedBytesPerUser = 512 * 1024 * 1024;
    double hashedBytesPerSecond = 8 * 1024 * 1024;
};

// The process's limits; change them only before connections exist (tests).
Limits& limits();

}  // namespace calvane::xpc
