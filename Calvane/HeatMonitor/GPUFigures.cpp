/*
 * Turns what the graphics drivers publish in the registry into a usage sample for the monitor and
 * a text report for developers. Both walk the matching services afresh on every call and rely on
 * the same two helpers, one for the busy percentage and one for the GPU time per process. The
 * sample merges the drivers into a single result, while the report keeps them apart, one line
 * each. A figure that cannot be read is left out of the sample, so absent stays distinct from
 * zero.
 */
#include "Calvane/HeatMonitor/GPUFigures.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "CalvaneCore/Saturating.hpp"
#include "Platform/IORegistry/DRM.hpp"

namespace calvane {

namespace {

constexpr const char* acceleratorClass = "IOAccelerator";

// "pid <digits>..." to the process id; nothing when there are no digits or they do not
// fit a signed 32-bit id.
std::optional<int32_t> creatorPID(CFTypeRef creator) {
    const auto text = cf::stringValue(creator);
    if (!text || !text->starts_with("pid ")) return std::nullopt;
    const std::string_view rest = text->substr(4);
    // The digits are measured first because from_chars would also accept a minus sign: "pid -5"
    // has no digits here and gives nothing. Text after the digits is ignored, so "pid 412, name"
    // gives 412, while "pid 99999999999" overflows and gives nothing.
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    const std::string_view digits = rest.substr(0, n);
    int32_t pid = 0;
    const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return pid;
}

std::string numberText(CFTypeRef value) {
    // The integer form is used only when it equals the double reading, so a fraction is never
    // lost: 42.0 may print as "42", but 42.5 goes on to the double branch.
    if (const auto i = cf::int64Value(value); i && cf::doubleValue(value) == static_cast<double>(*i)) return std::to_string(*i);
    const auto d = cf::doubleValue(value);
    if (!d) return "?";
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *d);
    return ec == std::errc() ? std::string(buffer, end) : "?";
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // non-ASCII bytes are where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<double> gpuBusyPercent(CFTypeRef statistics) {
    const auto entries = cf::entries(statistics);
    if (!entries || entries->empty()) return std::nullopt;
    auto value = cf::doubleValue(cf::value(statistics, "GPU Activity(%)"));
    if (!value) value = cf::doubleValue(cf::value(statistics, "Device Utilization %"));
    // This must come before the clamp, which would let NaN through and turn infinity into 100. A
    // non-finite first figure does not fall back to the second key.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return std::clamp(*value, 0.0, 100.0);
}

void addGPUTime(const io::Entry& below, std::map<int32_t, uint64_t>& into, int depth) {
    if (depth > 2) return;
    const auto children = io::childIterator(below);
    if (!children) return;
    for (const auto& child : *children) {
        const auto ownTime = io::createProperty(child, "accumulatedGPUTime");
        std::optional<uint64_t> time = cf::uint64Value(ownTime.get());
        const auto usage = io::createProperty(child, "AppUsage");
        bool hasUsage = false;
        if (const auto list = cf::arrayValue(usage.get())) {
            // One element of another kind rejects the whole list. An empty list passes, so such a
            // client counts as having a time of 0 and is not descended into.
            const bool allDictionaries = std::all_of(list->begin(), list->end(), [](CFTypeRef e) {
                return e && cf::kindOf(e) == cf::Kind::dictionary;
            });
            if (allDictionaries) {
                hasUsage = true;
                uint64_t sum = 0;
                for (CFTypeRef element : *list)
                    sum = saturatingAdd(sum, cf::uint64Value(cf::value(element, "accumulatedGPUTime")).value_or(0));
                // The client's own total wins over the sum of its usage list; adding both could
                // count the same work twice.
                if (!time) time = sum;
            }
        }
        if (!time && !hasUsage) {
            addGPUTime(child, into, depth + 1);
            continue;
        }
        if (!time) continue;
        const auto creator = io::createProperty(child, "IOUserClientCreator");
        // Several clients of one process add up: 300 and then 200 leave 500 under its id. A client
        // whose creator yields no id contributes nothing.
        if (const auto pid = creatorPID(creator.get())) into[*pid] = saturatingAdd(into[*pid], *time);
    }
}

GPUUsage gpuUsage(const io::Registry& registry) {
    GPUUsage usage;
    const auto services = registry.matchingServices(acceleratorClass);
    if (!services) return usage;
    for (const auto& service : *services) {
        const auto statistics = io::createProperty(service, "PerformanceStatistics");
        if (statistics && cf::kindOf(statistics.get()) == cf::Kind::dictionary) {
            // The busiest driver sets the figure: 30 and 75 give 75. Starting from 0 is harmless
            // since the figures are already clamped to at least 0.
            if (const auto busy = gpuBusyPercent(statistics.get())) usage.busyPercent = std::max(usage.busyPercent.value_or(0), *busy);
        }
        // All drivers share one map, so a process using two of them gets a single total.
        addGPUTime(service, usage.gpuTime, 0);
    }
    return usage;
}

GPUUsage gpuUsage() { return gpuUsage(io::systemRegistry()); }

std::vector<std::string> gpuReport(const io::Registry& registry) {
    const auto services = registry.matchingServices(acceleratorClass);
    if (!services) return {"no IOAccelerator services"};
    if (services->empty()) return {"no GPU drivers found"};
    std::vector<std::string> lines;
    for (const auto& service : *services) {
        auto statistics = io::createProperty(service, "PerformanceStatistics");
        // From here on statistics is a dictionary in every case, which the unconditional
        // dereference of entries below depends on.
        if (!statistics || cf::kindOf(statistics.get()) != cf::Kind::dictionary) statistics = cf::dictionary();
        std::string busyText = "\u2013";
        if (const auto busy = gpuBusyPercent(statistics.get())) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.0f%%", *busy);
            busyText = buffer;
        }
        // Ordered by key: "GPU Activity" comes before "GPU Activity(%)" although "=" sorts after "(".
        std::vector<std::pair<std::string, std::string>> figures;
        const auto entries = cf::entries(statistics.get());
        for (const auto& [key, value] : *entries) {
            const auto lower = lowercased(key);
            if (lower.find("utilization") == std::string::npos && lower.find("activity") == std::string::npos &&
                lower.find("busy") == std::string::npos)
                continue;
            figures.emplace_back(std::string(key), cf::doubleValue(value) ? numberText(value) : "?");
        }
        std::sort(figures.begin(), figures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string figuresText;
        for (const auto& [key, text] : figures) figuresText += (figuresText.empty() ? "" : ", ") + key + "=" + text;
        if (figures.empty()) figuresText = "no busy figure published";
        const auto children = io::childIterator(service);
        std::map<int32_t, uint64_t> times;
        // A fresh map for each driver keeps the process count its own. It need not match the
        // direct clients, as one process may hold several and times may come from deeper levels.
        addGPUTime(service, times, 0);
        lines.push_back(io::objectClass(service) + ": busy " + busyText + " [" + figuresText + "]; " +
                        std::to_string(children ? children->size() : 0) + " direct clients; GPU time for " +
                        std::to_string(times.size()) + " processes");
    }
    return lines;
}

std::vector<std::string> gpuReport() { return gpuReport(io::systemRegistry()); }

}  // namespace calvane
