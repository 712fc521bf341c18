#include "Platform/IOKit/IOKit.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Platform/Files/Fd.hpp"
#include "Platform/IOKit/SMCParameterBlock.hpp"
#include "Platform/IOKit/SMCSocket.hpp"

namespace calvane::iokit {
namespace {

constexpr std::string_view smcClassName = "AppleSMC";

// Shorter than any sampling interval, longer than the rest of one sample's calls: a
// silent SMC costs a sampler one timeout per sample, not one per key.
constexpr auto restAfterFailure = std::chrono::milliseconds(1000);

// One open user client: the socket path and, while connected, the stream to it.
struct Connection {
    std::string path;
    std::mutex mutex;  // one request at a time on the stream
    Fd stream;
    // How many times the stream has been connected, the first time included.
    std::atomic<uint64_t> connects{0};
    // After a request failed on the way (a timeout, a reset), calls fail at once until
    // this time instead of each waiting out a timeout of its own.
    std::chrono::steady_clock::time_point restUntil{};

    // Connects the stream afresh; false when nothing takes the connection before `deadline`.
    bool connect(SocketDeadline deadline) {
        stream = connectToSMC(path, deadline);
        if (!stream) return false;
        ++connects;
        return true;
    }
};

struct Service {
    std::string path;
};

// Handles of services and connections, process-wide.
struct Registry {
    std::mutex mutex;
    uint32_t nextHandle = 1;
    std::unordered_map<io_object_t, Service> services;
    std::unordered_map<io_connect_t, std::shared_ptr<Connection>> connections;

    io_object_t newHandle() {
        io_object_t h = nextHandle++;
        if (nextHandle == 0) nextHandle = 1;
        return h;
    }
};

// Never destroyed: other threads (a sampler closing its SMC connection, say) may still
// use it while the process exits.
Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

}  // namespace

task_port_t mach_task_self() { return 1; }

MatchingDictionary IOServiceMatching(std::string_view className) { return {std::string(className)}; }

io_service_t IOServiceGetMatchingService(mach_port_t, const MatchingDictionary& matching) {
    if (matching.className != smcClassName) return IO_OBJECT_NULL;
    std::string path = smcSocketPath();
    if (!connectToSMC(path)) return IO_OBJECT_NULL;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const io_object_t handle = r.newHandle();
    r.services.emplace(handle, Service{std::move(path)});
    return handle;
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t, uint32_t type, io_connect_t* connect) {
    if (!connect || type != 0) return kIOReturnBadArgument;
    auto& r = registry();
    std::string path;
    {
        std::lock_guard lock(r.mutex);
        const auto it = r.services.find(service);
        if (it == r.services.end()) return kIOReturnBadArgument;
        path = it->second.path;
    }
    auto connection = std::make_shared<Connection>();
    connection->path = std::move(path);
    if (!connection->connect(std::chrono::steady_clock::now() + smcRequestTimeout)) return kIOReturnNoDevice;
    std::lock_guard lock(r.mutex);
    const io_connect_t handle = r.newHandle();
    r.connections.emplace(handle, std::move(connection));
    *connect = handle;
    return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.connections.erase(connect) ? kIOReturnSuccess : kIOReturnBadArgument;
}

kern_return_t IOObjectRelease(io_object_t object) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.services.erase(object) ? kIOReturnSuccess : kIOReturnBadArgument;
}

namespace {

std::shared_ptr<Connection> openConnection(io_connect_t connection) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.connections.find(connection);
    return it == r.connections.end() ? nullptr : it->second;
}

// Sends `count` blocks and receives as many answers on the connection's stream.
kern_return_t exchangeBlocks(io_connect_t connection, const void* inputs, std::size_t count, void* outputs) {
    const std::shared_ptr<Connection> c = openConnection(connection);
    if (!c) return kIOReturnNotOpen;
    std::lock_guard lock(c->mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now < c->restUntil) return kIOReturnNotResponding;
    // One deadline for the whole request: connecting, sending and the full reply.
    const auto deadline = now + smcRequestTimeout;
    const std::size_t bytes = count * SMCParameterBlock::size;
    // A connection the SMC closed while it was idle (it stopped or restarted between two
    // samples) refuses the send; it is replaced at once instead of failing this call.
    const bool kept = bool(c->stream);
    bool sent = (kept || c->connect(deadline)) && sendAll(c->stream.get(), inputs, bytes, deadline);
    if (!sent && kept && (errno == EPIPE || errno == ECONNRESET))
        sent = c->connect(deadline) && sendAll(c->stream.get(), inputs, bytes, deadline);
    // Any failure leaves the stream's framing unknown (a late reply may still come), so
    // the connection is dropped; the calls of the next moments fail at once, and the
    // first call after the rest connects afresh.
    if (!sent || !receiveAll(c->stream.get(), outputs, bytes, deadline)) {
        c->stream.reset();
        c->restUntil = std::chrono::steady_clock::now() + restAfterFailure;
        return kIOReturnNotResponding;
    }
    return kIOReturnSuccess;
}

}  // namespace

kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector, const void* input,
                                        std::size_t inputSize, void* output, std::size_t* outputSize) {
    if (selector != SMCParameterBlock::selector) return kIOReturnUnsupported;
    if (!input || !output || !outputSize || inputSize != SMCParameterBlock::size ||
        *outputSize < SMCParameterBlock::size)
        return kIOReturnBadArgument;
    const kern_return_t kr = exchangeBlocks(connection, input, 1, output);
    if (kr == kIOReturnSuccess) *outputSize = SMCParameterBlock::size;
    return kr;
}

uint64_t IOConnectGetConnectCount(io_connect_t connection) {
    const std::shared_ptr<Connection> c = openConnection(connection);
    return c ? c->connects.load() : 0;
}

kern_return_t IOConnectCallStructMethods(io_connect_t connection, uint32_t selector, const void* inputs,
                                         std::size_t count, void* outputs) {
    if (selector != SMCParameterBlock::selector) return kIOReturnUnsupported;
    if (count == 0) return kIOReturnSuccess;
    if (!inputs || !outputs || count > maximumCallsAtOnce) return kIOReturnBadArgument;
    return exchangeBlocks(connection, inputs, count, outputs);
}

}  // namespace calvane::iokit
