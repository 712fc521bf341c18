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

namespace {

SMC::KeyInfo keyInfoOf(const SMCParameterBlock& reply) { return {reply.dataSize, reply.dataType}; }

// The type and first min(size, 32) bytes of a read's reply.
SMCValue decoded(const SMC::KeyInfo& info, const SMCParameterBlock& reply) {
    const std::size_t count = std::min<std::size_t>(info.size, SMCParameterBlock::valueCapacity);
    return SMCValue{SMCDecoding::string(info.type),
                    std::vector<uint8_t>(reply.bytes.begin(), reply.bytes.begin() + static_cast<std::ptrdiff_t>(count))};
}

}  // namespace

bool SMC::forgetIfReconnected() {
    const uint64_t connects = client_->connectCount();
    if (connects == keyInfoConnection_) return false;
    keyInfo_.clear();
    keyInfoConnection_ = connects;
    return true;
}

template <class Ask>
auto SMC::onOneConnection(Ask ask) {
    forgetIfReconnected();
    auto answer = ask();
    if (forgetIfReconnected()) answer = ask();
    return answer;
}

std::optional<SMC::KeyInfo> SMC::keyInfo(uint32_t key) {
    forgetIfReconnected();
    if (const auto it = keyInfo_.find(key); it != keyInfo_.end()) return it->second;
    const auto reply = call(SMCParameterBlock::keyInfoRequest(key));
    if (!reply) return std::nullopt;
    return keyInfo_.emplace(key, keyInfoOf(*reply)).first->second;
}

std::optional<SMCValue> SMC::value(uint32_t of) {
    return onOneConnection([&]() -> std::optional<SMCValue> {
        const auto info = keyInfo(of);
        if (!info) return std::nullopt;
        const auto reply = call(SMCParameterBlock::readRequest(of, info->size));
        if (!reply) return std::nullopt;
        return decoded(*info, *reply);
    });
}

std::vector<std::optional<SMCValue>> SMC::values(std::span<const uint32_t> of) {
    return onOneConnection([&] { return valuesOnOneConnection(of); });
}

std::vector<std::optional<SMCValue>> SMC::valuesOnOneConnection(std::span<const uint32_t> of) {
    const auto replies = client_->readAll(
        of,
        [this](uint32_t key) -> std::optional<uint32_t> {
            const auto it = keyInfo_.find(key);
            if (it == keyInfo_.end()) return std::nullopt;
            return it->second.size;
        },
        [this](uint32_t key, const SMCParameterBlock& info) { keyInfo_.emplace(key, keyInfoOf(info)); });
    std::vector<std::optional<SMCValue>> result(of.size());
    for (std::size_t i = 0; i < of.size(); ++i)
        if (replies[i]) result[i] = decoded(keyInfo_.at(of[i]), *replies[i]);
    return result;
}

std::vector<uint32_t> SMC::allKeys() {
    int64_t count = 0;
    const uint32_t keyCountKey = SMCDecoding::fourCharCode("#KEY");
    if (const auto keyCount = value(keyCountKey)) {
        // A count that is not a finite number in range is no keys.
        if (const auto n = keyCount->number(); n && std::isfinite(*n) && std::abs(*n) < 9.0e18)
            count = static_cast<int64_t>(std::trunc(*n));
    } else if (!client_->exchange(SMCParameterBlock::keyInfoRequest(keyCountKey))) {
        // No answer at all, rather than an SMC without the key: the list is not known.
        listedAllKeys_ = false;
        return {};
    }
    // "#KEY" is the SMC's own word; the walk asks for no more keys than any real SMC has.
    return client_->keysAtIndices(count, &listedAllKeys_);
}

}  // namespace calvane
