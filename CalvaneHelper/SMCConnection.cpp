#include "CalvaneHelper/SMCConnection.hpp"

#include <algorithm>
#include <cmath>

#include "CalvaneCore/SMCValue.hpp"

namespace calvane {

namespace {

SMCConnection::KeyInfo infoOf(const SMCParameterBlock& reply) {
    return {reply.dataSize, SMCDecoding::string(reply.dataType), reply.attributes};
}

std::optional<double> decoded(const SMCConnection::KeyInfo& info, const SMCParameterBlock& reply) {
    const std::size_t count = std::min<std::size_t>(info.size, SMCParameterBlock::valueCapacity);
    return SMCDecoding::decode(info.type, std::span<const uint8_t>(reply.bytes.data(), count));
}

}  // namespace

std::shared_ptr<SMCConnection> SMCConnection::open() {
    auto client = SMCUserClient::open();
    if (!client) return nullptr;
    return std::shared_ptr<SMCConnection>(new SMCConnection(std::move(client)));
}

std::optional<SMCParameterBlock> SMCConnection::call(const SMCParameterBlock& input) { return client_->call(input); }

std::optional<SMCConnection::KeyInfo> SMCConnection::keyInfo(std::string_view key) {
    const uint32_t code = SMCDecoding::fourCharCode(key);
    if (const auto it = infoCache_.find(code); it != infoCache_.end()) return it->second;
    if (missing_.contains(code)) return std::nullopt;
    const auto output = client_->exchange(SMCParameterBlock::keyInfoRequest(code));
    // No answer at all (the link broke) says nothing about the key: ask again next time.
    if (!output) return std::nullopt;
    if (output->result != 0) {
        missing_.insert(code);
        return std::nullopt;
    }
    const KeyInfo info = infoOf(*output);
    infoCache_.emplace(code, info);
    return info;
}

std::optional<double> SMCConnection::readValue(std::string_view key) {
    const auto info = keyInfo(key);
    if (!info) return std::nullopt;
    const auto output = call(SMCParameterBlock::readRequest(SMCDecoding::fourCharCode(key), info->size));
    if (!output) return std::nullopt;
    return decoded(*info, *output);
}

std::vector<std::optional<double>> SMCConnection::readValues(std::span<const std::string> keys) {
    // A key the controller said it does not know is not asked about again.
    std::vector<uint32_t> asked;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const uint32_t code = SMCDecoding::fourCharCode(keys[i]);
        if (missing_.contains(code)) continue;
        asked.push_back(code);
        at.push_back(i);
    }
    const auto replies = client_->readAll(
        asked,
        [this](uint32_t code) -> std::optional<uint32_t> {
            const auto it = infoCache_.find(code);
            if (it == infoCache_.end()) return std::nullopt;
            return it->second.size;
        },
        [this](uint32_t code, const SMCParameterBlock& info) { infoCache_.emplace(code, infoOf(info)); });
    std::vector<std::optional<double>> result(keys.size());
    for (std::size_t j = 0; j < asked.size(); ++j)
        if (replies[j]) result[at[j]] = decoded(infoCache_.at(asked[j]), *replies[j]);
    return result;
}

bool SMCConnection::write(std::string_view key, double value) {
    const auto info = keyInfo(key);
    if (!info) return false;
    const auto bytes = SMCEncoding::encode(value, info->type, info->size);
    if (!bytes) return false;
    SMCParameterBlock input;
    input.key = SMCDecoding::fourCharCode(key);
    input.dataSize = info->size;
    input.command = SMCCommand::write;
    std::copy_n(bytes->begin(), std::min(bytes->size(), input.bytes.size()), input.bytes.begin());
    return call(input).has_value();
}

std::vector<std::string> SMCConnection::allKeys() {
    int64_t count = 0;
    if (const auto n = readValue("#KEY"); n && *n >= 1)
        count = *n >= static_cast<double>(maximumKeyCount) ? maximumKeyCount : static_cast<int64_t>(std::trunc(*n));
    std::vector<std::string> keys;
    for (const uint32_t code : client_->keysAtIndices(count)) keys.push_back(SMCDecoding::string(code));
    return keys;
}

}  // namespace calvane
