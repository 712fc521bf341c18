// One open connection to the AppleSMC user client and the exchange of one parameter block
// with it: the part that the application's SMC reader and the daemon's SMC connection
// share. What each caches is its own business.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/IOKit/SMCParameterBlock.hpp"

namespace calvane {

class SMCUserClient {
public:
    // Finds the first "AppleSMC" service and opens a connection of type 0 to it; nothing
    // when no service matches or the open fails.
    static std::unique_ptr<SMCUserClient> open();
    ~SMCUserClient();
    SMCUserClient(const SMCUserClient&) = delete;
    SMCUserClient& operator=(const SMCUserClient&) = delete;

    // The controller's answer to `request`, whatever its result byte says; nothing when
    // the call itself failed (no answer came; the next call connects afresh).
    std::optional<SMCParameterBlock> exchange(const SMCParameterBlock& request);

    // The answer when the call succeeded and the controller carried the request out
    // (result 0); nothing otherwise.
    std::optional<SMCParameterBlock> call(const SMCParameterBlock& request);

    // `call` for each request, in order, the requests sent together in groups of at most
    // iokit::maximumCallsAtOnce: one wait for the controller per group instead of one per
    // request. A group whose exchange failed answers nothing for any of its requests.
    std::vector<std::optional<SMCParameterBlock>> callAll(std::span<const SMCParameterBlock> requests);

    // The read replies of `keys`, in at most two exchanges: first the key information of the
    // keys whose size `sizeOf` does not know (each reply handed to `learn`, which should make
    // `sizeOf` know it), then the values of the keys whose size is known. Nothing for a key
    // whose information or value the controller did not give.
    std::vector<std::optional<SMCParameterBlock>> readAll(
        std::span<const uint32_t> keys, const std::function<std::optional<uint32_t>(uint32_t key)>& sizeOf,
        const std::function<void(uint32_t key, const SMCParameterBlock& info)>& learn);

    // The most keys a walk asks for, whatever the controller's key count claims.
    static constexpr int64_t maximumKeyCount = 20000;

    // The key codes at indices 0 to min(count, maximumKeyCount) - 1, in index order, leaving
    // out an index the controller answers with an error. The walk ends at the first index the
    // controller reports as past its last key, so a key count that claims more keys than
    // there are costs no more than the keys that exist. It also ends at the first exchange
    // that fails (no answer came: every later one would fail too, or find another SMC), and
    // then sets `*complete` to false; otherwise to true.
    std::vector<uint32_t> keysAtIndices(int64_t count, bool* complete = nullptr);

    // Changes each time the connection to the controller is made afresh (it may have
    // restarted since an earlier answer).
    uint64_t connectCount() const;

private:
    explicit SMCUserClient(uint32_t connection) : connection_(connection) {}
    uint32_t connection_;
};

}  // namespace calvane
