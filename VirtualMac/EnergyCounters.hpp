// The chip's cumulative energy counters, integrated from the thermal model's power, and
// its graphics driver's busy figure: what the virtual Mac publishes in its energy file.
// An Apple-silicon Mac names its counters in IOReport's "Energy Model" group per CPU
// cluster ("EACC_CPU", "PACC0_CPU", "PACC1_CPU"), for the whole CPU ("CPU Energy"), for
// the GPU ("GPU Energy" in nanojoules, and "GPU0"), the neural engine ("ANE0") and the
// memory ("DRAM0"), in millijoules unless said otherwise. An Intel Mac has none.
#pragma once

#include <array>
#include <string>

#include "Platform/IOReport/VirtualMacEnergy.hpp"
#include "VirtualMac/Profiles.hpp"
#include "VirtualMac/ThermalModel.hpp"

namespace calvane::virtualmac {

class EnergyCounters {
public:
    explicit EnergyCounters(const MacProfile& profile);

    // Adds what the model draws over `seconds` (at its latest step) to the counters.
    void advance(double seconds, const ThermalModel& model);

    // The counters as channels, and the graphics driver with its "Device Utilization %"
    // from the model's GPU load.
    ioreport::VirtualMacEnergy figures(const ThermalModel& model) const;

private:
    bool hasCounters_;
    std::string acceleratorClass_;
    // Joules so far: the efficiency cluster, the two performance clusters, GPU, ANE, DRAM.
    std::array<double, 3> clusters_{};
    double gpu_ = 0, ane_ = 0, dram_ = 0;
};

}  // namespace calvane::virtualmac
