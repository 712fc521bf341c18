// The energy counters of the chip (IOReport's "Energy Model" group), read through the
// energy-counter library, which is opened at run time and whose functions are looked up
// by name: once subscribed, every sample gives the watts of the interval since the
// previous one. Also the developer report of the library's channels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CalvaneCore/EnergyModelPower.hpp"
#include "CalvaneCore/Readings.hpp"
#include "Platform/IOReport/IOReport.h"

namespace calvane {

// The library's functions, each null when the library does not export it.
struct IOReportLibrary {
    IOReportCopyChannelsInGroupFunction copyChannelsInGroup = nullptr;
    IOReportCopyAllChannelsFunction copyAllChannels = nullptr;
    IOReportChannelGetGroupFunction channelGetGroup = nullptr;
    IOReportCreateSubscriptionFunction createSubscription = nullptr;
    IOReportCreateSamplesFunction createSamples = nullptr;
    IOReportCreateSamplesDeltaFunction createSamplesDelta = nullptr;
    IOReportSimpleGetIntegerValueFunction simpleGetIntegerValue = nullptr;
    IOReportChannelGetStringFunction channelGetChannelName = nullptr;
    IOReportChannelGetStringFunction channelGetUnitLabel = nullptr;

    // Opens the library (all symbols resolved now; the handle is never closed) and looks
    // up its functions; nothing when it cannot be opened.
    static std::optional<IOReportLibrary> open(const std::string& path);
};

// $CALVANE_IOREPORT_LIBRARY, else the library built with the application.
std::string ioReportLibraryPath();

// Mach absolute time and the nanoseconds one of its units lasts.
struct MachClock {
    std::function<uint64_t()> absoluteTime;
    double timebase = 1;  // nanoseconds per unit

    static MachClock system();
};

class EnergyReporter {
public:
    struct Previous {
        cf::Ref sample;
        uint64_t time = 0;
    };

    // Opens the library at `libraryPath` and subscribes to the "Energy Model" channels;
    // nothing when the library, one of its functions, the channels or the subscription
    // is missing.
    static std::shared_ptr<EnergyReporter> init(const std::string& libraryPath = ioReportLibraryPath(),
                                                MachClock clock = MachClock::system());
    static std::shared_ptr<EnergyReporter> init(const IOReportLibrary& library, MachClock clock);

    // The power of the interval since the previous call; systemWatts always absent.
    // Nothing for the first call and whenever no interval can be measured.
    std::optional<PowerReading> sample();

    // The sampler clears these when it pauses, so that stall memory and the interval
    // start afresh.
    std::optional<Previous> previous;
    EnergyModelPower power;

private:
    EnergyReporter() = default;

    IOReportCreateSamplesFunction createSamples = nullptr;
    IOReportCreateSamplesDeltaFunction createDelta = nullptr;
    IOReportSimpleGetIntegerValueFunction integerValue = nullptr;
    IOReportChannelGetStringFunction channelName = nullptr;
    IOReportChannelGetStringFunction unitLabel = nullptr;
    cf::Ref subscription;
    cf::Ref channels;
    MachClock clock;
};

// The number of entries of a channel dictionary's "IOReportChannels" list (0 when the
// dictionary or the list is absent).
long channelCount(CFTypeRef channels);

// Joules per unit of an energy unit label; NaN for a label that is not one.
double joulesPerUnit(std::string_view unitLabel);

// One line per channel group and unit counted in joules; the library is opened anew.
std::vector<std::string> energyChannelReport(const std::string& libraryPath = ioReportLibraryPath());
// The same over a library's functions (nothing: the library could not be opened).
std::vector<std::string> energyChannelReport(const std::optional<IOReportLibrary>& library);

}  // namespace calvane
