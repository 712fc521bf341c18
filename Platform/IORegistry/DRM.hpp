// Fills the registry from Linux's Direct Rendering Manager: one IOAccelerator per GPU
// device in /sys/class/drm, its busy figure from the device's gpu_busy_percent, and one
// user client per DRM client with the GPU time of its `drm-engine-*` lines in
// /proc/PID/fdinfo. No DRM device: no accelerators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/IORegistry/IORegistry.hpp"

namespace calvane::io {

// What one DRM file descriptor's fdinfo says.
struct DRMClientInfo {
    std::optional<uint64_t> inode;     // ino: the open file's inode, where the kernel gives it
    std::optional<uint64_t> clientID;  // drm-client-id
    std::optional<uint64_t> engineNanoseconds;  // sum of drm-engine-* in ns; none without such lines
};

// Nothing when the text is not a DRM fdinfo (no "drm-driver:" line). Engine lines that
// are not a non-negative whole number of "ns" are ignored; the sum saturates.
std::optional<DRMClientInfo> parseDRMFdinfo(std::string_view text);

// One DRM client of one process, with the GPU time of its engines.
struct DRMClient {
    int32_t pid = 0;
    std::optional<uint64_t> engineNanoseconds;
};

struct DRMDevice {
    std::string driver;
    std::optional<int64_t> busyPercent;
    std::vector<DRMClient> clients;
    std::set<uint64_t> seenClientIDs;
};

// Finds the DRM clients of every process under a /proc tree. Reading every descriptor's
// link of every process costs far more than the rest of a sample, so the scanner
// remembers which descriptors of each process are DRM clients and afterwards reads only
// their fdinfo. It reads a process's descriptor table again only when the process is
// new, its descriptor count changed, a remembered descriptor is closed or now another
// file (its inode), or, for a process that holds DRM descriptors, its start time changed.
class DRMClientScanner {
public:
    explicit DRMClientScanner(std::string procRoot);
    ~DRMClientScanner();
    DRMClientScanner(const DRMClientScanner&) = delete;
    DRMClientScanner& operator=(const DRMClientScanner&) = delete;

    const std::string& procRoot() const { return procRoot_; }

    // Adds every client to the device of the node (`deviceOfNode`: "renderD128" to device).
    void collect(const std::map<std::string, std::string>& deviceOfNode, std::map<std::string, DRMDevice>& devices);

    // How many descriptor tables were read so far (for tests).
    std::size_t descriptorTableReads() const;

private:
    struct Process;
    std::optional<uint64_t> descriptorCount(const std::string& fdFolder) const;
    void readTable(const std::string& base, Process& process);
    // The fdinfo of each remembered descriptor with its node; nothing when one of them
    // is closed or holds another file than when the table was read.
    static std::optional<std::vector<std::pair<std::string, DRMClientInfo>>> currentClients(const std::string& base,
                                                                                          const Process& process);

    const std::string procRoot_;
    const bool countsFromSize_;  // a /proc whose fd folders tell their count as their size
    mutable std::mutex mutex_;
    std::map<int32_t, Process> processes_;
    std::size_t tableReads_ = 0;
};

// A provider over `sysRoot` (normally "/sys") and `procRoot` (normally "/proc"); its
// copies share one scanner, so keep one provider (one registry) for repeated reads.
Provider drmProvider(std::string sysRoot = "/sys", std::string procRoot = "/proc");
Provider drmProvider(std::string sysRoot, std::shared_ptr<DRMClientScanner> scanner);

// The registry the application reads: the virtual Mac's accelerators while it runs at the
// SMC socket path (VirtualMacGPU.hpp), else DRM's.
Registry systemRegistry();

}  // namespace calvane::io
