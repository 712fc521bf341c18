/*
 * Turns the virtual Mac's energy figures into JSON text and back, and reads them from the file
 * beside its socket. Reads go through readEnergyPath, which loads the text under a size cap and
 * hands it to decodeEnergyText, where one process-wide entry remembers the last text and its
 * result. The channel provider stops there, while virtualMacEnergy also wants the socket to accept
 * a connection. An unreadable or malformed file ends as nullopt, which the provider turns into an
 * empty channel list.
 */
#include "Platform/IOReport/VirtualMacEnergy.hpp"

#include <mutex>
#include <utility>

#include "CalvaneCore/JSON.hpp"
#include "Platform/Files/SmallFiles.hpp"
#include "Platform/IOKit/SMCSocket.hpp"

namespace calvane::json {

// Both specializations have to stand before the functions below that code vectors of these types,
// since a specialization must be declared before its first implicit use.
template <>
struct Coder<ioreport::Channel> {
    static ioreport::Channel decode(const Value& v) {
        requireObject(v);
        // A missing range becomes 0, and encode leaves out a range of 0, so a channel without one
        // survives the round trip unchanged.
        return {required<std::string>(v, "group"), required<std::string>(v, "name"), required<std::string>(v, "unit"),
                required<uint64_t>(v, "value"), optional<uint64_t>(v, "range").value_or(0)};
    }
    static Value encode(const ioreport::Channel& c) {
        Value v = Value::object();
        put(v, "group", c.group);
        put(v, "name", c.name);
        put(v, "unit", c.unitLabel);
        put(v, "value", c.value);
        if (c.range != 0) put(v, "range", c.range);
        return v;
    }
};

template <>
struct Coder<ioreport::AcceleratorFigures> {
    static ioreport::AcceleratorFigures decode(const Value& v) {
        requireObject(v);
        ioreport::AcceleratorFigures a{required<std::string>(v, "class"), {}};
        // Missing statistics leave the map empty, but a value that is no whole number, such as
        // "40" in quotes, makes the decoding of the whole file fail.
        if (const Value* statistics = member(v, "performanceStatistics")) {
            requireObject(*statistics);
            for (auto it = statistics->begin(); it != statistics->end(); ++it)
                a.performanceStatistics[it.key()] = Coder<int64_t>::decode(it.value());
        }
        return a;
    }
    static Value encode(const ioreport::AcceleratorFigures& a) {
        Value v = Value::object();
        put(v, "class", a.className);
        Value statistics = Value::object();
        for (const auto& [key, value] : a.performanceStatistics) statistics[key] = value;
        v["performanceStatistics"] = std::move(statistics);
        return v;
    }
};

}  // namespace calvane::json

namespace calvane::ioreport {

namespace {

// Far above what a few dozen channels and drivers take.
constexpr std::size_t maximumFileBytes = 256 * 1024;

// A sample reads the file twice (the energy channels, then the graphics drivers' figures)
// within a moment, and the virtual Mac rewrites it far less often: the text decoded last is
// kept with its figures, and the same text again is not decoded again.
std::optional<VirtualMacEnergy> decodeEnergyText(std::string text) {
    // Guards `last` only. Decoding runs outside the lock, so two threads may decode the same text
    // at once; each returns its own result and the later one stays in `last`.
    static std::mutex mutex;
    static std::optional<std::pair<std::string, std::optional<VirtualMacEnergy>>> last;
    {
        const std::lock_guard lock(mutex);
        // The whole text is compared, not a path or a file time, so a rewrite of equal length is
        // noticed. A failed decode is remembered too, as an empty inner optional.
        if (last && last->first == text) return last->second;
    }
    auto energy = decodeEnergyFile(text);
    const std::lock_guard lock(mutex);
    last.emplace(std::move(text), energy);
    return energy;
}

std::optional<VirtualMacEnergy> readEnergyPath(const std::string& path) {
    auto text = files::readSmallFile(path, maximumFileBytes);
    return text ? decodeEnergyText(std::move(*text)) : std::nullopt;
}

class VirtualMacProvider final : public ChannelProvider {
public:
    explicit VirtualMacProvider(std::string socketPath) : path_(energyPathForSocket(socketPath)) {}

    std::vector<Channel> read() override {
        auto energy = readEnergyPath(path_);
        // `energy` is this call's own copy, so moving the channels out leaves the remembered entry
        // intact.
        return energy ? std::move(energy->channels) : std::vector<Channel>{};
    }

private:
    std::string path_;
};

}  // namespace

std::string encodeEnergyFile(const VirtualMacEnergy& energy) {
    json::Value doc = json::Value::object();
    json::put(doc, "channels", energy.channels);
    json::put(doc, "accelerators", energy.accelerators);
    return json::serialize(doc);
}

std::optional<VirtualMacEnergy> decodeEnergyFile(const std::string& text) {
    try {
        const json::Value doc = json::parse(text);
        json::requireObject(doc);
        // `{"channels": []}` decodes to empty figures, while `{"accelerators": []}` is refused
        // because the channels are required.
        return VirtualMacEnergy{json::required<std::vector<Channel>>(doc, "channels"),
                                json::optional<std::vector<AcceleratorFigures>>(doc, "accelerators").value_or(
                                    std::vector<AcceleratorFigures>{})};
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::string energyPathForSocket(const std::string& socketPath) { return socketPath + ".energy"; }

std::optional<VirtualMacEnergy> readEnergyFile(const std::string& socketPath) {
    return readEnergyPath(energyPathForSocket(socketPath));
}

std::optional<VirtualMacEnergy> virtualMacEnergy(const std::string& socketPath) {
    auto energy = readEnergyFile(socketPath);
    if (!energy) return std::nullopt;
    // Comes after the file read, so no connection is tried without usable figures. Only its
    // success counts: the result is dropped at once and nothing is sent here.
    if (!connectToSMC(socketPath)) return std::nullopt;
    return energy;
}

std::unique_ptr<ChannelProvider> makeVirtualMacProvider(std::string socketPath) {
    return std::make_unique<VirtualMacProvider>(std::move(socketPath));
}

}  // namespace calvane::ioreport
