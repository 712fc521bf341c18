// Test helpers: raw values of the common SMC types and an in-memory key source that counts
// the calls made to it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CalvaneCore/SMCValue.hpp"

namespace calvane::testing {

inline SMCValue fpe2(double rpm) { return {"fpe2", *SMCEncoding::encode(rpm, "fpe2", 2)}; }
inline SMCValue flt(double v) { return {"flt ", *SMCEncoding::encode(v, "flt ", 4)}; }
inline SMCValue ui8(double v) { return {"ui8 ", *SMCEncoding::encode(v, "ui8 ", 1)}; }

// Keys in insertion order; `set` replaces a value in place, `remove` drops a key.
class MemoryKeySource : public SMCKeySource {
public:
    MemoryKeySource() = default;
    MemoryKeySource(std::initializer_list<std::pair<std::string, SMCValue>> entries) {
        for (const auto& [name, value] : entries) set(name, value);
    }

    void set(const std::string& name, const SMCValue& value) {
        const uint32_t code = SMCDecoding::fourCharCode(name);
        if (!stored.contains(code)) order.push_back(code);
        stored[code] = value;
    }
    void remove(const std::string& name) {
        const uint32_t code = SMCDecoding::fourCharCode(name);
        stored.erase(code);
        std::erase(order, code);
    }

    std::optional<SMCValue> value(uint32_t of) override {
        ++valueCalls;
        asked.push_back(SMCDecoding::string(of));
        const auto it = stored.find(of);
        if (it == stored.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::optional<SMCValue>> values(std::span<const uint32_t> of) override {
        ++valuesCalls;
        return SMCKeySource::values(of);
    }
    std::vector<uint32_t> allKeys() override {
        ++allKeysCalls;
        if (!walkCutAfter || *walkCutAfter >= order.size()) return order;
        return {order.begin(), order.begin() + static_cast<std::ptrdiff_t>(*walkCutAfter)};
    }
    bool listedAllKeys() const override { return !walkCutAfter || *walkCutAfter >= order.size(); }

    // When set, a walk ends after this many keys as if the exchange for the next had failed.
    std::optional<std::size_t> walkCutAfter;
    int valueCalls = 0;
    int valuesCalls = 0;  // requests for several keys at once
    int allKeysCalls = 0;
    std::vector<std::string> asked;

private:
    std::vector<uint32_t> order;
    std::map<uint32_t, SMCValue> stored;
};

// Wraps another source and counts the calls that pass through it.
class CountingKeySource : public SMCKeySource {
public:
    explicit CountingKeySource(std::shared_ptr<SMCKeySource> inner) : inner(std::move(inner)) {}
    std::optional<SMCValue> value(uint32_t of) override {
        ++valueCalls;
        return inner->value(of);
    }
    std::vector<uint32_t> allKeys() override {
        ++allKeysCalls;
        return inner->allKeys();
    }
    int valueCalls = 0;
    int allKeysCalls = 0;

private:
    std::shared_ptr<SMCKeySource> inner;
};

}  // namespace calvane::testing
