#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "Platform/IOKit/IOKit.hpp"
#include "Platform/IOKit/SMCParameterBlock.hpp"
#include "Platform/IOKit/SMCSocket.hpp"
#include "Platform/IOKit/testing/FakeSMCServer.hpp"
#include "Platform/IOKit/testing/StallingSMCServer.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"

using namespace calvane;
using namespace calvane::iokit;

TEST(SMCParameterBlock, LayoutIsLittleEndianAtFixedOffsets) {
    SMCParameterBlock b;
    b.key = 0x464E756D;  // "FNum"
    b.dataSize = 0x01020304;
    b.dataType = 0x666C7420;  // "flt "
    b.attributes = 0xC0;
    b.result = 0x84;
    b.command = SMCCommand::keyAtIndex;
    b.index = 0x0A0B0C0D;
    b.bytes[0] = 0x11;
    b.bytes[31] = 0x22;

    const auto raw = b.encoded();
    std::array<uint8_t, 80> expected{};
    const uint8_t key[] = {0x6D, 0x75, 0x4E, 0x46};
    std::copy(std::begin(key), std::end(key), expected.begin());
    const uint8_t size[] = {0x04, 0x03, 0x02, 0x01};
    std::copy(std::begin(size), std::end(size), expected.begin() + 28);
    const uint8_t type[] = {0x20, 0x74, 0x6C, 0x66};
    std::copy(std::begin(type), std::end(type), expected.begin() + 32);
    expected[36] = 0xC0;
    expected[40] = 0x84;
    expected[42] = 8;
    const uint8_t index[] = {0x0D, 0x0C, 0x0B, 0x0A};
    std::copy(std::begin(index), std::end(index), expected.begin() + 44);
    expected[48] = 0x11;
    expected[79] = 0x22;
    EXPECT_EQ(raw, expected);
    EXPECT_EQ(SMCParameterBlock::decode(raw), b);

    // Reserved and padding bytes of a reply are not read.
    auto noisy = raw;
    for (std::size_t i : {4u, 27u, 37u, 39u, 41u, 43u}) noisy[i] = 0xEE;
    EXPECT_EQ(SMCParameterBlock::decode(noisy), b);
}

TEST(IOKit, NoSocketMeansNoService) {
    test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", "/tmp/calvane-no-such-dir/smc.sock");
    EXPECT_EQ(IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC")), IO_OBJECT_NULL);
    socket.unset();
    EXPECT_EQ(smcSocketPath(), defaultSMCSocketPath);
}

namespace {

kern_return_t call(io_connect_t c, const SMCParameterBlock& in, SMCParameterBlock& out) {
    const auto raw = in.encoded();
    std::array<uint8_t, 80> reply{};
    std::size_t size = reply.size();
    const kern_return_t kr = IOConnectCallStructMethod(c, 2, raw.data(), raw.size(), reply.data(), &size);
    out = SMCParameterBlock::decode(reply);
    return kr;
}

}  // namespace

TEST(IOKit, CallsTravelAsBlocksAndReconnectAfterTheServerReturns) {
    test::FakeSMCServer server([](const SMCParameterBlock& request) {
        SMCParameterBlock reply = request;
        reply.dataSize = request.key + 1;
        return std::optional(reply);
    });
    EXPECT_EQ(IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("IOPlatformExpertDevice")), IO_OBJECT_NULL);
    const io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
    ASSERT_NE(service, IO_OBJECT_NULL);
    io_connect_t connection = 0;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(service), kIOReturnSuccess);

    SMCParameterBlock in, out;
    in.key = 41;
    EXPECT_EQ(call(connection, in, out), kIOReturnSuccess);
    EXPECT_EQ(out.dataSize, 42u);

    // Wrong selector or sizes never reach the server.
    const auto raw = in.encoded();
    std::array<uint8_t, 80> reply{};
    std::size_t size = 80;
    EXPECT_EQ(IOConnectCallStructMethod(connection, 3, raw.data(), 80, reply.data(), &size), kIOReturnUnsupported);
    EXPECT_EQ(IOConnectCallStructMethod(connection, 2, raw.data(), 79, reply.data(), &size), kIOReturnBadArgument);
    size = 40;
    EXPECT_EQ(IOConnectCallStructMethod(connection, 2, raw.data(), 80, reply.data(), &size), kIOReturnBadArgument);
    EXPECT_EQ(server.requests().size(), 1u);

    server.stop();
    EXPECT_NE(call(connection, in, out), kIOReturnSuccess);
    EXPECT_NE(call(connection, in, out), kIOReturnSuccess);
    server.start();
    // Calls right after a failure fail at once; the first after a second's rest reconnects.
    EXPECT_EQ(call(connection, in, out), kIOReturnNotResponding);
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    in.key = 7;
    EXPECT_EQ(call(connection, in, out), kIOReturnSuccess);
    EXPECT_EQ(out.dataSize, 8u);

    EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
    EXPECT_EQ(call(connection, in, out), kIOReturnNotOpen);
}

