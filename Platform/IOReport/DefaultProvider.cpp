/*
 * Picks the channel source once per call; a provider already made is not exchanged when the
 * virtual Mac starts or stops.
 */
#include <cstdlib>

#include "Platform/IOKit/SMCSocket.hpp"
#include "Platform/IOReport/ChannelProvider.hpp"
#include "Platform/IOReport/VirtualMacEnergy.hpp"

namespace calvane::ioreport {

std::unique_ptr<ChannelProvider> makeDefaultProvider() {
    if (const std::string socket = smcSocketPath(); virtualMacEnergy(socket)) return makeVirtualMacProvider(socket);
    const char* root = std::getenv("CALVANE_POWERCAP_ROOT");
    // An empty variable counts as unset.
    return makeRAPLProvider(root && *root ? root : "/sys/class/powercap");
}

}  // namespace calvane::ioreport
