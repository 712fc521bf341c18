/*
 * Measures the chip's power as the energy counted between two samples, divided by the time between
 * them. Opening the library fills a table of function pointers; init checks them, picks the energy
 * channels and subscribes; sample then keeps its latest sample and time in previous as the start
 * of the next interval. Results of the library's copy and create calls are adopted, so their
 * references are released automatically. The channel report works apart from this, over all
 * channels and without a subscription.
 */
#include "Calvane/HeatMonitor/EnergyReporter.hpp"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "Platform/Kernel/MachTime.hpp"
#include "Platform/Kernel/Sysctl.hpp"

namespace calvane {

namespace {

constexpr const char* channelsKey = "IOReportChannels";
constexpr const char* energyModel = "Energy Model";

// The "IOReportChannels" list when it is a list of dictionaries.
std::optional<std::span<const CFTypeRef>> channelDictionaries(CFTypeRef dictionary) {
    // The span owns nothing, so callers keep the dictionary alive while they walk it. A single
    // entry of another kind rejects the whole list.
    const auto list = cf::arrayValue(cf::value(dictionary, channelsKey));
    if (!list) return std::nullopt;
    for (CFTypeRef channel : *list)
        if (cf::kindOf(channel) != cf::Kind::dictionary) return std::nullopt;
    return list;
}

}  // namespace

std::optional<IOReportLibrary> IOReportLibrary::open(const std::string& path) {
    // The handle has to stay open, because closing it could unload the code that the pointers
    // below refer to.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    // Takes the pointer type from the field it fills. dlsym knows only names, so a function with
    // another signature would not be noticed here.
    auto find = [handle]<class F>(F& function, const char* name) { function = reinterpret_cast<F>(::dlsym(handle, name)); };
    IOReportLibrary library;
    find(library.copyChannelsInGroup, "IOReportCopyChannelsInGroup");
    find(library.copyAllChannels, "IOReportCopyAllChannels");
    find(library.channelGetGroup, "IOReportChannelGetGroup");
    find(library.createSubscription, "IOReportCreateSubscription");
    find(library.createSamples, "IOReportCreateSamples");
    find(library.createSamplesDelta, "IOReportCreateSamplesDelta");
    find(library.simpleGetIntegerValue, "IOReportSimpleGetIntegerValue");
    find(library.channelGetChannelName, "IOReportChannelGetChannelName");
    find(library.channelGetUnitLabel, "IOReportChannelGetUnitLabel");
    return library;
}

std::string ioReportLibraryPath() {
    // A variable that is set but empty counts as unset.
    if (const char* path = std::getenv("CALVANE_IOREPORT_LIBRARY"); path && *path) return path;
    return CALVANE_IOREPORT_DEFAULT_PATH;
}

MachClock MachClock::system() {
    kernel::mach_timebase_info_data_t info;
    if (kernel::mach_timebase_info(&info) != 0) info = {};
    // numer / denom is the length of one unit in nanoseconds; 125 / 3, for instance, gives about
    // 41.67.
    return MachClock{[] { return kernel::mach_absolute_time(); }, static_cast<double>(info.numer) / static_cast<double>(info.denom)};
}

long channelCount(CFTypeRef channels) {
    const auto list = cf::arrayValue(cf::value(channels, channelsKey));
    return list ? static_cast<long>(list->size()) : 0;
}

double joulesPerUnit(std::string_view unit) {
    if (unit == "nJ") return 1e-9;
    // The escape is the micro sign. The Greek letter mu looks the same but is another character
    // and would give NaN.
    if (unit == "uJ" || unit == "\u00B5J") return 1e-6;
    if (unit == "mJ") return 1e-3;
    if (unit == "J") return 1;
    return std::nan("");
}

std::shared_ptr<EnergyReporter> EnergyReporter::init(const std::string& libraryPath, MachClock clock) {
    const auto library = IOReportLibrary::open(libraryPath);
    if (!library) return nullptr;
    return init(*library, std::move(clock));
}

std::shared_ptr<EnergyReporter> EnergyReporter::init(const IOReportLibrary& library, MachClock clock) {
    // copyAllChannels and channelGetGroup are not required, since only the fallback below uses
    // them.
    if (!library.copyChannelsInGroup || !library.createSubscription || !library.createSamples || !library.createSamplesDelta ||
        !library.simpleGetIntegerValue || !library.channelGetChannelName || !library.channelGetUnitLabel)
        return nullptr;

    const auto group = cf::string(energyModel);
    cf::Ref found = cf::Ref::adopt(library.copyChannelsInGroup(group.get(), nullptr, 0, 0, 0));
    if (channelCount(found.get()) == 0 && library.copyAllChannels && library.channelGetGroup) {
        // Some systems name the group per die ("DIE_0_Energy Model"): filter every channel.
        if (const auto all = cf::Ref::adopt(library.copyAllChannels(0, 0))) {
            const auto list = channelDictionaries(all.get());
            if (!list) return nullptr;
            std::vector<CFTypeRef> kept;
            for (CFTypeRef channel : *list) {
                const auto channelGroup = cf::stringValue(library.channelGetGroup(channel));
                if (channelGroup && EnergyComponent::isUnit(*channelGroup, energyModel)) kept.push_back(channel);
            }
            // The copy keeps the dictionary's other entries and replaces just its channel list.
            auto filtered = cf::mutableCopy(all.get());
            cf::setValue(filtered.get(), channelsKey, cf::array(kept).get());
            found = std::move(filtered);
        }
    }
    // Also ends here when the fallback kept no channel at all.
    if (!found || channelCount(found.get()) <= 0) return nullptr;
    const auto wanted = cf::mutableCopy(found.get());
    if (!wanted) return nullptr;
    // Filled in by the call with the channels really subscribed. These, not the wanted ones, are
    // passed to every later sample.
    CFMutableDictionaryRef subscribed = nullptr;
    auto subscription =
        cf::Ref::adopt(library.createSubscription(nullptr, const_cast<CFMutableDictionaryRef>(wanted.get()), &subscribed, 0, nullptr));
    auto channels = cf::Ref::adopt(subscribed);
    if (!subscription || !channels) return nullptr;

    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<EnergyReporter> reporter(new EnergyReporter);
    reporter->createSamples = library.createSamples;
    reporter->createDelta = library.createSamplesDelta;
    reporter->integerValue = library.simpleGetIntegerValue;
    reporter->channelName = library.channelGetChannelName;
    reporter->unitLabel = library.channelGetUnitLabel;
    reporter->subscription = std::move(subscription);
    reporter->channels = std::move(channels);
    reporter->clock = std::move(clock);
    return reporter;
}

std::optional<PowerReading> EnergyReporter::sample() {
    auto current = cf::Ref::adopt(createSamples(subscription.get(), const_cast<CFMutableDictionaryRef>(channels.get()), nullptr));
    // previous stays as it was, so the next good sample covers the longer interval.
    if (!current) return std::nullopt;
    const uint64_t now = clock.absoluteTime();
    // Makes the current sample the start of the next interval and reports nothing for this one. It
    // moves current away, so every caller must return at once.
    auto restart = [&] {
        previous = Previous{std::move(current), now};
        return std::nullopt;
    };
    // The times are unsigned: a clock that stood still or went back would otherwise give zero or a
    // huge interval.
    if (!previous || now <= previous->time) return restart();
    const auto delta = cf::Ref::adopt(createDelta(previous->sample.get(), current.get(), nullptr));
    if (!delta) return restart();
    // 24,000,000 units of 125 / 3 ns make one second.
    const double seconds = static_cast<double>(now - previous->time) * clock.timebase / 1e9;
    // Written as a negation so that NaN restarts too.
    if (!(seconds > 0)) return restart();
    const auto list = channelDictionaries(delta.get());
    if (!list) return restart();

    std::vector<std::pair<EnergyComponent, double>> joules;
    for (CFTypeRef channel : *list) {
        const auto name = cf::stringValue(channelName(channel));
        if (!name) continue;
        const auto component = EnergyComponent::fromChannel(*name);
        if (!component) continue;
        // A missing label is taken as mJ, whereas an unknown one turns the channel's energy into
        // NaN.
        const auto unit = cf::stringValue(unitLabel(channel)).value_or("mJ");
        // A count of 2500 in mJ becomes 2.5 J. Entries are not merged here, so a component with
        // several channels appears several times.
        joules.emplace_back(*component, joulesPerUnit(unit) * static_cast<double>(integerValue(channel, 0)));
    }
    const PowerReading reading = power.reading(joules, seconds);
    // Replaced only now, because the delta above needed the old sample.
    previous = Previous{std::move(current), now};
    return reading;
}

std::vector<std::string> energyChannelReport(const std::string& libraryPath) {
    return energyChannelReport(IOReportLibrary::open(libraryPath));
}

std::vector<std::string> energyChannelReport(const std::optional<IOReportLibrary>& library) {
    if (!library) return {"libIOReport isn't available"};
    if (!library->copyAllChannels || !library->channelGetGroup || !library->channelGetUnitLabel) return {"no IOReport channels"};
    const auto all = cf::Ref::adopt(library->copyAllChannels(0, 0));
    const auto list = all ? channelDictionaries(all.get()) : std::nullopt;
    if (!list) return {"no IOReport channels"};
    // A map keeps the report's lines sorted by group and unit.
    std::map<std::string, long> counts;
    for (CFTypeRef channel : *list) {
        const auto unit = cf::stringValue(library->channelGetUnitLabel(channel));
        // The ending alone decides, so a unit that joulesPerUnit does not know, such as "kJ", is
        // listed as well.
        if (!unit || !unit->ends_with("J")) continue;
        const auto group = cf::stringValue(library->channelGetGroup(channel)).value_or("?");
        ++counts[std::string(group) + " [" + std::string(*unit) + "]"];
    }
    // Tells a library without energy channels from one that gave no list: with 40 channels the
    // line reads "none (40 channels, none in joules)".
    if (counts.empty()) return {"none (" + std::to_string(list->size()) + " channels, none in joules)"};
    std::vector<std::string> lines;
    // Twelve such channels give a line like "Energy Model [mJ]: 12".
    for (const auto& [text, count] : counts) lines.push_back(text + ": " + std::to_string(count));
    return lines;
}

}  // namespace calvane