// The SMC restarted between two samples: the kept connection has hung up, and the next
// call connects to the new one at once instead of failing.
TEST(IOKit, AConnectionClosedWhileIdleIsReplacedAtTheNextCall) {
    test::FakeSMCServer server([](const SMCParameterBlock& request) { return std::optional(request); });
    const io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
    ASSERT_NE(service, IO_OBJECT_NULL);
    io_connect_t connection = 0;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
    IOObjectRelease(service);
    SMCParameterBlock in, out;
    in.key = 5;
    ASSERT_EQ(call(connection, in, out), kIOReturnSuccess);
    server.stop();
    server.start();
    EXPECT_EQ(call(connection, in, out), kIOReturnSuccess);
    EXPECT_EQ(out.key, 5u);
    EXPECT_EQ(server.requests().size(), 2u);
    IOServiceClose(connection);
}

TEST(IOKit, ServerClosingMidRequestFailsTheCall) {
    test::FakeSMCServer server([](const SMCParameterBlock&) { return std::optional<SMCParameterBlock>(); });
    const io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
    io_connect_t connection = 0;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
    IOObjectRelease(service);
    SMCParameterBlock in, out;
    EXPECT_EQ(call(connection, in, out), kIOReturnNotResponding);
    IOServiceClose(connection);
}

