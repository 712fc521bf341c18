// What the programs work out once about the machine they run on: its platform, whether its
// fans stop when cool, whether this process runs translated, the length of a CPU-time
// tick, the system queries behind them, and a one-line summary for the developer dumps.
// The functions without a facts argument use this process's facts and compute each value
// once, thread-safely; the ones with it serve tests and tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "CalvaneCore/Readings.hpp"
#include "Platform/Kernel/SystemFacts.hpp"

namespace calvane {

// sysctlbyname into 4 bytes; nothing on failure.
std::optional<int32_t> sysctlInt32(const SystemFacts& facts, std::string_view name);
// sysctlbyname into 8 bytes; when the value came in 4 bytes, its low 32 bits unsigned.
std::optional<uint64_t> sysctlInt64(const SystemFacts& facts, std::string_view name);
// The size first, then the value; the bytes up to the first zero byte as UTF-8 with
// invalid sequences replaced. Nothing on failure or for a size of 0.
std::optional<std::string> sysctlString(const SystemFacts& facts, std::string_view name);
// "major.minor.patch".
std::string macOSVersion(const SystemFacts& facts);
// Some power source has the Type "InternalBattery".
bool hasInternalBattery(const SystemFacts& facts);

bool detectIntelMac(const SystemFacts& facts);
FanRest detectHostFanRest(const SystemFacts& facts);
bool detectTranslated(const SystemFacts& facts);
double detectTicksToNanoseconds(const SystemFacts& facts);
std::string systemSummary(const SystemFacts& facts);

std::optional<int32_t> sysctlInt32(std::string_view name);
std::optional<uint64_t> sysctlInt64(std::string_view name);
std::optional<std::string> sysctlString(std::string_view name);
std::string macOSVersion();
bool hasInternalBattery();

// Process-wide values, computed on first use.
bool isIntelMac();
FanRest hostFanRest();
bool isTranslated();
double machTicksToNanoseconds();
std::string systemSummary();

}  // namespace calvane
