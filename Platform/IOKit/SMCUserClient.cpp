/*
 * Talks to the SMC over one IOKit connection and caches what it learns about keys. A value takes
 * two steps, key information and then the read, because the read request carries the size;
 * exchange and callAll carry the blocks for both. The cache belongs to the connection counted in
 * keyInfoConnection_, so it is checked against the current count before it is consulted, and read
 * and readAll run inside onOneConnection, which repeats them once if the connection changed
 * midway.
 */
#include "Platform/IOKit/SMCUserClient.hpp"

#include <algorithm>
#include <array>

#include "Platform/IOKit/IOKit.hpp"

namespace calvane {

std::unique_ptr<SMCUserClient> SMCUserClient::open(MissingKeys missingKeys) {
    using namespace iokit;
    const io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
    if (service == IO_OBJECT_NULL) return nullptr;
    io_connect_t connection = 0;
    const kern_return_t kr = IOServiceOpen(service, mach_task_self(), 0, &connection);
    // The service is needed only for the open, so it is released before the result is checked and
    // neither path leaks it.
    IOObjectRelease(service);
    if (kr != kIOReturnSuccess) return nullptr;
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<SMCUserClient>(new SMCUserClient(connection, missingKeys));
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
    // Folds two failures into one: no answer, and an answer with a non-zero result byte. Callers
    // that must tell them apart, such as keyInfo and keysAtIndices, use exchange instead.
    if (!reply || reply->result != SMCParameterBlock::success) return std::nullopt;
    return reply;
}

std::vector<std::optional<SMCParameterBlock>> SMCUserClient::callAll(std::span<const SMCParameterBlock> requests) {
    // Every slot starts empty, so a failed group or a refused request simply leaves its slots that
    // way and replies[i] always belongs to requests[i].
    std::vector<std::optional<SMCParameterBlock>> replies(requests.size());
    std::vector<uint8_t> inputs, outputs;
    for (std::size_t first = 0; first < requests.size(); first += iokit::maximumCallsAtOnce) {
        // The last group may be short: with a limit of 100, 250 requests would go as 100, 100 and
        // 50.
        const std::size_t count = std::min(requests.size() - first, iokit::maximumCallsAtOnce);
        inputs.resize(count * SMCParameterBlock::size);
        // Unlike resize, assign also clears the replies left by the previous group.
        outputs.assign(count * SMCParameterBlock::size, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const auto block = requests[first + i].encoded();
            std::copy(block.begin(), block.end(), inputs.begin() + static_cast<std::ptrdiff_t>(i * SMCParameterBlock::size));
        }
        // A failed group is skipped, and the groups after it are still tried.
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

std::span<const uint8_t> SMCUserClient::KeyValue::bytes() const {
    // The size is the controller's claim and may exceed what a block holds: 2 gives 2 bytes, 40
    // gives 32. The span points into this KeyValue and must not outlive it.
    return {reply.bytes.data(), std::min<std::size_t>(info.size, SMCParameterBlock::valueCapacity)};
}

// Both caches are dropped together, since a key's size and its absence are equally tied to the old
// connection.
void SMCUserClient::forgetIfReconnected() {
    const uint64_t connects = connectCount();
    if (connects == keyInfoConnection_) return;
    keyInfo_.clear();
    missing_.clear();
    keyInfoConnection_ = connects;
}

void SMCUserClient::learn(uint32_t key, const SMCParameterBlock& reply) {
    // The reply came over the connection as it is now, whichever one the cache held.
    forgetIfReconnected();
    if (reply.result == SMCParameterBlock::success)
        keyInfo_[key] = {reply.dataSize, reply.dataType, reply.attributes};
    else if (missingKeys_ == MissingKeys::rememberForConnection)
        missing_.insert(key);
}

std::optional<SMCUserClient::KeyInfo> SMCUserClient::keyInfo(uint32_t key) {
    forgetIfReconnected();
    if (const auto it = keyInfo_.find(key); it != keyInfo_.end()) return it->second;
    if (missing_.contains(key)) return std::nullopt;
    // No answer at all (the link broke) says nothing about the key: it is asked about again.
    const auto reply = exchange(SMCParameterBlock::keyInfoRequest(key));
    if (!reply) return std::nullopt;
    learn(key, *reply);
    if (reply->result != SMCParameterBlock::success) return std::nullopt;
    // The key is present here: learn does any clearing before it stores, and the result was a
    // success.
    return keyInfo_.at(key);
}

std::optional<SMCUserClient::KeyValue> SMCUserClient::read(uint32_t key) {
    // Both steps sit inside the lambda, so a repeat looks the size up again rather than reusing
    // one from the earlier connection.
    return onOneConnection([&]() -> std::optional<KeyValue> {
        const auto info = keyInfo(key);
        if (!info) return std::nullopt;
        const auto reply = call(SMCParameterBlock::readRequest(key, info->size));
        if (!reply) return std::nullopt;
        return KeyValue{*info, *reply};
    });
}

std::vector<std::optional<SMCUserClient::KeyValue>> SMCUserClient::readAll(std::span<const uint32_t> keys) {
    return onOneConnection([&] { return readAllOnOneConnection(keys); });
}

// Must run under onOneConnection, as readAll does: the connection can change between the two steps
// here, pairing old sizes with new values.
std::vector<std::optional<SMCUserClient::KeyValue>> SMCUserClient::readAllOnOneConnection(
    std::span<const uint32_t> keys) {
    // The key information not yet known, asked for together.
    forgetIfReconnected();
    std::vector<SMCParameterBlock> requests;
    std::vector<uint32_t> unknown;
    for (const uint32_t key : keys) {
        // The search of unknown drops repeats: for keys A, B, A the information is requested once
        // each for A and B, while the value is still read for all three positions.
        if (keyInfo_.contains(key) || missing_.contains(key) || std::ranges::find(unknown, key) != unknown.end())
            continue;
        unknown.push_back(key);
        requests.push_back(SMCParameterBlock::keyInfoRequest(key));
    }
    // With nothing unknown the request list is empty and callAll makes no exchange, leaving only
    // the one for the values.
    const auto infos = callAll(requests);
    for (std::size_t i = 0; i < unknown.size(); ++i)
        if (infos[i]) learn(unknown[i], *infos[i]);

    // Then the values of the keys whose information is known.
    requests.clear();
    // Maps each reply back to its key's position. If the second of three keys has no information,
    // asked is {0, 2} and replies[1] lands in result[2].
    std::vector<std::size_t> asked;
    std::vector<KeyInfo> askedWith;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto it = keyInfo_.find(keys[i]);
        if (it == keyInfo_.end()) continue;
        requests.push_back(SMCParameterBlock::readRequest(keys[i], it->second.size));
        asked.push_back(i);
        askedWith.push_back(it->second);
    }
    const auto replies = callAll(requests);
    std::vector<std::optional<KeyValue>> result(keys.size());
    for (std::size_t j = 0; j < asked.size(); ++j)
        if (replies[j]) result[asked[j]] = KeyValue{askedWith[j], *replies[j]};
    return result;
}

uint64_t SMCUserClient::connectCount() const { return iokit::IOConnectGetConnectCount(connection_); }

std::vector<uint32_t> SMCUserClient::keysAtIndices(int64_t count, bool* complete) {
    std::vector<uint32_t> keys;
    // A count of 25000 is cut to 20000; a zero or negative count skips the loop and yields no
    // keys, with complete true.
    const int64_t walked = std::min(count, maximumKeyCount);
    if (complete) *complete = true;
    for (int64_t i = 0; i < walked; ++i) {
        SMCParameterBlock request;
        request.command = SMCCommand::keyAtIndex;
        request.index = static_cast<uint32_t>(i);
        // Uses exchange, not call, because the result byte decides below whether the walk ends or
        // goes on.
        const auto reply = exchange(request);
        if (!reply) {
            if (complete) *complete = false;
            break;
        }
        if (reply->result == SMCParameterBlock::indexOutOfRange) break;
        // Other errors skip just this index, so a key's position in the returned list can be lower
        // than its index at the controller.
        if (reply->result == SMCParameterBlock::success) keys.push_back(reply->key);
    }
    return keys;
}

}  // namespace calvane
