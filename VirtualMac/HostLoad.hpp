// How busy the host's CPUs are, from the "cpu" lines of /proc/stat (root injectable).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace calvane::virtualmac {

class HostLoad {
public:
    explicit HostLoad(std::string root = "/") : root_(std::move(root)) {}

    // How many CPUs' worth of time was busy since the previous call (nothing on the first
    // call or when /proc/stat cannot be read).
    std::optional<double> busyCPUs();

private:
    std::string root_;
    std::optional<uint64_t> previousBusy_, previousTotal_;
};

}  // namespace calvane::virtualmac