namespace {

io_connect_t openSMC() {
    const io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
    io_connect_t connection = 0;
    if (IOServiceOpen(service, mach_task_self(), 0, &connection) != kIOReturnSuccess) connection = 0;
    IOObjectRelease(service);
    return connection;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(IOKit, ASlowServerGetsOneDeadlineForTheWholeRequest) {
    // A reply of 80 bytes at one byte per 100 ms: every single receive is quick, the
    // request as a whole is not. The call gives up at its deadline, with the reply unfinished.
    test::StallingSMCServer server(std::chrono::milliseconds(100));
    const io_connect_t connection = openSMC();
    ASSERT_NE(connection, 0u);
    SMCParameterBlock in, out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(connection, in, out), kIOReturnNotResponding);
    EXPECT_LT(server.sent(), SMCParameterBlock::size) << "the call waited for the whole reply";
    EXPECT_GE(secondsSince(start), std::chrono::duration<double>(smcRequestTimeout).count());
    IOServiceClose(connection);
}

TEST(IOKit, ASilentServerCostsOneTimeoutNotOnePerCall) {
    test::StallingSMCServer server(std::chrono::milliseconds(0));
    const io_connect_t connection = openSMC();
    ASSERT_NE(connection, 0u);
    SMCParameterBlock in, out;
    // After a call waited out the timeout, the calls of the next second fail at once; only a
    // call that a busy machine held back past that second may connect and wait again.
    constexpr auto rest = std::chrono::milliseconds(1000);
    const double timeout = std::chrono::duration<double>(smcRequestTimeout).count();
    const auto start = std::chrono::steady_clock::now();
    int waits = 0;
    std::optional<std::chrono::steady_clock::time_point> lastWaitEnded;
    for (int i = 0; i < 20; ++i) {
        const auto called = std::chrono::steady_clock::now();
        EXPECT_EQ(call(connection, in, out), kIOReturnNotResponding) << i;
        if (secondsSince(called) < timeout * 0.9) continue;
        ++waits;
        // (The rest runs from the failure, a moment before the call returned.)
        if (lastWaitEnded) {
            EXPECT_GE(called, *lastWaitEnded + rest - std::chrono::milliseconds(100)) << "call " << i << " waited during the rest";
        }
        lastWaitEnded = std::chrono::steady_clock::now();
    }
    EXPECT_GE(waits, 1);
    // One timeout of 2 s, not twenty (40 s): the bound leaves room for a loaded machine.
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_EQ(server.connections(), 1 + waits) << "the probe, then one connection per wait";
    IOServiceClose(connection);
}

// A server that answers only once it holds every block of a batch: the calls sent together
// must all be on their way before the first answer is awaited, and their answers come
// back in the calls' order.
TEST(IOKit, CallsSentTogetherShareOneWaitAndKeepTheirOrder) {
    constexpr std::size_t count = 21;
    char pattern[] = "/tmp/calvane-smcbatch-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string path = folder + "/smc.sock";
    const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", path);
    const Fd listening = test::listenForTests(path);
    ASSERT_TRUE(listening);
    std::thread server([listener = listening.get()] {
        for (;;) {
            const Fd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (!accepted) return;
            const int c = accepted.get();
            std::vector<uint8_t> blocks(count * SMCParameterBlock::size);
            // (The service lookup's probe closes without sending: the next one is the call.)
            const bool whole = receiveAll(c, blocks.data(), blocks.size());
            if (whole) {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::span<uint8_t, SMCParameterBlock::size> block(blocks.data() + i * SMCParameterBlock::size,
                                                                            SMCParameterBlock::size);
                    SMCParameterBlock reply = SMCParameterBlock::decode(block);
                    reply.dataSize = reply.key + 1;
                    const auto raw = reply.encoded();
                    std::copy(raw.begin(), raw.end(), block.begin());
                }
                sendAll(c, blocks.data(), blocks.size());
            }
            if (whole) return;
        }
    });

    const io_connect_t connection = openSMC();
    EXPECT_NE(connection, 0u);
    std::vector<uint8_t> inputs(count * SMCParameterBlock::size), outputs(inputs.size());
    for (std::size_t i = 0; i < count; ++i) {
        SMCParameterBlock in;
        in.key = static_cast<uint32_t>(100 + i);
        const auto raw = in.encoded();
        std::copy(raw.begin(), raw.end(), inputs.begin() + static_cast<std::ptrdiff_t>(i * SMCParameterBlock::size));
    }
    // Too many calls at once, or the wrong selector, never reach the server.
    EXPECT_EQ(IOConnectCallStructMethods(connection, 2, inputs.data(), maximumCallsAtOnce + 1, outputs.data()),
              kIOReturnBadArgument);
    EXPECT_EQ(IOConnectCallStructMethods(connection, 3, inputs.data(), count, outputs.data()), kIOReturnUnsupported);
    EXPECT_EQ(IOConnectCallStructMethods(connection, 2, inputs.data(), count, outputs.data()), kIOReturnSuccess);
    for (std::size_t i = 0; i < count; ++i) {
        const auto reply = SMCParameterBlock::decode(
            std::span<const uint8_t, SMCParameterBlock::size>(outputs.data() + i * SMCParameterBlock::size, SMCParameterBlock::size));
        EXPECT_EQ(reply.dataSize, 101 + i) << i;
    }

    IOServiceClose(connection);
    ::shutdown(listening.get(), SHUT_RDWR);
    server.join();
    std::filesystem::remove_all(folder);
}
