/*
 * Sorts counter channels into chip components by name, and turns one interval's joules into watts.
 * Names are compared as code points, so that lengths and numerals are counted per character, not
 * per byte. A reading sums the joules by component, drops invalid and then stalled ones, and
 * divides the rest by the seconds. The stalled set is the only state carried over, so one object
 * must be given its intervals in order.
 */
#include "CalvaneCore/EnergyModelPower.hpp"

#include <cmath>
#include <map>
#include <string>

#include "CalvaneCore/UTF8.hpp"
#include "CalvaneCore/UnicodeNumeric.hpp"

namespace calvane {

namespace {

constexpr std::u32string_view diePrefix = U"DIE_";
constexpr double implausibleWatts = 1000;

// Also true for empty text, which is why isDiePrefix checks the length itself.
bool allNumerals(std::u32string_view text) {
    for (const char32_t c : text)
        if (!unicode::isNumeric(c)) return false;
    return true;
}

bool isDiePrefix(std::u32string_view text) {
    return text.starts_with(diePrefix) && text.size() > diePrefix.size() && allNumerals(text.substr(diePrefix.size()));
}

}  // namespace

// The qualified name is needed: unqualified, it would find this member instead of the function
// above.
bool EnergyComponent::isDiePrefix(std::string_view text) { return calvane::isDiePrefix(utf8::codePoints(text)); }

bool EnergyComponent::isUnit(std::string_view nameText, std::string_view unitText) {
    const std::u32string name = utf8::codePoints(nameText), unit = utf8::codePoints(unitText);
    if (name == unit) return true;
    // A name no longer than the unit has to leave here, or the unsigned subtraction below could
    // wrap.
    if (name.size() <= unit.size() || !std::u32string_view(name).ends_with(unit)) return false;
    const std::size_t separator = name.size() - unit.size() - 1;
    if (name[separator] == U' ') return true;
    // In "DIE_0_CPU Energy" the separator is at 16 - 10 - 1 = 5, leaving "DIE_0" as the prefix.
    return name[separator] == U'_' && calvane::isDiePrefix(std::u32string_view(name).substr(0, separator));
}

bool EnergyComponent::isIndexedUnit(std::string_view nameText, std::string_view unitText) {
    const std::u32string name = utf8::codePoints(nameText), unit = utf8::codePoints(unitText);
    // The last word, spaces as separators.
    std::u32string_view word;
    const std::size_t end = name.find_last_not_of(U' ');
    // An empty or all-space name leaves the word empty. Trailing spaces are not part of the word.
    if (end != std::u32string::npos) {
        const std::size_t start = name.find_last_of(U' ', end);
        word = std::u32string_view(name).substr(start == std::u32string::npos ? 0 : start + 1,
                                                end - (start == std::u32string::npos ? 0 : start + 1) + 1);
    }
    if (word.starts_with(diePrefix)) {
        // The search starts behind "DIE_", so that its own underscore is not found: "DIE_1_ANE0"
        // becomes "ANE0".
        const std::size_t underscore = word.find(U'_', diePrefix.size());
        if (underscore != std::u32string_view::npos && calvane::isDiePrefix(word.substr(0, underscore)))
            word = word.substr(underscore + 1);
    }
    if (!word.starts_with(unit)) return false;
    const std::u32string_view index = word.substr(unit.size());
    if (index.empty()) return true;
    // "GPU0_1" passes with index "0_1", while "GPU_0" fails because an index must begin with a
    // numeral.
    if (!unicode::isNumeric(index.front())) return false;
    for (const char32_t c : index)
        if (c != U'_' && !unicode::isNumeric(c)) return false;
    return true;
}

// "GPU Energy" and "GPU0" map to different components, so that a reading can choose between them
// instead of adding both.
std::optional<EnergyComponent> EnergyComponent::fromChannel(std::string_view channel) {
    if (isUnit(channel, "CPU Energy")) return cpu;
    if (isUnit(channel, "GPU Energy")) return gpu;
    if (isIndexedUnit(channel, "GPU")) return gpuCoarse;
    if (isIndexedUnit(channel, "ANE")) return ane;
    if (isIndexedUnit(channel, "DRAM")) return dram;
    return std::nullopt;
}

PowerReading EnergyModelPower::reading(const std::vector<std::pair<EnergyComponent, double>>& joules, double seconds) {
    // Written as a negation so that NaN is caught too; the stalled set stays as it was.
    if (!(seconds > 0)) return {};

    std::map<EnergyComponent, double> sums;
    std::set<EnergyComponent> invalid;
    for (const auto& [component, amount] : joules) {
        if (!std::isfinite(amount) || amount < 0) invalid.insert(component);
        else sums[component] += amount;
    }
    // One invalid amount discards the whole component, even if its other channels were valid, as
    // their sum would be incomplete.
    for (const auto component : invalid) sums.erase(component);

    // A counter that reads exactly zero has stalled; its first interval after the stall is
    // discarded as well, since it may carry the energy of the stalled ones.
    for (const EnergyComponent component : {EnergyComponent::cpu, EnergyComponent::dram}) {
        const auto it = sums.find(component);
        // A component without a valid sum keeps its stalled mark until it next reports.
        if (it == sums.end()) continue;
        if (it->second == 0) {
            stalled.insert(component);
            sums.erase(it);
        } else if (stalled.erase(component) > 0) {
            // Intervals of 0, 30 and 10 joules thus give no figure, no figure, and then watts from
            // the 10.
            sums.erase(it);
        }
    }

    auto watts = [&](EnergyComponent component) -> std::optional<double> {
        const auto it = sums.find(component);
        if (it == sums.end()) return std::nullopt;
        const double w = it->second / seconds;
        if (!std::isfinite(w) || w < 0 || w >= implausibleWatts) return std::nullopt;
        return w;
    };
    PowerReading result;
    result.cpuWatts = watts(EnergyComponent::cpu);
    result.gpuWatts = watts(EnergyComponent::gpu);
    // The coarse counters stand in only when the main GPU figure is absent or was dropped as
    // implausible.
    if (!result.gpuWatts) result.gpuWatts = watts(EnergyComponent::gpuCoarse);
    result.aneWatts = watts(EnergyComponent::ane);
    result.dramWatts = watts(EnergyComponent::dram);
    return result;
}

}  // namespace calvane
