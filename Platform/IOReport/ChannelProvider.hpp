// Where the energy-counter library's channels come from. Each provider lists its
// channels with their current cumulative values; the library turns them into IOReport
// channel dictionaries, samples and deltas.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calvane::ioreport {

struct Channel {
    std::string group;
    std::string name;
    std::string unitLabel;
    uint64_t value = 0;  // cumulative count, in the unit
    uint64_t range = 0;  // the count wraps to 0 at this value; 0: it does not wrap

    friend bool operator==(const Channel&, const Channel&) = default;
};

class ChannelProvider {
public:
    virtual ~ChannelProvider() = default;
    // The channels that can be read now, with their values.
    virtual std::vector<Channel> read() = 0;
};

inline constexpr const char* energyModelGroup = "Energy Model";

// The energy counters of RAPL powercap zones under `root` ("/sys/class/powercap"), as
// "Energy Model" channels in microjoules: a package's core zone (or the package when it
// has none) as "DIE_<n>_CPU Energy", its uncore zone as "DIE_<n>_GPU Energy", a DRAM zone
// as "DIE_<n>_DRAM". Zones whose counter cannot be read are left out.
std::unique_ptr<ChannelProvider> makeRAPLProvider(std::string root);

// The provider the library uses: the virtual Mac's counters while it runs at the SMC
// socket path (see VirtualMacEnergy.hpp), else RAPL under $CALVANE_POWERCAP_ROOT, or
// under /sys/class/powercap.
std::unique_ptr<ChannelProvider> makeDefaultProvider();

}  // namespace calvane::ioreport
