/*
 * Turns RAPL powercap zone directories into energy channels. Each read lists the root afresh and
 * gathers the readable zones in a map before naming any, because a package's own counter is used
 * only if no core zone of that package was found. Nothing is carried from one read to the next:
 * counts go out cumulative, with their wrap range, and differences are left to the caller.
 */
#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "Platform/Files/SmallFiles.hpp"
#include "Platform/IOReport/ChannelProvider.hpp"

namespace calvane::ioreport {

namespace {

// The whole text must be one unsigned number: "12x", "-5", empty text and a value beyond 64 bits
// are all refused.
std::optional<uint64_t> number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    uint64_t v = 0;
    const auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (ec != std::errc() || p != text->data() + text->size() || text->empty()) return std::nullopt;
    return v;
}

// "intel-rapl:<package>" or "intel-rapl:<package>:<subzone>".
bool zoneIndices(std::string_view name, uint64_t& package, std::optional<uint64_t>& subzone) {
    constexpr std::string_view prefix = "intel-rapl:";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    // "intel-rapl:0:1" gives package 0 and subzone 1. Without a second colon, as in
    // "intel-rapl:0", substr takes the whole rest and the subzone stays empty.
    const auto colon = name.find(':');
    const auto p = number(std::string(name.substr(0, colon)));
    if (!p) return false;
    package = *p;
    subzone.reset();
    if (colon != std::string_view::npos) {
        subzone = number(std::string(name.substr(colon + 1)));
        if (!subzone) return false;
    }
    return true;
}

class RAPLProvider final : public ChannelProvider {
public:
    explicit RAPLProvider(std::string root) : root_(std::move(root)) {}

    std::vector<Channel> read() override {
        struct Zone {
            std::string kind;
            uint64_t value, range;
        };
        // The ordered map makes the channel order independent of readdir's; -1 puts a package's
        // own zone before its subzones.
        std::map<std::pair<uint64_t, int64_t>, Zone> zones;  // (package, subzone or -1)
        DIR* dir = ::opendir(root_.c_str());
        // A root that cannot be opened means no channels, not an error.
        if (!dir) return {};
        while (const dirent* entry = ::readdir(dir)) {
            uint64_t package = 0;
            std::optional<uint64_t> subzone;
            if (!zoneIndices(entry->d_name, package, subzone)) continue;
            const std::string base = root_ + "/" + entry->d_name + "/";
            const auto kind = files::readAttribute(base + "name");
            const auto value = number(files::readAttribute(base + "energy_uj"));
            // A core zone dropped here also counts as absent below, so its package's counter takes
            // its place.
            if (!kind || !value) continue;
            // Without a readable range the channel gets 0, which means it does not wrap.
            const auto range = number(files::readAttribute(base + "max_energy_range_uj")).value_or(0);
            zones[{package, subzone ? static_cast<int64_t>(*subzone) : -1}] = Zone{*kind, *value, range};
        }
        ::closedir(dir);

        std::vector<Channel> out;
        for (const auto& [key, zone] : zones) {
            const std::string die = "DIE_" + std::to_string(key.first) + "_";
            std::string name;
            // If package 0 has a core zone, that zone becomes "DIE_0_CPU Energy" and the package
            // zone is skipped; otherwise two channels would bear the same name. Zones of other
            // kinds are passed over.
            if (zone.kind == "core") name = die + "CPU Energy";
            else if (zone.kind == "uncore") name = die + "GPU Energy";
            else if (zone.kind == "dram") name = die + "DRAM";
            else if (key.second < 0 && zone.kind.starts_with("package") && !hasCore(zones, key.first)) name = die + "CPU Energy";
            else continue;
            out.push_back({energyModelGroup, name, "uJ", zone.value, zone.range});
        }
        return out;
    }

private:
    // Zone is local to read() and cannot be named here, hence the template.
    template <class Map>
    static bool hasCore(const Map& zones, uint64_t package) {
        return std::any_of(zones.begin(), zones.end(),
                           [&](const auto& z) { return z.first.first == package && z.first.second >= 0 && z.second.kind == "core"; });
    }

    std::string root_;
};

}  // namespace

std::unique_ptr<ChannelProvider> makeRAPLProvider(std::string root) { return std::make_unique<RAPLProvider>(std::move(root)); }

}  // namespace calvane::ioreport
