#include "Platform/IOKit/SMCUserClient.hpp"

#include <algorithm>
#include <array>

#include "Platform/IOKit/IOKit.hpp"

namespace calvane {

std::unique_ptr<SMCUserClient> SMCUserClient::open() {
    using namespace iokit;
    const io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
    if (service == IO_OBJECT_NULL) return nullptr;
    io_connect_t connection = 0;
    const kern_return_t kr = IOServiceOpen(service, mach_task_self(), 0, &connection);
    IOObjectRelease(service);
    if (kr != kIOReturnSuccess) return nullptr;
    return std::unique_ptr<SMCUserClient>(new SMCUserClient(connection));
}

SMCUserClient::~SMCUserClient() { iokit::IOServiceClose(connection_); }

std::optional<SMCParameterBlock> SMCUserClient::exchange(const SMCParameterBlock& request) {
    const auto input = request.encoded();
    std::array<uint8_t, SMCParameterBlock::size> output{};
    std::size_t outputSize = output.size();
    const auto kr = iokit::IOConnectCallStructMethod(connection_, SMCParameterBlock::selector, input.data(),
                                                     input.size(), output.data(), &outputSize);
    if (kr != iokit::kIOReturnSuccess) return std::nullopt;
    return SMCParameterBlock::decode(output);
}

std::optional<SMCParameterBlock> SMCUserClient::call(const SMCParameterBlock& request) {
    auto reply = exchange(request);
    if (!reply || reply->result != SMCParameterBlock::success) return std::nullopt;
    return reply;
}

std::vector<std::optional<SMCParameterBlock>> SMCUserClient::callAll(std::span<const SMCParameterBlock> requests) {
    std::vector<std::optional<SMCParameterBlock>> replies(requests.size());
    std::vector<uint8_t> inputs, outputs;
    for (std::size_t first = 0; first < requests.size(); first += iokit::maximumCallsAtOnce) {
        const std::size_t count = std::min(requests.size() - first, iokit::maximumCallsAtOnce);
        inputs.resize(count * SMCParameterBlock::size);
        outputs.assign(count * SMCParameterBlock::size, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const auto block = requests[first + i].encoded();
            std::copy(block.begin(), block.end(), inputs.begin() + static_cast<std::ptrdiff_t>(i * SMCParameterBlock::size));
        }
        if (iokit::IOConnectCallStructMethods(connection_, SMCParameterBlock::selector, inputs.data(), count,
                                              outputs.data()) != iokit::kIOReturnSuccess)
            continue;
        for (std::size_t i = 0; i < count; ++i) {
            const auto reply = SMCParameterBlock::decode(
                std::span<const uint8_t, SMCParameterBlock::size>(outputs.data() + i * SMCParameterBlock::size, SMCParameterBlock::size));
            if (reply.result == SMCParameterBlock::success) replies[first + i] = reply;
        }
    }
    return replies;
}

uint64_t SMCUserClient::connectCount() const { return iokit::IOConnectGetConnectCount(connection_); }

std::vector<uint32_t> SMCUserClient::keysAtIndices(int64_t count, bool* complete) {
    std::vector<uint32_t> keys;
    const int64_t walked = std::min(count, maximumKeyCount);
    if (complete) *complete = true;
    for (int64_t i = 0; i < walked; ++i) {
        SMCParameterBlock request;
        request.command = SMCCommand::keyAtIndex;
        request.index = static_cast<uint32_t>(i);
        const auto reply = exchange(request);
        if (!reply) {
            if (complete) *complete = false;
            break;
        }
        if (reply->result == SMCParameterBlock::indexOutOfRange) break;
        if (reply->result == SMCParameterBlock::success) keys.push_back(reply->key);
    }
    return keys;
}

}  // namespace calvane
