#include "Calvane/HeatMonitor/SMC.hpp"

#include <algorithm>
#include <cmath>

namespace calvane {

std::shared_ptr<SMC> SMC::open() {
    auto client = SMCUserClient::open();
    if (!client) return nullptr;
    return std::shared_ptr<SMC>(new SMC(std::move(client)));
}

SMC::~SMC() = default;

std::optional<SMCParameterBlock> SMC::call(const SMCParameterBlock& request) { return client_->call(request); }

std::optional<SMC::KeyInfo> SMC::keyInfo(uint32_t key) {
    if (const auto it = keyInfo_.find(key); it != keyInfo_.end()) return it->second;
    SMCParameterBlock request;
    request.key = key;
    request.command = SMCCommand::readKeyInfo;
    const auto reply = call(request);
    if (!reply) return std::nullopt;
    const KeyInfo info{reply->dataSize, reply->dataType};
    keyInfo_.emplace(key, info);
    return info;
}

std::optional<SMCValue> SMC::value(uint32_t of) {
    const auto info = keyInfo(of);
    if (!info) return std::nullopt;
    SMCParameterBlock request;
    request.key = of;
    request.dataSize = info->size;
    request.command = SMCCommand::read;
    const auto reply = call(request);
    if (!reply) return std::nullopt;
    const std::size_t count = std::min<std::size_t>(info->size, SMCParameterBlock::valueCapacity);
    return SMCValue{SMCDecoding::string(info->type),
                    std::vector<uint8_t>(reply->bytes.begin(), reply->bytes.begin() + static_cast<std::ptrdiff_t>(count))};
}

std::vector<uint32_t> SMC::allKeys() {
    int64_t count = 0;
    if (const auto keyCount = value(SMCDecoding::fourCharCode("#KEY"))) {
        // A count that is not a finite number in range is no keys.
        if (const auto n = keyCount->number(); n && std::isfinite(*n) && std::abs(*n) < 9.0e18)
            count = static_cast<int64_t>(std::trunc(*n));
    }
    // "#KEY" is the SMC's own word; the walk asks for no more keys than any real SMC has.
    return client_->keysAtIndices(count);
}

}  // namespace calvane
