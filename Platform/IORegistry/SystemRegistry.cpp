/*
 * Chooses at each read between the virtual Mac's accelerators and DRM's; one DRM provider is kept
 * across a registry's reads.
 */
#include "Platform/IOKit/SMCSocket.hpp"
#include "Platform/IORegistry/DRM.hpp"
#include "Platform/IORegistry/VirtualMacGPU.hpp"

namespace calvane::io {

Registry systemRegistry() {
    return Registry([drm = drmProvider()]() -> std::optional<std::vector<Entry>> {
        if (auto accelerators = virtualMacAccelerators(smcSocketPath())) return accelerators;
        return drm();
    });
}

}  // namespace calvane::io
