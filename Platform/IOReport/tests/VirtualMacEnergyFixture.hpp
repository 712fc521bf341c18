// Test helper: the virtual Mac's energy file for a socket path, with the channels of an
// Apple-silicon Mac and one graphics driver 40 % busy.
#pragma once

#include <fstream>
#include <string>

#include "Platform/IOReport/VirtualMacEnergy.hpp"

namespace calvane::fixtures {

inline ioreport::VirtualMacEnergy energyFixture(uint64_t cpuMillijoules = 5000) {
    return {{{"Energy Model", "EACC_CPU", "mJ", 1000, 0},
             {"Energy Model", "CPU Energy", "mJ", cpuMillijoules, 0},
             {"Energy Model", "GPU Energy", "nJ", 2'000'000'000, 0},
             {"Energy Model", "ANE0", "mJ", 50, 0},
             {"Energy Model", "DRAM0", "mJ", 700, 0}},
            {{"AGXAcceleratorG14X", {{"Device Utilization %", 40}}}}};
}

inline void writeEnergyFile(const std::string& socketPath, const std::string& text) {
    std::ofstream(ioreport::energyPathForSocket(socketPath), std::ios::binary | std::ios::trunc) << text;
}

inline void writeEnergyFile(const std::string& socketPath, const ioreport::VirtualMacEnergy& energy) {
    writeEnergyFile(socketPath, ioreport::encodeEnergyFile(energy));
}

}  // namespace calvane::fixtures
