/*
 * Translates between key names with plain numbers on one side and the user client's key codes with
 * raw bytes on the other. A read turns the name into a code and decodes the bytes by the type
 * returned with them; a write looks the type up first and encodes by it. Failures come back as
 * empty values or false.
 */
#include "CalvaneHelper/SMCConnection.hpp"

#include <algorithm>
#include <cmath>

#include "CalvaneCore/SMCValue.hpp"

namespace calvane {

namespace {

std::optional<double> decoded(const std::optional<SMCUserClient::KeyValue>& read) {
    if (!read) return std::nullopt;
    return SMCDecoding::decode(SMCDecoding::string(read->info.type), read->bytes());
}

}  // namespace

std::shared_ptr<SMCConnection> SMCConnection::open() {
    auto client = SMCUserClient::open(SMCUserClient::MissingKeys::rememberForConnection);
    if (!client) return nullptr;
    return std::shared_ptr<SMCConnection>(new SMCConnection(std::move(client)));
}

std::optional<SMCParameterBlock> SMCConnection::call(const SMCParameterBlock& input) { return client_->call(input); }

std::optional<SMCConnection::KeyInfo> SMCConnection::keyInfo(std::string_view key) {
    const auto info = client_->keyInfo(SMCDecoding::fourCharCode(key));
    if (!info) return std::nullopt;
    return KeyInfo{info->size, SMCDecoding::string(info->type), info->attributes};
}

std::optional<double> SMCConnection::readValue(std::string_view key) {
    return decoded(client_->read(SMCDecoding::fourCharCode(key)));
}

std::vector<std::optional<double>> SMCConnection::readValues(std::span<const std::string> keys) {
    std::vector<uint32_t> codes;
    for (const auto& key : keys) codes.push_back(SMCDecoding::fourCharCode(key));
    const auto reads = client_->readAll(codes);
    std::vector<std::optional<double>> result;
    // A failed read still adds an empty entry, because callers match values to keys by position.
    for (const auto& read : reads) result.push_back(decoded(read));
    return result;
}

bool SMCConnection::write(std::string_view key, double value) {
    const uint32_t code = SMCDecoding::fourCharCode(key);
    // A write that a restarted controller took in the old one's encoding is made again.
    return client_->onOneConnection([&] {
        // Looked up inside the repeated function, so that a second attempt encodes with the new
        // controller's type and size instead of the old ones.
        const auto info = client_->keyInfo(code);
        if (!info) return false;
        const auto bytes = SMCEncoding::encode(value, SMCDecoding::string(info->type), info->size);
        if (!bytes) return false;
        SMCParameterBlock input;
        input.key = code;
        input.dataSize = info->size;
        input.command = SMCCommand::write;
        // Copies no more than the block's fixed byte array holds.
        std::copy_n(bytes->begin(), std::min(bytes->size(), input.bytes.size()), input.bytes.begin());
        return call(input).has_value();
    });
}

std::vector<std::string> SMCConnection::allKeys() {
    int64_t count = 0;
    // The cap is compared as a double before the cast, so a huge count can't overflow. A missing,
    // NaN or below-1 reading leaves 0, and no names are asked for.
    if (const auto n = readValue("#KEY"); n && *n >= 1)
        count = *n >= static_cast<double>(maximumKeyCount) ? maximumKeyCount : static_cast<int64_t>(std::trunc(*n));
    std::vector<std::string> keys;
    for (const uint32_t code : client_->keysAtIndices(count)) keys.push_back(SMCDecoding::string(code));
    return keys;
}

}  // namespace calvane
