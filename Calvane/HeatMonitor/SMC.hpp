// The application's read-only connection to the System Management Controller through the
// AppleSMC user client: values of keys and the list of every key. It is a key source for the
// core's sensor reader. Used by one thread at a time.
// The user client keeps the key information for one connection: when the connection is made
// afresh (the SMC may have restarted, with other keys), it is forgotten, and a request that
// the new connection served with information of the old one is asked again. A key the SMC
// does not know is asked about again each time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "CalvaneCore/SMCValue.hpp"
#include "Platform/IOKit/SMCUserClient.hpp"

namespace calvane {

class SMC : public SMCKeySource {
public:
    // Opens the user client; nothing when the service is missing or cannot be opened.
    static std::shared_ptr<SMC> open();
    ~SMC() override;
    SMC(const SMC&) = delete;
    SMC& operator=(const SMC&) = delete;

    // The key's type and first min(size, 32) bytes; nothing for an unknown or unreadable key.
    std::optional<SMCValue> value(uint32_t of) override;
    // The same for several keys, in at most two exchanges with the SMC: the key information
    // not yet cached, then the values.
    std::vector<std::optional<SMCValue>> values(std::span<const uint32_t> of) override;
    // The key codes at indices 0 to the "#KEY" count (at most SMCUserClient::maximumKeyCount) less one,
    // leaving out indices the SMC answers with an error and ending where the SMC has no more
    // keys, or at the first exchange that fails.
    std::vector<uint32_t> allKeys() override;
    // False when the latest walk ended at a failed exchange.
    bool listedAllKeys() const override { return listedAllKeys_; }

private:
    explicit SMC(std::unique_ptr<SMCUserClient> client) : client_(std::move(client)) {}

    std::unique_ptr<SMCUserClient> client_;
    bool listedAllKeys_ = true;
};

}  // namespace calvane
