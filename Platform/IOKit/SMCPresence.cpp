#include "Platform/IOKit/SMCPresence.hpp"

#include <map>
#include <mutex>

#include <unistd.h>

#include "Platform/IOKit/SMCSocket.hpp"

namespace calvane {
namespace {

// The kept connections by socket path, shared by the threads that ask (the sampler's for the
// GPU figures, the main thread for the thermal state).
struct Presence {
    std::mutex mutex;
    std::map<std::string, int> connections;
};

// Never destroyed: a queue that outlives main may still ask while the process exits.
Presence& presence() {
    static Presence* const p = new Presence;
    return *p;
}

}  // namespace

bool smcListening(const std::string& socketPath) {
    auto& p = presence();
    std::lock_guard lock(p.mutex);
    auto [it, added] = p.connections.try_emplace(socketPath, -1);
    int& fd = it->second;
    if (fd >= 0 && peerHungUp(fd)) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) fd = connectUnixSocket(socketPath);
    return fd >= 0;
}

}  // namespace calvane
