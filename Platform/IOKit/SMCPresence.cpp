#include "Platform/IOKit/SMCPresence.hpp"

#include <map>
#include <mutex>

#include "Platform/Files/Fd.hpp"
#include "Platform/IOKit/SMCSocket.hpp"

namespace calvane {
namespace {

// The kept connections by socket path, shared by the threads that ask (the sampler's for the
// GPU figures, the main thread for the thermal state).
struct Presence {
    std::mutex mutex;
    std::map<std::string, Fd> connections;
};

// Never destroyed: a queue that outlives main may still ask while the process exits.
Presence& presence() {
    static Presence* const p = new Presence;
    return *p;
}

}  // namespace

bool smcListening(const std::string& socketPath) {
    auto& p = presence();
    {
        std::lock_guard lock(p.mutex);
        Fd& kept = p.connections[socketPath];
        if (kept && !peerHungUp(kept.get())) return true;
        kept.reset();
    }
    // Connecting may wait (for as long as a request may take) while the listener's queue is
    // full: it is done without the lock, so a question about the same or another socket from
    // another thread is not held up behind it.
    Fd connection = connectToSMC(socketPath);
    if (!connection) return false;
    std::lock_guard lock(p.mutex);
    Fd& kept = p.connections[socketPath];
    // Another thread may have connected meanwhile; one kept connection is enough.
    if (!kept) kept = std::move(connection);
    return true;
}

}  // namespace calvane
