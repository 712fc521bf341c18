// Fills the registry from the virtual Mac's GPU figures while it runs: one IOAccelerator
// per graphics driver its energy file names, with its "PerformanceStatistics". Nothing
// on the virtual Mac uses its GPU, so its accelerators have no user clients.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/IORegistry/IORegistry.hpp"
#include "Platform/IOReport/VirtualMacEnergy.hpp"

namespace calvane::io {

std::vector<Entry> acceleratorEntries(const std::vector<ioreport::AcceleratorFigures>& accelerators);

// The virtual Mac's accelerators when it runs at `socketPath` (its energy file reads and
// its socket answers, told by the connection smcListening keeps); nothing otherwise.
std::optional<std::vector<Entry>> virtualMacAccelerators(const std::string& socketPath);

}  // namespace calvane::io
