// A scripted SMC for the daemon's SMC tests: a table of keys (listed in insertion order)
// served through FakeSMCServer, with writes stored back, keys whose writes are refused,
// a count of requests per command and key and of exchanges, a switch that drops connections,
// and a restart.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CalvaneCore/SMCKeys.hpp"
#include "CalvaneCore/SMCValue.hpp"
#include "Platform/IOKit/testing/FakeSMCServer.hpp"

namespace calvane::test {

class KeyTableSMC {
public:
    struct Key {
        std::string type;
        uint32_t size = 0;
        uint8_t attributes = SMCKeyAttributes::readable;
        std::vector<uint8_t> bytes;
        bool readable = true;  // false: key information exists but reads fail
    };

    KeyTableSMC() : server_([this](const SMCParameterBlock& r) { return answer(r); }) {}

    // Adds or replaces a key holding `value` (encoded for its type).
    void set(const std::string& name, double value, const std::string& type = "flt ", bool writable = true) {
        std::lock_guard lock(mutex_);
        const uint32_t size = type == "flt " || type == "ui32" ? 4 : type == "ui16" ? 2 : 1;
        Key key{type, size, static_cast<uint8_t>(SMCKeyAttributes::readable | (writable ? SMCKeyAttributes::writable : 0)),
                *SMCEncoding::encode(value, type, size)};
        if (!keys_.contains(name)) order_.push_back(name);
        keys_[name] = key;
    }
    void setKey(const std::string& name, Key key) {
        std::lock_guard lock(mutex_);
        if (!keys_.contains(name)) order_.push_back(name);
        keys_[name] = std::move(key);
    }
    std::optional<double> value(const std::string& name) const {
        std::lock_guard lock(mutex_);
        const auto it = keys_.find(name);
        if (it == keys_.end()) return std::nullopt;
        return SMCDecoding::decode(it->second.type, it->second.bytes);
    }
    void refuseWrites(const std::string& name, bool refuse = true) {
        std::lock_guard lock(mutex_);
        if (refuse) refused_.insert(name);
        else refused_.erase(name);
    }
    void failIndex(uint32_t index) {
        std::lock_guard lock(mutex_);
        failingIndexes_.insert(index);
    }
    // How many requests of `command` named `key` came in.
    int count(uint8_t command, const std::string& key) const {
        int n = 0;
        for (const auto& r : server_.requests())
            n += r.command == command && r.key == SMCDecoding::fourCharCode(key);
        return n;
    }
    int total() const { return static_cast<int>(server_.requests().size()); }
    // How many times a client sent requests and awaited their answers.
    int exchanges() const { return server_.exchanges(); }
    std::vector<std::string> writes() const {
        std::vector<std::string> names;
        for (const auto& r : server_.requests())
            if (r.command == SMCCommand::write) names.push_back(SMCDecoding::string(r.key));
        return names;
    }
    void clearRequests() { server_.clear(); }
    // A controller that restarts: stop closes its connections, start listens again.
    void stop() { server_.stop(); }
    void start() { server_.start(); }
    // While on, every request is left unanswered and its connection closed.
    std::atomic<bool> dropping{false};
    // Extra keys that enumeration lists (for key counts above the table's size).
    std::atomic<uint32_t> listedCount{0};

private:
    std::optional<SMCParameterBlock> answer(const SMCParameterBlock& request) {
        if (dropping) return std::nullopt;
        std::lock_guard lock(mutex_);
        SMCParameterBlock reply;
        reply.result = 0x84;
        const auto name = SMCDecoding::string(request.key);
        const auto it = keys_.find(name);
        switch (request.command) {
        case SMCCommand::readKeyInfo:
            if (it == keys_.end()) break;
            reply.result = 0;
            reply.dataSize = it->second.size;
            reply.dataType = SMCDecoding::fourCharCode(it->second.type);
            reply.attributes = it->second.attributes;
            break;
        case SMCCommand::read:
            if (it == keys_.end() || !it->second.readable || request.dataSize != it->second.size) break;
            reply.result = 0;
            std::copy_n(it->second.bytes.begin(), std::min<std::size_t>(32, it->second.bytes.size()), reply.bytes.begin());
            break;
        case SMCCommand::write:
            if (it == keys_.end() || refused_.contains(name) || request.dataSize != it->second.size) break;
            reply.result = 0;
            it->second.bytes.assign(request.bytes.begin(), request.bytes.begin() + std::min<uint32_t>(32, it->second.size));
            break;
        case SMCCommand::keyAtIndex:
            if (failingIndexes_.contains(request.index)) break;
            if (request.index < order_.size()) {
                reply.result = 0;
                reply.key = SMCDecoding::fourCharCode(order_[request.index]);
            } else if (request.index < listedCount) {
                reply.result = 0;
                reply.key = SMCDecoding::fourCharCode("Zzzz");
            } else {
                reply.result = SMCParameterBlock::indexOutOfRange;
            }
            break;
        }
        return reply;
    }

    mutable std::mutex mutex_;
    std::map<std::string, Key> keys_;
    std::vector<std::string> order_;
    std::set<std::string> refused_;
    std::set<uint32_t> failingIndexes_;
    FakeSMCServer server_;
};

// Adds fan `index` with its four keys and a mode key named by `modeSuffix` ("md" or "Md").
inline void addFan(KeyTableSMC& smc, int index, double minimum, double maximum, double actual,
                   const std::string& modeSuffix = "Md") {
    const std::string f = "F" + std::to_string(index);
    smc.set(f + "Tg", 0);
    smc.set(f + "Mn", minimum);
    smc.set(f + "Mx", maximum);
    smc.set(f + "Ac", actual, "flt ", false);
    smc.set(f + modeSuffix, 0, "ui8 ");
}

}  // namespace calvane::test
