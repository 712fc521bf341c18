// Fills the registry from Linux's Direct Rendering Manager: one IOAccelerator per GPU
// device in /sys/class/drm, its busy figure from the device's gpu_busy_percent, and one
// user client per DRM client with the GPU time of its `drm-engine-*` lines in
// /proc/PID/fdinfo. No DRM device: no accelerators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/IORegistry/IORegistry.hpp"

namespace calvane::io {

// What one DRM file descriptor's fdinfo says.
struct DRMClientInfo {
    std::optional<uint64_t> clientID;  // drm-client-id
    std::optional<uint64_t> engineNanoseconds;  // sum of drm-engine-* in ns; none without such lines
};

// Nothing when the text is not a DRM fdinfo (no "drm-driver:" line). Engine lines that
// are not a non-negative whole number of "ns" are ignored; the sum saturates.
std::optional<DRMClientInfo> parseDRMFdinfo(std::string_view text);

// A provider over `sysRoot` (normally "/sys") and `procRoot` (normally "/proc").
Provider drmProvider(std::string sysRoot = "/sys", std::string procRoot = "/proc");

// The registry the application reads: the virtual Mac's accelerators while it runs at the
// SMC socket path (VirtualMacGPU.hpp), else DRM's.
Registry systemRegistry();

}  // namespace calvane::io
