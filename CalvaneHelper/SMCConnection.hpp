// The daemon's link to the System Management Controller: one open AppleSMC user client
// through which every read, write, key-information request and key enumeration passes.
// Key information is cached for the connection's life, and a key the controller says it does
// not know is not asked about again; both are forgotten when the user client connects afresh
// (the controller may have restarted, with other keys), and a read or write that the new
// controller served with the old one's information is made again. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/IOKit/SMCUserClient.hpp"

namespace calvane {

class SMCConnection {
public:
    struct KeyInfo {
        uint32_t size = 0;
        std::string type;  // four characters, trailing blanks included
        uint8_t attributes = 0;
        friend bool operator==(const KeyInfo&, const KeyInfo&) = default;
    };

    // The most keys an enumeration asks for, whatever "#KEY" claims.
    static constexpr int64_t maximumKeyCount = SMCUserClient::maximumKeyCount;

    // Nothing when the SMC cannot be opened.
    static std::shared_ptr<SMCConnection> open();

    // One request; the output when the call succeeded and its result is 0.
    std::optional<SMCParameterBlock> call(const SMCParameterBlock& input);

    std::optional<KeyInfo> keyInfo(std::string_view key);
    std::optional<double> readValue(std::string_view key);
    // The values of several keys, asked together: at most one request for the key
    // information not yet known and one for the values.
    std::vector<std::optional<double>> readValues(std::span<const std::string> keys);
    // Whether the controller accepted the write; false without a call when the value
    // cannot be encoded for the key.
    bool write(std::string_view key, double value);
    // The names the controller enumerates, in index order (at most maximumKeyCount).
    std::vector<std::string> allKeys();

private:
    explicit SMCConnection(std::unique_ptr<SMCUserClient> client) : client_(std::move(client)) {}

    std::unique_ptr<SMCUserClient> client_;
};

}  // namespace calvane
