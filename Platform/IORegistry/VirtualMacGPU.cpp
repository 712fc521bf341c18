#include "Platform/IORegistry/VirtualMacGPU.hpp"

#include "Platform/IOKit/SMCPresence.hpp"

namespace calvane::io {

std::vector<Entry> acceleratorEntries(const std::vector<ioreport::AcceleratorFigures>& accelerators) {
    std::vector<Entry> out;
    for (const auto& a : accelerators) {
        auto entry = std::make_shared<RegistryEntry>();
        entry->className = a.className;
        entry->superclasses = {"IOAccelerator", "IOService"};
        entry->properties = cf::dictionary();
        if (!a.performanceStatistics.empty()) {
            auto statistics = cf::dictionary();
            for (const auto& [key, value] : a.performanceStatistics) cf::setValue(statistics.get(), key, cf::number(value).get());
            cf::setValue(entry->properties.get(), "PerformanceStatistics", statistics.get());
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<std::vector<Entry>> virtualMacAccelerators(const std::string& socketPath) {
    // Asked at every sample: the virtual Mac's presence is told by the connection kept for
    // that, not by a new one each time.
    const auto energy = ioreport::readEnergyFile(socketPath);
    if (!energy || !smcListening(socketPath)) return std::nullopt;
    return acceleratorEntries(energy->accelerators);
}

}  // namespace calvane::io
