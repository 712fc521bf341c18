#include "Calvane/HeatMonitor/SMC.hpp"

#include <cmath>

namespace calvane {

std::shared_ptr<SMC> SMC::open() {
    auto client = SMCUserClient::open();
    if (!client) return nullptr;
    return std::shared_ptr<SMC>(new SMC(std::move(client)));
}

SMC::~SMC() = default;

namespace {

// The type and first min(size, 32) bytes of a read's reply.
SMCValue decoded(const SMCUserClient::KeyValue& read) {
    const auto bytes = read.bytes();
    return SMCValue{SMCDecoding::string(read.info.type), std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

}  // namespace

std::optional<SMCValue> SMC::value(uint32_t of) {
    const auto read = client_->read(of);
    if (!read) return std::nullopt;
    return decoded(*read);
}

std::vector<std::optional<SMCValue>> SMC::values(std::span<const uint32_t> of) {
    const auto reads = client_->readAll(of);
    std::vector<std::optional<SMCValue>> result(of.size());
    for (std::size_t i = 0; i < of.size(); ++i)
        if (reads[i]) result[i] = decoded(*reads[i]);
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
