// Test helper: a fake /sys/class/powercap with two packages. Package 0 has core, uncore
// and dram zones; package 1 has no core zone and a DRAM zone whose counter is unreadable.
#pragma once

#include <string>

#include "Platform/Files/tests/TempTree.hpp"

namespace calvane::fixtures {

inline void writeZone(const TempTree& tree, const std::string& zone, const std::string& name, const std::string& energy,
                      const std::string& range = "262143328850") {
    tree.write("powercap/" + zone + "/name", name + "\n");
    if (!energy.empty()) tree.write("powercap/" + zone + "/energy_uj", energy + "\n");
    tree.write("powercap/" + zone + "/max_energy_range_uj", range + "\n");
}

inline void writeRAPLFixture(const TempTree& tree) {
    writeZone(tree, "intel-rapl:0", "package-0", "9000000");
    writeZone(tree, "intel-rapl:0:0", "core", "5000000", "6000000");
    writeZone(tree, "intel-rapl:0:1", "uncore", "2000000");
    writeZone(tree, "intel-rapl:0:2", "dram", "1000000");
    writeZone(tree, "intel-rapl:1", "package-1", "700");
    writeZone(tree, "intel-rapl:1:0", "dram", "");
    writeZone(tree, "intel-rapl:2", "psys", "100");
    writeZone(tree, "intel-rapl-mmio:0", "package-0", "9000000");
}

}  // namespace calvane::fixtures
