// The virtual Mac's energy counters and GPU figures, as it publishes them while it runs:
// a JSON file beside its SMC socket (`<socket>.energy`), rewritten atomically at every
// step of its model and removed when it exits:
//   {"channels": [{"group": "Energy Model", "name": "CPU Energy", "unit": "mJ",
//                  "value": 81234}, ...],
//    "accelerators": [{"class": "AGXAcceleratorG14X",
//                      "performanceStatistics": {"Device Utilization %": 40}}]}
// Channel values are cumulative counts in their unit. The energy-counter library reads
// the channels, the IOKit registry the accelerators.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/IOReport/ChannelProvider.hpp"

namespace calvane::ioreport {

// One graphics driver: its class name and its whole-number performance statistics.
struct AcceleratorFigures {
    std::string className;
    std::map<std::string, int64_t> performanceStatistics;

    friend bool operator==(const AcceleratorFigures&, const AcceleratorFigures&) = default;
};

struct VirtualMacEnergy {
    std::vector<Channel> channels;
    std::vector<AcceleratorFigures> accelerators;

    friend bool operator==(const VirtualMacEnergy&, const VirtualMacEnergy&) = default;
};

// The file's JSON text, and back (nothing for malformed text).
std::string encodeEnergyFile(const VirtualMacEnergy& energy);
std::optional<VirtualMacEnergy> decodeEnergyFile(const std::string& text);

// `<socketPath>.energy`.
std::string energyPathForSocket(const std::string& socketPath);

// The energy file of the virtual Mac at `socketPath`, whether or not it still runs.
std::optional<VirtualMacEnergy> readEnergyFile(const std::string& socketPath);

// The virtual Mac's figures when its energy file reads and its SMC socket answers (a file
// left behind by a virtual Mac that died is not trusted).
std::optional<VirtualMacEnergy> virtualMacEnergy(const std::string& socketPath);

// The channels of the energy file at `socketPath`, read anew at every call; none while
// the file cannot be read.
std::unique_ptr<ChannelProvider> makeVirtualMacProvider(std::string socketPath);

}  // namespace calvane::ioreport
