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

std::vector<std::optional<SMCParameterBlock>> SMCUserClient::readAll(
    std::span<const uint32_t> keys, const std::function<std::optional<uint32_t>(uint32_t)>& sizeOf,
    const std::function<void(uint32_t, const SMCParameterBlock&)>& learn) {
    // The key information not yet known, asked for together.
    std::vector<SMCParameterBlock> requests;
    std::vector<uint32_t> unknown;
    for (const uint32_t key : keys) {
        if (sizeOf(key) || std::ranges::find(unknown, key) != unknown.end()) continue;
        unknown.push_back(key);
        requests.push_back(SMCParameterBlock::keyInfoRequest(key));
    }
    const auto infos = callAll(requests);
    for (std::size_t i = 0; i < unknown.size(); ++i)
        if (infos[i]) learn(unknown[i], *infos[i]);

    // Then the values of the keys whose size is known.
    requests.clear();
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto size = sizeOf(keys[i]);
        if (!size) continue;
        requests.push_back(SMCParameterBlock::readRequest(keys[i], *size));
        asked.push_back(i);
    }
    const auto replies = callAll(requests);
    std::vector<std::optional<SMCParameterBlock>> result(keys.size());
    for (std::size_t j = 0; j < asked.size(); ++j) result[asked[j]] = replies[j];
    return result;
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
