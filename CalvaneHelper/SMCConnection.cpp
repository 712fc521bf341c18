#include "CalvaneHelper/SMCConnection.hpp"

#include <algorithm>
#include <cmath>

#include "CalvaneCore/SMCValue.hpp"

namespace calvane {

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
    SMCParameterBlock input;
    input.key = code;
    input.command = SMCCommand::readKeyInfo;
    const auto output = client_->exchange(input);
    // No answer at all (the link broke) says nothing about the key: ask again next time.
    if (!output) return std::nullopt;
    if (output->result != 0) {
        missing_.insert(code);
        return std::nullopt;
    }
    KeyInfo info{output->dataSize, SMCDecoding::string(output->dataType), output->attributes};
    infoCache_.emplace(code, info);
    return info;
}

std::optional<double> SMCConnection::readValue(std::string_view key) {
    const auto info = keyInfo(key);
    if (!info) return std::nullopt;
    SMCParameterBlock input;
    input.key = SMCDecoding::fourCharCode(key);
    input.dataSize = info->size;
    input.command = SMCCommand::read;
    const auto output = call(input);
    if (!output) return std::nullopt;
    const std::size_t count = std::min<std::size_t>(info->size, SMCParameterBlock::valueCapacity);
    return SMCDecoding::decode(info->type, std::span<const uint8_t>(output->bytes.data(), count));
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
