/*
 * Answers sysctl and timebase queries from the SystemFacts table instead of the kernel.
 * sysctlbyname returns 0, or -1 with errno set; mach_timebase_info returns its error code
 * directly.
 */
#include "Platform/Kernel/Sysctl.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace calvane::kernel {

int sysctlbyname(const SystemFacts& facts, const char* name, void* oldp, std::size_t* oldlenp, const void* newp,
                 std::size_t) {
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    // Writes are refused before the lookup, so even an unknown name gives EPERM.
    if (newp) {
        errno = EPERM;
        return -1;
    }
    const auto it = facts.sysctl.find(name);
    if (it == facts.sysctl.end()) {
        errno = ENOENT;
        return -1;
    }
    if (!oldlenp) {
        errno = EINVAL;
        return -1;
    }
    const std::vector<uint8_t> bytes = sysctlBytes(it->second);
    // Without a buffer only the size is reported, which sysctlString uses to allocate.
    if (!oldp) {
        *oldlenp = bytes.size();
        return 0;
    }
    // A short buffer gets what fits: 8 bytes into 4 copies 4, sets the length to 4 and fails with
    // ENOMEM.
    const std::size_t copied = std::min(*oldlenp, bytes.size());
    if (copied > 0) std::memcpy(oldp, bytes.data(), copied);
    *oldlenp = copied;
    if (copied < bytes.size()) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp, std::size_t newlen) {
    return sysctlbyname(processSystemFacts(), name, oldp, oldlenp, newp, newlen);
}

int mach_timebase_info(const SystemFacts& facts, mach_timebase_info_data_t* info) {
    if (!info) return 4;  // KERN_INVALID_ARGUMENT
    info->numer = facts.timebaseNumer;
    info->denom = facts.timebaseDenom;
    return 0;
}

int mach_timebase_info(mach_timebase_info_data_t* info) { return mach_timebase_info(processSystemFacts(), info); }

}  // namespace calvane::kernel
