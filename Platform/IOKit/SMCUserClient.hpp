// One open connection to the AppleSMC user client, the exchange of parameter blocks with it
// and the keys' information it gave: the part that the application's SMC reader and the
// daemon's SMC connection share. The key information holds for one connection: when the
// connection is made afresh (the SMC may have restarted, with other keys) it is forgotten.
// Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "Platform/IOKit/SMCParameterBlock.hpp"

namespace calvane {

class SMCUserClient {
public:
    // What becomes of the controller's word that it does not know a key: asked again each
    // time, or believed while the connection lasts.
    enum class MissingKeys { askAgain, rememberForConnection };

    // Finds the first "AppleSMC" service and opens a connection of type 0 to it; nothing
    // when no service matches or the open fails.
    static std::unique_ptr<SMCUserClient> open(MissingKeys missingKeys = MissingKeys::askAgain);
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

    struct KeyInfo {
        uint32_t size = 0;
        uint32_t type = 0;  // four-character code
        uint8_t attributes = 0;
    };
    // A key's value as the controller gave it, with the information it was read with.
    struct KeyValue {
        KeyInfo info;
        SMCParameterBlock reply;
        // The first min(size, 32) bytes of the reply.
        std::span<const uint8_t> bytes() const;
    };

    // The key's size, type and attributes, asked for once per connection; nothing when the
    // controller did not give them (a key it said it does not know is not asked about again
    // on this connection when the client remembers missing keys).
    std::optional<KeyInfo> keyInfo(uint32_t key);
    // The key's value: its information, then a read of its size. Both asked again when the
    // connection was made afresh meanwhile (see onOneConnection), as for readAll.
    std::optional<KeyValue> read(uint32_t key);
    // The values of `keys`, in at most two exchanges: the key information not yet known,
    // then the values. Nothing for a key whose information or value the controller did not
    // give, or that it said it does not know (when remembered).
    std::vector<std::optional<KeyValue>> readAll(std::span<const uint32_t> keys);

    // `ask`'s answer, asked once more when the connection was made afresh while it ran: the
    // new controller may have been asked with the old one's key information.
    template <class Ask>
    auto onOneConnection(Ask ask) {
        const uint64_t connects = connectCount();
        auto answer = ask();
        if (connectCount() != connects) answer = ask();
        return answer;
    }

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
    SMCUserClient(uint32_t connection, MissingKeys missingKeys) : connection_(connection), missingKeys_(missingKeys) {}

    // Empties the key information when the connection was made afresh since it was gathered.
    void forgetIfReconnected();
    // Keeps what the reply to a key-information request says of `key`.
    void learn(uint32_t key, const SMCParameterBlock& reply);
    std::vector<std::optional<KeyValue>> readAllOnOneConnection(std::span<const uint32_t> keys);

    uint32_t connection_;
    MissingKeys missingKeys_;
    std::map<uint32_t, KeyInfo> keyInfo_;
    std::set<uint32_t> missing_;
    uint64_t keyInfoConnection_ = 0;  // the connect count the key information belongs to
};

}  // namespace calvane
