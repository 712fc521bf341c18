// The IOKit calls that find and open the AppleSMC user client and send it structure
// requests. The service is the virtual Mac's SMC, reached over the Unix-domain socket at
// smcSocketPath(): when nothing listens there, no service matches. Each structure call is
// one 80-byte block each way, within one deadline for the whole request. The connection is
// kept across calls; one that the server closed while it was idle (it stopped or restarted)
// is replaced at the next call. A call that fails on the way (a timeout, a lost connection)
// drops the connection, the calls of the following second fail at once, and the first call
// after that connects afresh: a client carries on once the server is back, and a silent
// server costs it one timeout per second, not one per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace calvane::iokit {

using kern_return_t = int32_t;
using mach_port_t = uint32_t;
using task_port_t = uint32_t;
using io_object_t = uint32_t;
using io_service_t = io_object_t;
using io_connect_t = io_object_t;

inline constexpr kern_return_t kIOReturnSuccess = 0;
inline constexpr kern_return_t kIOReturnNoDevice = static_cast<kern_return_t>(0xe00002c0);
inline constexpr kern_return_t kIOReturnBadArgument = static_cast<kern_return_t>(0xe00002c2);
inline constexpr kern_return_t kIOReturnUnsupported = static_cast<kern_return_t>(0xe00002c7);
inline constexpr kern_return_t kIOReturnNotOpen = static_cast<kern_return_t>(0xe00002cd);
inline constexpr kern_return_t kIOReturnNotResponding = static_cast<kern_return_t>(0xe00002ed);

inline constexpr mach_port_t kIOMainPortDefault = 0;
inline constexpr io_object_t IO_OBJECT_NULL = 0;

// This process's task.
task_port_t mach_task_self();

// A matching dictionary that names one service class.
struct MatchingDictionary {
    std::string className;
};
MatchingDictionary IOServiceMatching(std::string_view className);

// The first service matching the dictionary, or IO_OBJECT_NULL. Only "AppleSMC" exists,
// and only while the virtual Mac listens on its socket.
io_service_t IOServiceGetMatchingService(mach_port_t mainPort, const MatchingDictionary& matching);

// Opens a user-client connection to `service` (type 0 only) into `*connect`.
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type, io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);
kern_return_t IOObjectRelease(io_object_t object);

// Selector 2 with an 80-byte input and an output of at least 80 bytes; `*outputSize` is
// set to 80 on success.
kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector, const void* input,
                                        std::size_t inputSize, void* output, std::size_t* outputSize);

// At most this many calls at once: their blocks (20 KiB) fit the socket's buffers whole.
inline constexpr std::size_t maximumCallsAtOnce = 256;

// `count` calls of selector 2 at once: `inputs` holds their 80-byte blocks back to back and
// `outputs` receives the 80-byte answers in the same order. The blocks on the socket are
// those of `count` single calls, all sent before the first answer is awaited, so the calls
// cost one wait for the server instead of one each. It succeeds or fails as a whole, within
// one deadline, as a single call does; more than maximumCallsAtOnce is a bad argument.
kern_return_t IOConnectCallStructMethods(io_connect_t connection, uint32_t selector, const void* inputs,
                                         std::size_t count, void* outputs);

// How many times the connection's stream to the SMC has been made: once at the open, and
// once more each time a call replaced a stream that had dropped. A change tells a client
// that the SMC may have restarted since, so what it learnt of it (the keys' information)
// may no longer hold. 0 for a connection that is not open.
uint64_t IOConnectGetConnectCount(io_connect_t connection);

}  // namespace calvane::iokit
